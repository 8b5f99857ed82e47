#pragma once
// A reader's day as an application lives it: one phone with a HALVEK reader on Bluetooth LE and on the accessory, a
// Corvane reader on Bluetooth LE, and one of the two makers on the headphone jack; the till's acts one after another,
// each at a step of the read under way. A day is plain data, so that it prints as one table row and replays from it.
#include <cstdint>
#include <string>
#include <vector>

namespace reader_day {

enum class Maker : uint8_t { halvek, corvane };
// The reader the till sells on; `jack` is the day's jack maker on the jack.
enum class Target : uint8_t { halvekBle, halvekAccessory, corvaneBle, jack };
enum class Card : uint8_t { chip, tap, swipe };
enum class Host : uint8_t { approve, decline, none };
enum class Status : uint8_t { deviceData, connectionType, btConnected, audioConnected };
// When an act comes: at once, or once the read under way reaches its card wait, its online request, or the host's
// answer to it (at once when no read is under way, or it ended first).
enum class Step : uint8_t { now, cardWait, onlineRequest, hostAnswered };

enum class Kind : uint8_t {
  read,          // a sale on the target: a = Card, b = Host
  connect,       // connects the target's link
  connectTwice,  // the same connect asked twice in one turn
  switchTo,      // hangs up the target's link, starts the other maker's manager if needed, connects target a
  hangUpThis,    // hangs up the target's link
  hangUpOther,   // hangs up the other kind of link (the jack when on Bluetooth, Bluetooth when on the jack)
  pullJack,      // the jack's plug comes out
  plugJack,      // and goes back in
  dropLink,      // the Bluetooth LE reader of maker a drops its link
  background,    // the till is in the background for ms
  statusCall,    // a = Status
  silent,        // the reader of maker a answers nothing for ms
  checkpoint,    // the till undoes every trouble, reconnects a link its flags say is down and sells once
};

struct Act {
  Kind kind = Kind::checkpoint;
  Step at = Step::now;
  int a = 0;
  int b = 0;
  int ms = 0;
  bool operator==(const Act&) const = default;
};

struct Day {
  Maker jackMaker = Maker::halvek;
  Target start = Target::halvekBle;
  std::vector<Act> acts;
};

// The acts as a table row writes them.
inline Act read(Card card, Host host) { return {Kind::read, Step::now, int(card), int(host), 0}; }
inline Act connect(Step at) { return {Kind::connect, at, 0, 0, 0}; }
inline Act connectTwice(Step at) { return {Kind::connectTwice, at, 0, 0, 0}; }
inline Act switchTo(Step at, Target to) { return {Kind::switchTo, at, int(to), 0, 0}; }
inline Act hangUpThis(Step at) { return {Kind::hangUpThis, at, 0, 0, 0}; }
inline Act hangUpOther(Step at) { return {Kind::hangUpOther, at, 0, 0, 0}; }
inline Act pullJack(Step at) { return {Kind::pullJack, at, 0, 0, 0}; }
inline Act plugJack(Step at) { return {Kind::plugJack, at, 0, 0, 0}; }
inline Act dropLink(Step at, Maker maker) { return {Kind::dropLink, at, int(maker), 0, 0}; }
inline Act background(Step at, int ms) { return {Kind::background, at, 0, 0, ms}; }
inline Act statusCall(Step at, Status status) { return {Kind::statusCall, at, int(status), 0, 0}; }
inline Act silent(Step at, Maker maker, int ms) { return {Kind::silent, at, int(maker), 0, ms}; }
inline Act checkpoint() { return {}; }

[[nodiscard]] inline Maker makerOf(Target t, Maker jackMaker) {
  if (t == Target::jack) return jackMaker;
  return t == Target::corvaneBle ? Maker::corvane : Maker::halvek;
}

}  // namespace reader_day
