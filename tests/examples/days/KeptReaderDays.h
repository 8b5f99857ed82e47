#pragma once
// Days kept as table rows, each replayed as it stands. `kKeptDays` (on virtual time) and `kKeptRealDays` (on real
// threads) keep every rule and run in the suite; `kOpenDays` are faults still open, each with the rule it breaks:
// scripts/reader_days replays them, the suite does not, and a row moves across to the kept rows once its fault is
// mended.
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
      {Maker::halvek, Target::corvaneBle, {switchTo(Step::now, Target::jack), read(Card::tap, Host::approve),
        checkpoint()}},
      {Maker::halvek, Target::halvekBle, {switchTo(Step::now, Target::jack), read(Card::chip, Host::approve),
        checkpoint()}},
      {Maker::halvek, Target::halvekBle, {switchTo(Step::now, Target::jack), connect(Step::now), checkpoint()}},
      {Maker::halvek, Target::halvekBle,
        {statusCall(Step::now, Status::deviceData), switchTo(Step::now, Target::corvaneBle), checkpoint()}},
      {Maker::corvane, Target::jack, {read(Card::chip, Host::approve), pullJack(Step::hostAnswered),
        read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory, {read(Card::swipe, Host::approve), read(Card::tap, Host::decline),
        read(Card::chip, Host::none), checkpoint()}},
      {Maker::corvane, Target::corvaneBle, {read(Card::tap, Host::approve), background(Step::cardWait, 20000),
        checkpoint()}},
      {Maker::corvane, Target::jack, {read(Card::chip, Host::approve), background(Step::cardWait, 5000), checkpoint()}},
      {Maker::halvek, Target::jack, {read(Card::chip, Host::approve), background(Step::onlineRequest, 20000),
        checkpoint()}},
      // A silent Corvane reader: a read, the host's answer, a switch away from it, a status call each return at once.
      {Maker::halvek, Target::corvaneBle, {silent(Step::now, Maker::corvane, 6000), read(Card::chip, Host::approve)}},
      {Maker::halvek, Target::corvaneBle,
        {read(Card::chip, Host::approve), silent(Step::onlineRequest, Maker::corvane, 26000), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::corvaneBle), checkpoint(), silent(Step::now, Maker::corvane, 3700),
         switchTo(Step::now, Target::halvekAccessory)}},
      {Maker::corvane, Target::corvaneBle, {switchTo(Step::now, Target::corvaneBle),
        silent(Step::now, Maker::corvane, 5500), read(Card::chip, Host::approve),
        connect(Step::now), statusCall(Step::now, Status::deviceData),
        read(Card::chip, Host::approve), statusCall(Step::now, Status::audioConnected),
        background(Step::now, 500), pullJack(Step::now), statusCall(Step::now, Status::deviceData)}},
      // A jack connect held for a HALVEK Bluetooth hang-up, then the jack hung up and another link asked for (or the
      // maker switched): the held connect never goes out after, so the new link is not refused for the jack.
      {Maker::corvane, Target::halvekAccessory,
        {switchTo(Step::now, Target::jack), switchTo(Step::now, Target::halvekAccessory), checkpoint()}},
      {Maker::corvane, Target::jack,
        {switchTo(Step::now, Target::halvekBle), switchTo(Step::now, Target::jack),
         switchTo(Step::now, Target::halvekBle), checkpoint()}},
      // A jack connect held for a Bluetooth hang-up, the jack hung up before it went out.
      {Maker::corvane, Target::halvekAccessory,
        {switchTo(Step::now, Target::jack), switchTo(Step::now, Target::corvaneBle), checkpoint()}},
      {Maker::corvane, Target::halvekBle,
        {switchTo(Step::now, Target::jack), switchTo(Step::now, Target::halvekBle),
         read(Card::chip, Host::approve), switchTo(Step::hostAnswered, Target::jack), checkpoint()}},
      // A HALVEK Bluetooth LE link dropped and connected again at once: the dropped link's report, due after the new
      // link, is that link's and never reaches the new one.
      {Maker::corvane, Target::halvekBle, {dropLink(Step::now, Maker::halvek), connect(Step::now), checkpoint()}},
      {Maker::corvane, Target::halvekAccessory,
        {switchTo(Step::now, Target::halvekAccessory), hangUpOther(Step::now),
         statusCall(Step::now, Status::btConnected), switchTo(Step::now, Target::halvekAccessory),
         switchTo(Step::now, Target::halvekBle), checkpoint()}},
      {Maker::corvane, Target::jack,
        {switchTo(Step::now, Target::halvekAccessory), switchTo(Step::now, Target::halvekBle),
         switchTo(Step::now, Target::halvekBle), silent(Step::now, Maker::halvek, 1000),
         read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory, {switchTo(Step::now, Target::jack), checkpoint(), pullJack(Step::now),
        connectTwice(Step::now), read(Card::chip, Host::approve), checkpoint()}},
      // A getDeviceData asked of a silent HALVEK reader, then a connect of the linked reader: the connect's answer is
      // its own, and the status call still has its answer.
      {Maker::corvane, Target::halvekAccessory,
        {silent(Step::now, Maker::halvek, 3000), statusCall(Step::now, Status::deviceData), connect(Step::now),
         read(Card::chip, Host::approve), silent(Step::onlineRequest, Maker::corvane, 1000), checkpoint()}},
      // A Corvane Bluetooth LE hang-up that comes while the jack reader powers up (its turn behind a silent reader's
      // stop): the jack's power-up goes on, and the jack connects asked meanwhile are answered as connected.
      {Maker::corvane, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 7000), switchTo(Step::now, Target::jack), hangUpOther(Step::now),
         connectTwice(Step::now), checkpoint()}},
      {Maker::corvane, Target::halvekBle,
        {silent(Step::now, Maker::corvane, 1000), switchTo(Step::now, Target::jack), hangUpOther(Step::now),
         connect(Step::now), checkpoint()}},
      // A Corvane read whose start failed on a silent reader resets the Bluetooth LE link and searches for the
      // reader; the application hangs it up or moves to the jack meanwhile: it hears the link go, and the next link
      // (the jack's, or Bluetooth LE again) is its own, not the reset's reconnection restarting the old read.
      {Maker::corvane, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 10000), read(Card::chip, Host::approve), hangUpThis(Step::now),
         checkpoint()}},
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::corvaneBle), checkpoint(), silent(Step::now, Maker::corvane, 11500),
         read(Card::chip, Host::approve), hangUpThis(Step::now), checkpoint()}},
      {Maker::corvane, Target::corvaneBle,
        {pullJack(Step::now), silent(Step::now, Maker::corvane, 11000), read(Card::chip, Host::approve),
         switchTo(Step::now, Target::jack), checkpoint()}},
      {Maker::corvane, Target::halvekAccessory,
        {read(Card::chip, Host::approve), switchTo(Step::now, Target::corvaneBle), pullJack(Step::onlineRequest),
         silent(Step::now, Maker::corvane, 15000), read(Card::chip, Host::approve), switchTo(Step::now, Target::jack),
         checkpoint()}},
      {Maker::corvane, Target::halvekBle,
        {switchTo(Step::now, Target::corvaneBle), statusCall(Step::now, Status::btConnected), hangUpOther(Step::now),
         read(Card::chip, Host::approve), pullJack(Step::now), background(Step::now, 500),
         statusCall(Step::now, Status::deviceData), silent(Step::now, Maker::corvane, 10500),
         statusCall(Step::now, Status::audioConnected), read(Card::chip, Host::approve),
         switchTo(Step::now, Target::jack), checkpoint()}},
      // A HALVEK Bluetooth LE link dropped, then the jack pulled or hung up before its loss is told: the loss is still
      // told, and the till connects again before it sells.
      {Maker::halvek, Target::halvekBle, {dropLink(Step::now, Maker::halvek), pullJack(Step::now), checkpoint()}},
      {Maker::corvane, Target::halvekBle, {dropLink(Step::now, Maker::halvek), pullJack(Step::now), checkpoint()}},
      {Maker::corvane, Target::corvaneBle, {switchTo(Step::now, Target::halvekBle), dropLink(Step::now, Maker::halvek),
        hangUpOther(Step::now), checkpoint()}},
      // A connect whose HALVEK reader was silent to the start-up, hung up and asked again (or switched) at once: the
      // new connect waits for the link being cut instead of being answered with it.
      {Maker::halvek, Target::corvaneBle, {silent(Step::now, Maker::halvek, 1000),
        switchTo(Step::now, Target::halvekBle), switchTo(Step::now, Target::halvekBle), checkpoint()}},
      {Maker::halvek, Target::corvaneBle, {read(Card::chip, Host::approve),
        switchTo(Step::hostAnswered, Target::halvekBle), hangUpThis(Step::now), connect(Step::now), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::corvaneBle), pullJack(Step::now), hangUpThis(Step::now),
         silent(Step::now, Maker::halvek, 1000), background(Step::now, 500), switchTo(Step::now, Target::halvekBle),
         statusCall(Step::now, Status::btConnected), switchTo(Step::now, Target::halvekAccessory), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::jack), dropLink(Step::now, Maker::halvek), read(Card::chip, Host::approve),
         silent(Step::now, Maker::halvek, 12000), switchTo(Step::now, Target::halvekBle),
         switchTo(Step::hostAnswered, Target::jack), checkpoint()}},
      {Maker::corvane, Target::halvekAccessory, {switchTo(Step::now, Target::halvekAccessory),
        read(Card::chip, Host::approve), read(Card::chip, Host::approve), connectTwice(Step::onlineRequest),
        silent(Step::now, Maker::halvek, 21000), background(Step::now, 900), statusCall(Step::now, Status::deviceData),
        read(Card::chip, Host::approve), read(Card::chip, Host::approve), pullJack(Step::hostAnswered), checkpoint()}},
      // A sale asked while the HALVEK accessory's start-up waits for a silent reader: refused as busy, it goes out
      // once the link is up.
      {Maker::corvane, Target::jack,
        {silent(Step::now, Maker::halvek, 2700), switchTo(Step::now, Target::halvekAccessory), hangUpOther(Step::now),
         read(Card::chip, Host::approve), read(Card::chip, Host::approve), connectTwice(Step::now),
         read(Card::chip, Host::approve), checkpoint()}},
      // A jack sale after a HALVEK Bluetooth LE link hung up while its start-up waited on a silent reader: the start-up
      // ends with the link, and the jack's commands are not refused as a Bluetooth LE start-up not yet through.
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::jack), dropLink(Step::now, Maker::halvek), read(Card::chip, Host::approve),
         silent(Step::onlineRequest, Maker::halvek, 1000), switchTo(Step::now, Target::halvekBle),
         switchTo(Step::now, Target::jack), checkpoint()}},
      // A sale asked while an accessory link's start-up waits on a silent reader, whose device check the SDK deferred
      // behind an init that is the start-up's answer too: the check goes once the link is up, and the sales after it
      // are answered.
      {Maker::corvane, Target::jack,
        {silent(Step::now, Maker::halvek, 11000), switchTo(Step::now, Target::halvekAccessory),
         read(Card::chip, Host::approve), dropLink(Step::now, Maker::halvek), hangUpOther(Step::now),
         read(Card::chip, Host::approve), read(Card::chip, Host::approve), connectTwice(Step::onlineRequest),
         checkpoint()}},
      // A hang-up with no link, a connect and its link dropped before the hang-up's empty disconnection was due: the
      // SDK drops that report (its connection is over), so the dropped link's report is the link's loss, and heard.
      {Maker::corvane, Target::halvekBle,
        {silent(Step::now, Maker::halvek, 3500), hangUpThis(Step::now), read(Card::chip, Host::approve),
         switchTo(Step::cardWait, Target::halvekBle), connectTwice(Step::now), dropLink(Step::now, Maker::halvek),
         checkpoint()}},
      // A Bluetooth LE sale after the jack hung up beside a reader silent through two sales, the second given up.
      {Maker::corvane, Target::corvaneBle,
        {switchTo(Step::now, Target::halvekBle), silent(Step::now, Maker::halvek, 15000),
         read(Card::chip, Host::approve), read(Card::chip, Host::approve), hangUpOther(Step::hostAnswered),
         read(Card::chip, Host::approve), checkpoint()}},
      // A HALVEK accessory reader asked for its device data, then silent through a switch to the Corvane reader and
      // back to HALVEK Bluetooth LE: the HALVEK link comes back and sells, with the till selling between or not.
      {Maker::corvane, Target::halvekAccessory,
        {statusCall(Step::now, Status::deviceData), silent(Step::now, Maker::halvek, 17000),
         switchTo(Step::now, Target::corvaneBle), switchTo(Step::now, Target::halvekBle), checkpoint()}},
      {Maker::halvek, Target::halvekAccessory,
        {statusCall(Step::now, Status::deviceData), silent(Step::now, Maker::halvek, 17000),
         switchTo(Step::now, Target::corvaneBle), checkpoint(), switchTo(Step::now, Target::halvekBle), checkpoint()}},
      // A sale's start sent to a silent reader and answered only at its resend: the resend is owed until the sale's
      // next command is answered, and the next sale's start takes its own answer.
      {Maker::corvane, Target::halvekBle,
        {read(Card::chip, Host::approve), read(Card::chip, Host::approve), silent(Step::now, Maker::halvek, 1000),
         checkpoint()}},
      // A jack connect asked again during a Corvane jack read waits its turn; the app then hangs up the jack and asks
      // for Bluetooth LE: the waiting connect is refused, never powers the jack reader up again under the new link.
      {Maker::corvane, Target::jack,
        {read(Card::tap, Host::approve), connect(Step::hostAnswered), switchTo(Step::onlineRequest, Target::corvaneBle),
         checkpoint()}},
      // A Corvane Bluetooth LE read restarted by its reader's reset, a connect asked during the reset's search, and
      // the link dropped (or hung up) as the host's approval is handed in: the answer never reaches the reader, and
      // the read ends DEVICE-ERROR, not DECLINED.
      {Maker::halvek, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 12000), read(Card::chip, Host::approve), connectTwice(Step::now),
         dropLink(Step::onlineRequest, Maker::corvane)}},
      {Maker::corvane, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 15000), read(Card::chip, Host::approve), connectTwice(Step::now),
         checkpoint(), read(Card::chip, Host::approve), hangUpThis(Step::onlineRequest)}},
      // A getDeviceData asked of the Corvane jack reader behind the host's answer, then the manager started for the
      // HALVEK accessory before the status call's turn: the call is still answered.
      {Maker::corvane, Target::jack,
        {read(Card::chip, Host::approve), statusCall(Step::hostAnswered, Status::deviceData),
         switchTo(Step::now, Target::halvekAccessory), checkpoint(), checkpoint()}},
      {Maker::corvane, Target::jack,
        {read(Card::chip, Host::approve), statusCall(Step::hostAnswered, Status::deviceData),
         switchTo(Step::now, Target::halvekAccessory), switchTo(Step::now, Target::jack), background(Step::now, 1200),
         silent(Step::now, Maker::halvek, 3700), read(Card::tap, Host::approve), checkpoint(), plugJack(Step::now),
         plugJack(Step::now), plugJack(Step::now), connectTwice(Step::now), read(Card::chip, Host::approve),
         read(Card::chip, Host::approve), read(Card::chip, Host::approve)}},
      // A Corvane Bluetooth LE reader reset for a sale's start on a silent reader: a sale asked while the reset's
      // link is not back, or that link dropped before it was reported, ends the reset, and the application hears the
      // link is gone (once) before the sale ends; after the reader drops its link too, the till links again and
      // sells.
      {Maker::corvane, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 10000), read(Card::chip, Host::approve), read(Card::chip, Host::approve),
         statusCall(Step::now, Status::connectionType), read(Card::chip, Host::approve),
         dropLink(Step::now, Maker::corvane), checkpoint()}},
      {Maker::halvek, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 10000), read(Card::chip, Host::approve),
         statusCall(Step::now, Status::connectionType), statusCall(Step::now, Status::connectionType),
         statusCall(Step::now, Status::connectionType), dropLink(Step::now, Maker::corvane), checkpoint()}},
      // A HALVEK Bluetooth LE link dropped, a connect asked within the second the SDK takes to report the loss: the
      // connect waits for that report, so a read on the dropped link ends with it and the link is not left for
      // standing.
      {Maker::corvane, Target::halvekBle,
       {read(Card::chip, Host::approve), dropLink(Step::now, Maker::halvek), connectTwice(Step::now), checkpoint()}},
      {Maker::halvek, Target::halvekBle,
       {silent(Step::now, Maker::halvek, 1000), dropLink(Step::now, Maker::halvek), connectTwice(Step::now),
        dropLink(Step::now, Maker::halvek), checkpoint()}},
      // The same, the connect asked again while the new link's start-up waits on a silent reader, and that link
      // dropped too: the replaced connect leaves the link the till was told of its own, and its loss is told.
      {Maker::corvane, Target::corvaneBle,
       {switchTo(Step::now, Target::halvekBle), dropLink(Step::now, Maker::halvek),
        silent(Step::now, Maker::halvek, 1000), connect(Step::now), dropLink(Step::now, Maker::halvek),
        connect(Step::now), dropLink(Step::now, Maker::halvek), checkpoint()}},
      // A HALVEK jack reader goes on with a sale through a hang-up or a stop in the background (the read ended for
      // the till) and ends it with its card result while the next sale's device check waits: that end answers no
      // command, and the device check still gets its own answer, so the next sale approves.
      {Maker::halvek, Target::jack,
        {read(Card::swipe, Host::approve), hangUpThis(Step::cardWait), read(Card::chip, Host::approve),
         connectTwice(Step::now), read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::jack,
        {background(Step::now, 18500), read(Card::chip, Host::approve), dropLink(Step::cardWait, Maker::halvek),
         hangUpOther(Step::now), connect(Step::onlineRequest), read(Card::swipe, Host::approve),
         switchTo(Step::hostAnswered, Target::jack), read(Card::chip, Host::approve), checkpoint()}},
      {Maker::halvek, Target::jack,
        {read(Card::chip, Host::none), background(Step::hostAnswered, 20000),
         statusCall(Step::now, Status::connectionType), read(Card::chip, Host::approve),
         silent(Step::onlineRequest, Maker::corvane, 1000), read(Card::swipe, Host::approve),
         silent(Step::cardWait, Maker::corvane, 1000), statusCall(Step::now, Status::deviceData),
         read(Card::chip, Host::approve), checkpoint()}},
      // A Bluetooth LE connect asked twice while a Corvane reader's reset searches for it: the link the reset brings
      // back answers it, and the sales after it approve.
      {Maker::halvek, Target::corvaneBle,
        {silent(Step::now, Maker::corvane, 12000), read(Card::chip, Host::approve), connectTwice(Step::now),
         checkpoint(), checkpoint(), checkpoint(), checkpoint()}},
      // A HALVEK accessory hung up with no link (its previous link reported gone a moment before) and connected again
      // while the reader is silent: the SDK answers the hang-up with a disconnection of nothing a second later, in
      // the same turn as the connect's scan finds the accessory and links it. That report is the hang-up's and never
      // ends the link being made (the driver took it for that link's loss and forgot the link, and the till's
      // hang-up and connect after the reader spoke again ended in the scan time-out).
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::halvekAccessory), read(Card::chip, Host::approve), hangUpOther(Step::now),
         silent(Step::now, Maker::halvek, 20000), read(Card::chip, Host::approve), hangUpOther(Step::now),
         statusCall(Step::now, Status::deviceData), switchTo(Step::now, Target::halvekAccessory),
         read(Card::chip, Host::approve), plugJack(Step::now), background(Step::now, 500),
         read(Card::chip, Host::approve), read(Card::chip, Host::approve), hangUpOther(Step::cardWait),
         checkpoint()}},
      // The same day with only the acts it needs; the status lamp's calls keep each act at its moment.
      {Maker::halvek, Target::halvekAccessory,
        {switchTo(Step::now, Target::halvekAccessory), statusCall(Step::now, Status::connectionType),
         statusCall(Step::now, Status::connectionType), silent(Step::now, Maker::halvek, 20000),
         statusCall(Step::now, Status::connectionType), statusCall(Step::now, Status::connectionType),
         statusCall(Step::now, Status::connectionType), switchTo(Step::now, Target::halvekAccessory),
         statusCall(Step::now, Status::connectionType), statusCall(Step::now, Status::connectionType),
         statusCall(Step::now, Status::connectionType), statusCall(Step::now, Status::connectionType),
         read(Card::chip, Host::approve), hangUpOther(Step::cardWait), checkpoint()}},
  };
  return kKeptDays;
}

// Days kept as rows that only real threads show (their timing is the thread's, not the virtual clock's): each is
// replayed on the real back end.
inline const std::vector<Day>& keptRealDays() {
  static const std::vector<Day> kKeptRealDays = {
      // A HALVEK Bluetooth LE connect asked twice while the link's start-up waits on a silent reader: the connects
      // are answered once the reader is through its start-up, not with a link that refuses the next sale.
      {Maker::halvek, Target::corvaneBle,
       {silent(Step::now, Maker::halvek, 21000), switchTo(Step::now, Target::halvekBle), connectTwice(Step::now),
        checkpoint()}},
  };
  return kKeptRealDays;
}

inline const std::vector<OpenDay>& openDays() {
  static const std::vector<OpenDay> kOpenDays = {
  };
  return kOpenDays;
}

}  // namespace reader_day
