#pragma once
// Seeded random days: the same seed and length give the same day on every machine and with every compiler (the draws
// are the generator's own arithmetic, not a standard distribution, whose results differ between libraries; and no
// two draws are arguments of one call, whose order of evaluation the language leaves to the compiler: each is
// taken into a variable first, in the order the days of the first builds were drawn in).
#include <cstdint>
#include <random>

#include "tests/examples/days/ReaderDay.h"

namespace reader_day {

class DayGenerator {
 public:
  explicit DayGenerator(uint64_t seed) : rng_(seed * 0x9E3779B97F4A7C15ULL + 1) {}

  // A day of `steps` acts; about one in six is a checkpoint, and the day ends with one.
  [[nodiscard]] Day day(int steps) {
    Day d;
    d.jackMaker = Maker(pick(2));
    d.start = Target(pick(4));
    for (int i = 0; i + 1 < steps; ++i) d.acts.push_back(act());
    d.acts.push_back(checkpoint());
    return d;
  }

 private:
  [[nodiscard]] int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  [[nodiscard]] int between(int lo, int hi) { return lo + pick(hi - lo + 1); }

  [[nodiscard]] Act act() {
    // Weights: reads come most often, then the link acts and status calls; every act is drawn at any step.
    static constexpr Kind kWeighted[] = {
        Kind::read,       Kind::read,         Kind::read,     Kind::read,        Kind::read,
        Kind::connect,    Kind::connectTwice, Kind::switchTo, Kind::switchTo,    Kind::hangUpThis,
        Kind::hangUpOther, Kind::pullJack,    Kind::plugJack, Kind::dropLink,    Kind::background,
        Kind::statusCall, Kind::statusCall,   Kind::silent,   Kind::checkpoint,  Kind::checkpoint};
    const Kind kind = kWeighted[pick(static_cast<int>(std::size(kWeighted)))];
    const Step at = Step(pick(4));
    switch (kind) {
      case Kind::read: {
        const Host host = pick(5) == 0 ? Host(1 + pick(2)) : Host::approve;
        return read(Card(pick(3)), host);
      }
      case Kind::connect: return connect(at);
      case Kind::connectTwice: return connectTwice(at);
      case Kind::switchTo: return switchTo(at, Target(pick(4)));
      case Kind::hangUpThis: return hangUpThis(at);
      case Kind::hangUpOther: return hangUpOther(at);
      case Kind::pullJack: return pullJack(at);
      case Kind::plugJack: return plugJack(at);
      case Kind::dropLink: return dropLink(at, Maker(pick(2)));
      case Kind::background: return background(at, between(5, 200) * 100);
      case Kind::statusCall: return statusCall(at, Status(pick(4)));
      case Kind::silent: {
        const int ms = between(1, 26) * 1000;
        return silent(at, Maker(pick(2)), ms);
      }
      case Kind::checkpoint: return checkpoint();
    }
    return checkpoint();
  }

  std::mt19937_64 rng_;
};

}  // namespace reader_day
