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
      {Maker::halvek, Target::corvaneBle, {switchTo(Step::now, Target::jack), read(Card::tap, Host::approve), checkpoint()}},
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
      // callReturnsAtOnce: the Corvane driver runs the main loop inside the till's call while its reader is silent.
      {Rule::callReturnsAtOnce,
       {Maker::halvek, Target::corvaneBle, {silent(Step::now, Maker::corvane, 6000), read(Card::chip, Host::approve)}}},
      {Rule::callReturnsAtOnce,
       {Maker::halvek, Target::corvaneBle,
        {read(Card::chip, Host::approve), silent(Step::onlineRequest, Maker::corvane, 26000), checkpoint()}}},
      {Rule::callReturnsAtOnce,
       {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::corvaneBle), checkpoint(), silent(Step::now, Maker::corvane, 3700),
         switchTo(Step::now, Target::halvekAccessory)}}},
      // nextSaleApproves: a HALVEK Bluetooth LE link dropped and connected again at once; the dropped link's report
      // comes after the new link, and after the till's hang-up and connect the sale ends DEVICE-ERROR.
      {Rule::nextSaleApproves,
       {Maker::corvane, Target::halvekBle, {dropLink(Step::now, Maker::halvek), connect(Step::now), checkpoint()}}},
      // nextSaleApproves: the accessory reconnected, then Bluetooth LE: the sale ends DEVICE-ERROR.
      {Rule::nextSaleApproves,
       {Maker::corvane, Target::halvekAccessory,
        {switchTo(Step::now, Target::halvekAccessory), hangUpOther(Step::now), statusCall(Step::now, Status::btConnected),
         switchTo(Step::now, Target::halvekAccessory), switchTo(Step::now, Target::halvekBle), checkpoint()}}},
      // linkComesBack: a HALVEK jack connect held for a Bluetooth hang-up goes out after the till has hung up the jack
      // and asked for another link, which is then refused "InvalidFunctionInAudioMode" for good.
      {Rule::linkComesBack,
       {Maker::corvane, Target::halvekAccessory,
        {switchTo(Step::now, Target::jack), switchTo(Step::now, Target::halvekAccessory), checkpoint()}}},
      {Rule::linkComesBack,
       {Maker::corvane, Target::jack,
        {switchTo(Step::now, Target::halvekBle), switchTo(Step::now, Target::jack),
         switchTo(Step::now, Target::halvekBle), checkpoint()}}},
      // statusCallAnswered: a getDeviceData asked of a silent HALVEK reader is never answered.
      {Rule::statusCallAnswered,
       {Maker::corvane, Target::halvekAccessory,
        {silent(Step::now, Maker::halvek, 3000), statusCall(Step::now, Status::deviceData), connect(Step::now),
         read(Card::chip, Host::approve), silent(Step::onlineRequest, Maker::corvane, 1000), checkpoint()}}},
  };
  return kOpenDays;
}

}  // namespace reader_day
