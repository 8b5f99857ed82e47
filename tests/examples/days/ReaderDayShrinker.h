#pragma once
// Cuts a day that breaks a rule to its shortest form still breaking the same rule the same way (its family: the rule
// and what broke it, figures aside): the acts after the break go, then runs of acts and single acts, then waits are
// shortened and acts moved to between reads, each cut kept only when the day, replayed, still breaks it so.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/examples/days/ReaderDay.h"
#include "tests/examples/days/ReaderDayModel.h"

namespace reader_day {

class DayShrinker {
 public:
  // Replays a day and tells how it broke a rule (none when it keeps them all).
  using Replay = std::function<std::optional<Broken>(const Day&)>;

  // The rule and its detail with the figures left out ("ran the main loop for 6390 ms" is one family).
  [[nodiscard]] static std::string familyOf(const Broken& broken) {
    std::string out = std::string(nameOf(broken.rule)) + " ";
    for (const char c : broken.detail) {
      if (c < '0' || c > '9') out += c;
    }
    return out;
  }

  DayShrinker(Replay replay, int budget) : replay_(std::move(replay)), budget_(budget) {}

  // `day` broke a rule as `broken` says, at act `brokenAt`.
  [[nodiscard]] Day shrink(Day day, const Broken& broken, int brokenAt) {
    family_ = familyOf(broken);
    if (brokenAt >= 0 && brokenAt + 1 < static_cast<int>(day.acts.size())) {
      Day cut = day;
      cut.acts.resize(static_cast<std::size_t>(brokenAt) + 1);
      if (stillBreaks(cut)) day = cut;
    }
    for (bool progress = true; progress && budget_ > 0;) {
      progress = dropActs(day);
      progress = simplifyActs(day) || progress;
    }
    return day;
  }

  [[nodiscard]] int replays() const { return replays_; }

 private:
  [[nodiscard]] bool stillBreaks(const Day& day) {
    if (budget_ <= 0) return false;
    --budget_;
    ++replays_;
    const auto broken = replay_(day);
    return broken && familyOf(*broken) == family_;
  }

  // Runs of acts, halving the run down to single acts.
  bool dropActs(Day& day) {
    bool progress = false;
    for (std::size_t run = day.acts.size() / 2; run >= 1; run /= 2) {
      for (std::size_t from = 0; from + run <= day.acts.size();) {
        Day cut = day;
        cut.acts.erase(cut.acts.begin() + static_cast<std::ptrdiff_t>(from),
                       cut.acts.begin() + static_cast<std::ptrdiff_t>(from + run));
        if (stillBreaks(cut)) {
          day = cut;
          progress = true;
        } else {
          from += run;
        }
      }
      if (run == 1) break;
    }
    return progress;
  }

  // Each act made plainer: a wait halved (down to its least), the act moved to between reads, a read's card a chip
  // and its host an approval.
  bool simplifyActs(Day& day) {
    bool progress = false;
    for (std::size_t i = 0; i < day.acts.size(); ++i) {
      for (const auto& plainer : plainerForms(day.acts[i])) {
        Day cut = day;
        cut.acts[i] = plainer;
        if (stillBreaks(cut)) {
          day = cut;
          progress = true;
        }
      }
    }
    return progress;
  }

  [[nodiscard]] static std::vector<Act> plainerForms(const Act& act) {
    std::vector<Act> out;
    const int least = act.kind == Kind::silent ? 1000 : 500;
    if (act.ms > least) {
      Act a = act;
      a.ms = std::max(least, act.ms / 2 / 100 * 100);
      out.push_back(a);
    }
    if (act.at != Step::now) {
      Act a = act;
      a.at = Step::now;
      out.push_back(a);
    }
    if (act.kind == Kind::read && !(Card(act.a) == Card::chip && Host(act.b) == Host::approve)) {
      out.push_back(read(Card::chip, Host::approve));
    }
    return out;
  }

  Replay replay_;
  int budget_;
  int replays_ = 0;
  std::string family_;
};

}  // namespace reader_day
