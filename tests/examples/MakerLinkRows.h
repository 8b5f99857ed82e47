#pragma once
// Every reader maker on each of its links, on virtual time and on real threads: the rows of a card-payment test
// that runs one scenario everywhere an application could meet it.
#include <gtest/gtest.h>

#include <string>

#include "examples/card_payment/SimulatedWorld.h"

namespace pos_test {

struct MakerLinkRow {
  pos::Reader reader;
  pos::Link link;
  pos::SimulatedWorld::Time time;
};

inline std::string nameOf(const MakerLinkRow& row) {
  return pos::nameOf(row.reader) + "_" + pos::nameOf(row.link) +
         (row.time == pos::SimulatedWorld::Time::real ? "_RealThreads" : "_VirtualTime");
}

inline std::string makerLinkRowName(const ::testing::TestParamInfo<MakerLinkRow>& info) { return nameOf(info.param); }

// Corvane readers have no accessory link.
inline auto everyMakerAndLink() {
  using Time = pos::SimulatedWorld::Time;
  return ::testing::Values(MakerLinkRow{pos::Reader::halvek, pos::Link::ble, Time::simulated},
                           MakerLinkRow{pos::Reader::halvek, pos::Link::accessory, Time::simulated},
                           MakerLinkRow{pos::Reader::halvek, pos::Link::audio, Time::simulated},
                           MakerLinkRow{pos::Reader::corvane, pos::Link::ble, Time::simulated},
                           MakerLinkRow{pos::Reader::corvane, pos::Link::audio, Time::simulated},
                           MakerLinkRow{pos::Reader::halvek, pos::Link::ble, Time::real},
                           MakerLinkRow{pos::Reader::halvek, pos::Link::accessory, Time::real},
                           MakerLinkRow{pos::Reader::halvek, pos::Link::audio, Time::real},
                           MakerLinkRow{pos::Reader::corvane, pos::Link::ble, Time::real},
                           MakerLinkRow{pos::Reader::corvane, pos::Link::audio, Time::real});
}

}  // namespace pos_test
