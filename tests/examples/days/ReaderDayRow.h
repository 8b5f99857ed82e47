/*
 * Enumerators become source text by way of tables indexed with the enumerator's value, so each
 * table must keep the order of its enum in ReaderDay.h. The row of a day joins the rows of its
 * acts, and the row of an act takes its step, target and maker from nameOf. The text matches the
 * helper functions of ReaderDay.h, argument for argument, so a helper that changes needs its case
 * here changed too.
 */
#pragma once
// A day written as C++: each act as the call that makes it (`silent(Step::cardWait, Maker::halvek, 17000)`) and the
// day as one row of a table of days, ready to paste.
#include <string>

#include "tests/examples/days/ReaderDay.h"

namespace reader_day {

[[nodiscard]] inline std::string nameOf(Maker m) { return m == Maker::halvek ? "Maker::halvek" : "Maker::corvane"; }

[[nodiscard]] inline std::string nameOf(Target t) {
  static const char* const kNames[] = {"Target::halvekBle", "Target::halvekAccessory", "Target::corvaneBle",
                                       "Target::jack"};
  return kNames[int(t)];
}

[[nodiscard]] inline std::string nameOf(Step s) {
  static const char* const kNames[] = {"Step::now", "Step::cardWait", "Step::onlineRequest", "Step::hostAnswered"};
  return kNames[int(s)];
}

// What a and b mean depends on the kind, so they are looked up only inside their own case:
// {Kind::read, Step::now, 1, 0, 0} becomes "read(Card::tap, Host::approve)". A read's step is left
// out because read() takes none and sets Step::now.
[[nodiscard]] inline std::string rowOf(const Act& act) {
  static const char* const kCards[] = {"Card::chip", "Card::tap", "Card::swipe"};
  static const char* const kHosts[] = {"Host::approve", "Host::decline", "Host::none"};
  static const char* const kStatus[] = {"Status::deviceData", "Status::connectionType", "Status::btConnected",
                                        "Status::audioConnected"};
  const std::string at = nameOf(act.at);
  const std::string ms = std::to_string(act.ms);
  switch (act.kind) {
    case Kind::read: return std::string("read(") + kCards[act.a] + ", " + kHosts[act.b] + ")";
    case Kind::connect: return "connect(" + at + ")";
    case Kind::connectTwice: return "connectTwice(" + at + ")";
    case Kind::switchTo: return "switchTo(" + at + ", " + nameOf(Target(act.a)) + ")";
    case Kind::hangUpThis: return "hangUpThis(" + at + ")";
    case Kind::hangUpOther: return "hangUpOther(" + at + ")";
    case Kind::pullJack: return "pullJack(" + at + ")";
    case Kind::plugJack: return "plugJack(" + at + ")";
    case Kind::dropLink: return "dropLink(" + at + ", " + nameOf(Maker(act.a)) + ")";
    case Kind::background: return "background(" + at + ", " + ms + ")";
    case Kind::statusCall: return "statusCall(" + at + ", " + kStatus[act.a] + ")";
    case Kind::silent: return "silent(" + at + ", " + nameOf(Maker(act.a)) + ", " + ms + ")";
    case Kind::checkpoint: return "checkpoint()";
  }
  return "";
}

// A halvek day that starts on the jack with one checkpoint gives "{Maker::halvek, Target::jack,
// {checkpoint()}}"; a day without acts keeps its empty inner braces.
[[nodiscard]] inline std::string rowOf(const Day& day) {
  std::string out = "{" + nameOf(day.jackMaker) + ", " + nameOf(day.start) + ", {";
  for (std::size_t i = 0; i < day.acts.size(); ++i) out += (i ? ", " : "") + rowOf(day.acts[i]);
  return out + "}}";
}

}  // namespace reader_day
