// Processes that end, as an application's end: each row runs exit_review_app (or the application test binary
// leftovers_review_test) as a process of its own, bounded by a wait on it, so one that never exits fails its row.
//  - Lazily made singletons that wait on the main queue in their destructors: the process exits, every time, whoever
//    served the main queue, whenever and wherever each singleton was first made, and however the process ends
//    (main returning, exit() on the initial thread, in a main-queue turn, on another thread), also with a card read
//    or a status call still open.
//  - An application's test binary whose tests leave things behind passes whole and shuffled, and its address space
//    over repeated shuffled rounds is flat after the first few.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoundedChild.h"
#include "platform/core/DispatchQueue.h"

namespace {

using namespace std::chrono_literals;
using exit_review::ChildRun;
using exit_review::runBounded;

// A process that ends well takes well under a second; one with a reader on real threads a few seconds.
constexpr auto kExitBound = 60s;

struct ExitRow {
  const char* shape;
  std::vector<const char*> lines;  // each must appear in the process's output
  int runs;
};

// Each singleton says "NAME flushed: done|dropped". On the thread that served the main queue its wait runs inline
// (done); once the dedicated host thread has gone nobody serves it, and the wait is dropped. Where the process still
// spins the main queue elsewhere as it ends, the row asks only that the singleton said so.
const ExitRow kExitRows[] = {
    {"before", {"first wait: done", "logger flushed: done"}, 12},
    {"before@host", {"first wait: done", "logger flushed: dropped"}, 12},
    {"after", {"first wait: done", "logger flushed: done"}, 12},
    {"after@host", {"first wait: done", "logger flushed: dropped"}, 12},
    {"several", {"analytics flushed: done", "logger flushed: done", "crash reporter flushed: done"}, 12},
    {"several@host", {"analytics flushed: dropped", "logger flushed: dropped", "crash reporter flushed: dropped"}, 12},
    {"fromMainTurn", {"logger flushed: done"}, 12},
    {"fromMainTurn@host", {"logger flushed: dropped"}, 12},
    {"fromPlainThread", {"logger flushed: done"}, 12},
    {"fromPlainThread@host", {"logger flushed: dropped"}, 12},
    {"fromPlatformThread@host", {"analytics flushed: dropped"}, 12},
    {"noWaitBeforeExit", {"logger flushed: done", "analytics flushed: done"}, 12},
    {"exitOnInitialThread", {"logger flushed: done"}, 12},
    {"exitOnInitialThread@host", {"logger flushed: dropped"}, 12},
    {"exitFromMainTurn", {"logger flushed: done"}, 12},
    {"exitFromMainTurn@host", {"logger flushed: done"}, 12},
    {"readInFlight", {"read waits for the card", "logger flushed: ", "analytics flushed: "}, 3},
    {"readInFlightTillKept", {"read waits for the card", "logger flushed: ", "analytics flushed: "}, 3},
    {"corvaneReadInFlightTillKept", {"read waits for the card", "logger flushed: ", "analytics flushed: "}, 3},
    {"statusCallInFlight", {"connected", "analytics flushed: ", "logger flushed: "}, 3},
};

std::string nameOfRow(const testing::TestParamInfo<std::size_t>& info) {
  std::string name = kExitRows[info.param].shape;
  if (const auto at = name.find("@host"); at != std::string::npos) name.replace(at, 5, "OnADedicatedHost");
  return name;
}

class ProcessExits : public testing::TestWithParam<std::size_t> {};

TEST_P(ProcessExits, EveryTimeWithEachSingletonsLastWait) {
  const ExitRow& row = kExitRows[GetParam()];
  for (int run = 0; run < row.runs; ++run) {
    const ChildRun child = runBounded({EXIT_REVIEW_APP, row.shape}, kExitBound);
    ASSERT_TRUE(child.exitedWith(0)) << row.shape << ", run " << run << ": " << child.describe() << "\n"
                                     << child.output;
    for (const char* line : row.lines)
      ASSERT_NE(child.output.find(line), std::string::npos)
          << row.shape << ", run " << run << ": no \"" << line << "\"\n" << child.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProcessExits, testing::Range<std::size_t>(0, std::size(kExitRows)), nameOfRow);

// exit() on a thread of the application's own while the initial thread serves the main queue in runMainLoop: the
// process ends with that exit, the host's loop never handing control back to main meanwhile (main returning then
// is a second exit() beside the first).
TEST(ProcessExitsFromAnotherThread, WhileTheInitialThreadServesTheMainQueue) {
  for (int run = 0; run < 12; ++run) {
    const ChildRun child = runBounded({EXIT_REVIEW_APP, "exitFromOtherThread"}, kExitBound);
    ASSERT_TRUE(child.exitedWith(0)) << "run " << run << ": " << child.describe() << "\n" << child.output;
    ASSERT_NE(child.output.find("logger flushed: done"), std::string::npos) << "run " << run << "\n" << child.output;
    ASSERT_EQ(child.output.find("main loop returned"), std::string::npos) << "run " << run << "\n" << child.output;
  }
}

// exit() on a thread of the application's own once nobody serves the main queue (its dedicated host thread stopped
// and joined), a singleton first made on that thread after the first wait and right before the exit, with no post to
// the main queue in between: its destructor, newer than any exit handler of the library, waits on a loop nobody will
// spin, and must hear `dropped` rather than keep the process from ending.
TEST(ProcessExitsFromAnotherThread, OnceNobodyServesTheMainQueue) {
  for (int run = 0; run < 6; ++run) {
    const ChildRun child = runBounded({EXIT_REVIEW_APP, "exitFromOtherThread@host"}, 20s);
    ASSERT_TRUE(child.exitedWith(0)) << "run " << run << ": " << child.describe() << "\n" << child.output;
    ASSERT_NE(child.output.find("logger flushed: dropped"), std::string::npos) << "run " << run << "\n" << child.output;
  }
}

// The main thread is the one serving the main loop: once a dedicated host thread has stopped its loop and been
// joined, a new thread (which may be handed the finished one's id) is not the main thread.
TEST(MainThread, EndsWithTheHostThatServedTheMainLoop) {
  std::thread host([] { platform::runMainLoop(); });
  const std::thread::id hostId = host.get_id();
  platform::mainQueue().async([] { platform::stopMainLoop(); });
  host.join();
  bool takenForMain = true;
  std::thread::id laterId;
  std::thread later([&] {
    laterId = std::this_thread::get_id();
    takenForMain = platform::isMainThread();
  });
  later.join();
  // This thread serves the main loop again, as it did before the row.
  platform::mainQueue().async([] { platform::stopMainLoop(); });
  platform::runMainLoop();
  EXPECT_FALSE(takenForMain) << (laterId == hostId ? "the new thread has the joined host's id" : "");
}

// The application test binary, whole and shuffled with several seeds, each run a process of its own.
constexpr auto kBinaryBound = 600s;
constexpr int kSeeds[] = {1, 7, 42, 4427, 9001};

TEST(LeftoversBinary, PassesWholeAndShuffled) {
  const ChildRun whole = runBounded({LEFTOVERS_REVIEW_TEST}, kBinaryBound);
  ASSERT_TRUE(whole.exitedWith(0)) << "whole: " << whole.describe() << "\n" << whole.output;
  for (int seed : kSeeds) {
    const ChildRun shuffled =
        runBounded({LEFTOVERS_REVIEW_TEST, "--gtest_shuffle", "--gtest_random_seed=" + std::to_string(seed)},
                   kBinaryBound);
    ASSERT_TRUE(shuffled.exitedWith(0)) << "seed " << seed << ": " << shuffled.describe() << "\n" << shuffled.output;
  }
}

// Address space over repeated shuffled rounds of the application binary: after the first few rounds, mappings and
// virtual size stay within a bound of what they were then (threads come and go with their stacks and malloc arenas,
// so a little room is allowed; a creep of a few mappings a round soon leaves it).
struct Footprint {
  long mappings = 0;
  long vmKb = 0;
};
constexpr int kRounds = 12;
constexpr int kSettledAfter = 4;
constexpr long kMappingsRoom = 16;
constexpr long kVmRoomKb = 2 * 65536 + 16384;  // two malloc arenas and some stacks

TEST(LeftoversBinary, AddressSpaceFlatOverShuffledRounds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator owns the address space and its mappings";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator owns the address space and its mappings";
#endif
#endif
  const std::string file = ::testing::TempDir() + "exit_review_footprint_" + std::to_string(::getpid());
  const ChildRun child = runBounded({LEFTOVERS_REVIEW_TEST, "--gtest_shuffle", "--gtest_random_seed=3",
                                     "--gtest_repeat=" + std::to_string(kRounds)},
                                    kBinaryBound * 2, {"LEFTOVERS_FOOTPRINT=" + file});
  ASSERT_TRUE(child.exitedWith(0)) << child.describe() << "\n" << child.output.substr(0, 20000);
  std::ifstream in(file);
  std::vector<Footprint> rounds;
  for (std::string line; std::getline(in, line);) {
    Footprint f;
    std::istringstream(line) >> f.mappings >> f.vmKb;
    rounds.push_back(f);
  }
  std::remove(file.c_str());
  ASSERT_EQ(rounds.size(), static_cast<std::size_t>(kRounds));
  std::ostringstream table;
  for (std::size_t i = 0; i < rounds.size(); ++i)
    table << "round " << i + 1 << ": " << rounds[i].mappings << " mappings, " << rounds[i].vmKb << " kB\n";
  const Footprint settled = rounds[kSettledAfter - 1];
  for (std::size_t i = kSettledAfter; i < rounds.size(); ++i) {
    EXPECT_LE(rounds[i].mappings, settled.mappings + kMappingsRoom) << "round " << i + 1 << "\n" << table.str();
    EXPECT_LE(rounds[i].vmKb, settled.vmKb + kVmRoomKb) << "round " << i + 1 << "\n" << table.str();
  }
  std::cout << table.str();
}

}  // namespace
