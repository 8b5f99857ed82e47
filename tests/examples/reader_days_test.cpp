// A reader's day as random acts of a till: seeded days of reads, connects, switches, hang-ups, jack pulls, dropped
// links, background stays, status calls and silent readers, each act at a step of the read under way, played
// through the managers' public calls on virtual time and checked after every act against what the headers promise.
// The suite runs a fixed range of days and the kept rows; scripts/reader_days runs any range (and the open rows) and
// shrinks each day that breaks a rule to a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>
#include <string>

#include "tests/examples/days/KeptReaderDays.h"
#include "tests/examples/days/ReaderDayGenerator.h"
#include "tests/examples/days/ReaderDayRow.h"
#include "tests/examples/days/ReaderDayShrinker.h"
#include "tests/examples/days/ReaderDayWorld.h"

namespace {

using namespace reader_day;
using Time = pos::SimulatedWorld::Time;

// The suite's range: kRangeParts parts of kDaysPerPart days of kRangeSteps acts from seed kFirstSeed.
constexpr uint64_t kFirstSeed = 1;
constexpr int kRangeParts = 20;
constexpr int kDaysPerPart = 52;
constexpr int kRangeSteps = 4;

// Seeds of the suite's range whose days break a rule today (faults still open, by rule broken): skipped until mended.
const std::set<uint64_t>& seedsStillBreaking() {
  static const std::set<uint64_t> kSeeds = {};
  return kSeeds;
}

std::optional<Broken> howBroken(const Day& day, Time time) {
  DayWorld world;
  return world.play(day, time).broken;
}

class ReaderDayRange : public ::testing::TestWithParam<int> {};

TEST_P(ReaderDayRange, EveryDayKeepsEveryRule) {
  const uint64_t first = kFirstSeed + static_cast<uint64_t>(GetParam() * kDaysPerPart);
  for (uint64_t seed = first; seed < first + kDaysPerPart; ++seed) {
    if (seedsStillBreaking().count(seed) != 0) continue;
    const Day day = DayGenerator(seed).day(kRangeSteps);
    DayWorld world;
    const DayOutcome out = world.play(day, Time::simulated);
    EXPECT_FALSE(out.broken) << "seed " << seed << " broke " << nameOf(out.broken->rule) << " at act " << out.act
                             << " (" << out.broken->detail << ")\n  " << rowOf(day);
  }
}

INSTANTIATE_TEST_SUITE_P(Days, ReaderDayRange, ::testing::Range(0, kRangeParts));

class KeptReaderDays : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeptReaderDays, KeepsEveryRule) {
  const Day& day = keptDays()[GetParam()];
  DayWorld world;
  const DayOutcome out = world.play(day, Time::simulated);
  EXPECT_FALSE(out.broken) << nameOf(out.broken->rule) << " at act " << out.act << " (" << out.broken->detail
                           << ")\n  " << rowOf(day);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptReaderDays, ::testing::Range<std::size_t>(0, keptDays().size()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptReaderDays);

class KeptRealReaderDays : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeptRealReaderDays, KeepsEveryRuleOnRealThreads) {
  const Day& day = keptRealDays()[GetParam()];
  DayWorld world;
  const DayOutcome out = world.play(day, Time::real);
  EXPECT_FALSE(out.broken) << nameOf(out.broken->rule) << " at act " << out.act << " (" << out.broken->detail
                           << ")\n  " << rowOf(day);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptRealReaderDays, ::testing::Range<std::size_t>(0, keptRealDays().size()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptRealReaderDays);

// The script's runs (scripts/reader_days), not the suite's.
uint64_t fromEnvironment(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

Time timeFromEnvironment() { return fromEnvironment("READER_DAYS_REAL", 0) != 0 ? Time::real : Time::simulated; }

// Prints what a broken day needs to be replayed and mended: its rule, seed, act, detail and shortest row.
void report(uint64_t seed, const Day& day, const DayOutcome& out, Time time, int shrinkBudget) {
  std::printf("BROKEN %s seed %llu act %d: %s\n", nameOf(out.broken->rule), static_cast<unsigned long long>(seed),
              out.act, out.broken->detail.c_str());
  if (shrinkBudget <= 0) return;
  DayShrinker shrinker([time](const Day& d) { return howBroken(d, time); }, shrinkBudget);
  const Day shortest = shrinker.shrink(day, *out.broken, out.act);
  std::printf("ROW %s %zu acts (%d replays): {Rule::%s, %s},\n", nameOf(out.broken->rule), shortest.acts.size(),
              shrinker.replays(), nameOf(out.broken->rule), rowOf(shortest).c_str());
  std::fflush(stdout);
}

TEST(ReaderDaysScript, DISABLED_SeedRange) {
  const uint64_t first = fromEnvironment("READER_DAYS_FIRST", 1);
  const uint64_t count = fromEnvironment("READER_DAYS_COUNT", 10);
  const int steps = static_cast<int>(fromEnvironment("READER_DAYS_STEPS", 30));
  const int budget = static_cast<int>(fromEnvironment("READER_DAYS_SHRINK", 150));
  const Time time = timeFromEnvironment();
  // READER_DAYS_SEEDS: these seeds instead of the range.
  std::vector<uint64_t> seeds;
  if (const char* listed = std::getenv("READER_DAYS_SEEDS"); listed != nullptr && *listed != '\0') {
    std::istringstream in(listed);
    for (uint64_t seed = 0; in >> seed;) seeds.push_back(seed);
  } else {
    for (uint64_t seed = first; seed < first + count; ++seed) seeds.push_back(seed);
  }
  std::map<std::string, int> perRule;
  for (const uint64_t seed : seeds) {
    const Day day = DayGenerator(seed).day(steps);
    DayOutcome out;
    {
      DayWorld world;
      out = world.play(day, time);
    }
    if (!out.broken) {
      std::printf("KEPT seed %llu\n", static_cast<unsigned long long>(seed));
      continue;
    }
    ++perRule[nameOf(out.broken->rule)];
    report(seed, day, out, time, budget);
  }
  for (const auto& [rule, n] : perRule) std::printf("COUNT %s %d\n", rule.c_str(), n);
}

TEST(ReaderDaysScript, DISABLED_OpenRows) {
  const Time time = timeFromEnvironment();
  for (const OpenDay& row : openDays()) {
    DayWorld world;
    const DayOutcome out = world.play(row.day, time);
    std::printf("OPEN %s: %s\n  %s\n", nameOf(row.rule),
                !out.broken ? "keeps every rule now (move it to the kept rows)"
                            : (std::string("breaks ") + nameOf(out.broken->rule) + ": " + out.broken->detail).c_str(),
                rowOf(row.day).c_str());
  }
}

}  // namespace
