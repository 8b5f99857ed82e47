// A VU3300 reader on the simulated headphone jack, on virtual time: a short stray burst (a lone STX, a refusal's
// head, a header's first bytes) heard before the answer to a query, and the answer itself cut in two bursts inside
// its header. The stray head is none of the answer's: the query takes the answer whole, with the code its own bytes
// carry, as soon as its last piece is heard; nothing reaches the dispatcher.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <random>
#include <string>

#include "platform/Hex.h"
#include "platform/audio/sim/HeadphoneJack.h"

using namespace duv_test;

namespace {

Bytes hex(const char* text) { return platform::fromHex(text).value(); }
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// "ReVOdank2" 00, code 29, status, big-endian length, data, CRC-16/CCITT-FALSE high byte first; the CRCs were
// computed apart (poly 1021, init FFFF, by a few lines of python) over the bytes before them.
struct Answer {
  const char* name;
  Bytes frame;
  uint32_t rc;   // what the query returns: 0, or EE00 + the reader's status
  Bytes data;    // the data the caller gets
};
const Answer kAnswers[] = {
    {"firmware V1", hex("5265564F64616E6B3200" "2900" "0002" "5631" "248B"), 0u, {'V', '1'}},
    {"status 0A", hex("5265564F64616E6B3200" "290A" "0000" "12D2"), 0xEE0Au, {}},
};
const struct {
  const char* name;
  const char* bytes;
} kStrays[] = {
    {"a lone STX", "02"},
    {"a refusal's head", "020300"},
    {"a header's first 5 bytes", "5265564F64"},
};

class JackStrayHeadTest : public JackFixture {
 protected:
  void SetUp() override {
    JackFixture::SetUp();
    connectAudio(8);
    ASSERT_TRUE(device().setCmdTimeOutDuration(5.0f));
    jackReader_->setSilent(true);
  }
  void clearUnsolicited() {
    platform::MutexLock lock(unsolicitedMutex_);
    unsolicited_.clear();
  }

  // The firmware query, answered by the bursts given, `gap` apart; checks what the query returns, that it returns
  // within a second of the last burst, and that nothing reaches the dispatcher.
  void query(const std::vector<Bytes>& bursts, const Answer& answer, std::chrono::milliseconds gap) {
    clearUnsolicited();
    const size_t before = jackReader_->commandsHeard().size();
    auto rc = std::make_shared<std::optional<uint32_t>>();
    auto response = std::make_shared<Bytes>();
    platform::detach([this, rc, response] { *rc = device().sendIDGCommand(0x29, 0x00, std::nullopt, response.get()); },
                     "caller");
    ASSERT_TRUE(sim_.runUntil([&] { return jackReader_->commandsHeard().size() > before; }, 10s));
    for (size_t i = 0; i < bursts.size(); ++i) {
      if (i > 0) sim_.runFor(gap);
      ASSERT_TRUE(jackReader_->sendFrame(bursts[i]));
    }
    const auto last = sim_.now();
    ASSERT_TRUE(sim_.runUntil([&] { return rc->has_value(); }, 30s));
    EXPECT_LT(sim_.now() - last, 1s);
    EXPECT_EQ(**rc, answer.rc);
    EXPECT_EQ(*response, answer.data);
    sim_.runFor(500ms);
    EXPECT_TRUE(unsolicited().empty());
  }
};

}  // namespace

// Every stray head, every cut inside the answer's header (after its byte 1 to 9), both answers.
TEST_F(JackStrayHeadTest, AStrayHeadBeforeAnAnswerInTwoPiecesLosesNothing) {
  for (const auto& stray : kStrays) {
    for (const auto& answer : kAnswers) {
      for (size_t cut = 1; cut <= 9; ++cut) {
        SCOPED_TRACE(std::string(stray.name) + ", " + answer.name + ", cut after byte " + std::to_string(cut));
        query({hex(stray.bytes), slice(answer.frame, 0, cut), slice(answer.frame, cut, answer.frame.size())}, answer,
              200ms);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Seeded random exchanges: a stray head of any length (a header's first bytes, STX-led bytes) or none, the answer
// whole or cut anywhere, the bursts 60 to 300 ms apart.
TEST_F(JackStrayHeadTest, RandomStrayHeadsAndCutsLoseNothing) {
  const Bytes header = hex("5265564F64616E6B3200");
  std::mt19937 random(81);
  for (int round = 0; round < 200; ++round) {
    const Answer& answer = kAnswers[random() % 2];
    std::vector<Bytes> bursts;
    switch (random() % 4) {
      case 0: break;  // no stray burst
      case 1: bursts.push_back(slice(header, 0, 1 + random() % 9)); break;
      case 2: bursts.push_back(hex(kStrays[random() % 3].bytes)); break;
      default: {
        Bytes b{0x02};
        const size_t n = random() % 5;
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(random()));
        bursts.push_back(b);
      }
    }
    const size_t cut = random() % answer.frame.size();
    if (cut > 0) bursts.push_back(slice(answer.frame, 0, cut));
    bursts.push_back(slice(answer.frame, cut, answer.frame.size()));
    SCOPED_TRACE("round " + std::to_string(round) + ": " + answer.name + ", bursts " +
                 [&] {
                   std::string s;
                   for (const Bytes& b : bursts) s += platform::toHex(b) + " ";
                   return s;
                 }());
    query(bursts, answer, std::chrono::milliseconds(60 + random() % 241));
    if (HasFatalFailure()) return;
  }
}
