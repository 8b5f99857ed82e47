#pragma once
// Days kept as table rows, each replayed as it stands. `kKeptDays` keep every rule and run in the suite; `kOpenDays`
// are faults still open, each with the rule it breaks: scripts/reader_days replays them, the suite does not, and a
// row moves across to kKeptDays once its fault is mended.
#include <vector>

#include "tests/examples/days/ReaderDay.h"
#include "tests/examples/days/ReaderDayModel.h"

namespace reader_day {

struct OpenDay {
  Rule rule;  // the rule it breaks today
  Day day;
};

inline const std::vector<Day>& keptDays() {
  static const std::vector<Day> kKeptDays = {
      {Maker::corvane, Target::halvekBle, {dropLink(Step::now, Maker::halvek), checkpoint()}},
      {Maker::halvek, Target::halvekBle, {switchTo(Step::now, Target::jack), read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::halvekBle, {switchTo(Step::now, Target::jack), connect(Step::now), checkpoint()}},
      {Maker::halvek, Target::halvekBle, {statusCall(Step::now, Status::deviceData), switchTo(Step::now, Target::corvaneBle), checkpoint()}},
      {Maker::corvane, Target::jack, {read(Card::chip, Host::approve), pullJack(Step::hostAnswered), read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory, {read(Card::swipe, Host::approve), read(Card::tap, Host::decline), read(Card::chip, Host::none), checkpoint()}},
      {Maker::corvane, Target::corvaneBle, {read(Card::tap, Host::approve), background(Step::cardWait, 20000), checkpoint()}},
      {Maker::corvane, Target::jack, {read(Card::chip, Host::approve), background(Step::cardWait, 5000), checkpoint()}},
      {Maker::halvek, Target::jack, {read(Card::chip, Host::approve), background(Step::onlineRequest, 20000), checkpoint()}},
  };
  return kKeptDays;
}

inline const std::vector<OpenDay>& openDays() {
  static const std::vector<OpenDay> kOpenDays = {
      // The Corvane driver runs the main loop inside the till's call while its reader is silent.
      {Rule::callReturnsAtOnce,
       {Maker::halvek, Target::corvaneBle, {read(Card::chip, Host::approve), silent(Step::onlineRequest, Maker::corvane, 26000), checkpoint()}}},
  };
  return kOpenDays;
}

}  // namespace reader_day
