#pragma once
// The EMV controller fixture with a reader that a give-up or late-answer table scripts: the host's frames go to the
// table, the init handshake is answered at once, and each answer the table builds carries a value of its own (a
// command's index and send), so that a result shows whose answer it was.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace zaz_test {

// The commands the late-answer tables ask, named for their rows.
inline const NamedCommand kRecord1{apduCommand("00B2010C00"), "READ RECORD 1"};
inline const NamedCommand kRecord2{apduCommand("00B2020C00"), "READ RECORD 2"};
inline const NamedCommand kRecord3{apduCommand("00B2030C00"), "READ RECORD 3"};
inline const NamedCommand kRecord4{apduCommand("00B2040C00"), "READ RECORD 4"};
inline const NamedCommand kKsn{getKsnCommand(), "getKsn"};
inline const NamedCommand kPowerOn{powerOnCommand(), "powerOnIcc"};
inline const NamedCommand kPowerOff{powerOffCommand(), "powerOffIcc"};

enum class Link { BluetoothLE, Jack };
constexpr int commModeOf(Link link) { return link == Link::Jack ? 1 : 3; }

// What a command of a row must end with.
enum class Expect {
  Own,         // its own answer
  Error,       // one error
  OwnOrError,  // one of the two
};

// Checks what ended a command, each ending named "own" or "error ..." (anything else is another's answer), against
// `expect`: exactly one ending, of the kind expected. A command with no ending or several is a fatal failure.
inline void expectEnding(Expect expect, const std::vector<std::string>& e) {
  switch (expect) {
    case Expect::Own:
      EXPECT_EQ(e, std::vector<std::string>{"own"});
      break;
    case Expect::Error:
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0].rfind("error", 0), 0u);
      break;
    case Expect::OwnOrError:
      ASSERT_EQ(e.size(), 1u);
      EXPECT_TRUE(e[0] == "own" || e[0].rfind("error", 0) == 0);
      break;
  }
}

// The init handshake's answer: the reader's product, 0500.
inline Bytes productAnswer() {
  return R::c11Frame(0, 0, 0, R::payload("5001", R::tlv("D3", Bytes{'0', '5', '0', '0'})));
}

// The value an answer to `request` carries with `tag` in it, and the TLV that holds it: a record for an APDU, a KSN,
// an ATR for the card's power-on; none for any other request.
struct TaggedValue {
  std::string tlv, value;
};
inline TaggedValue taggedValue(const std::string& request, const std::string& tag) {
  if (request == kApduRequest) return {"DF15", "70045A02" + tag + "9000"};
  if (request == kKsnRequest) return {"DF05", "FFFF0000" + tag + "00000000"};
  if (request == kPowerOnRequest) return {"DF06", "3B02" + tag};
  return {};
}

// The reader's answer to `request` that carries `v` (with no value, an answer with no data).
inline Bytes answerCarrying(const std::string& request, const TaggedValue& v) {
  const Bytes data = v.value.empty() ? Bytes{} : R::tlvHex(v.tlv, v.value);
  return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(request), data));
}

// `Param` is the table's row; the table says the link's comm mode and hears each host frame.
template <class Param>
class ScriptedReaderFixture : public ControllerFixture<::testing::TestWithParam<Param>> {
 protected:
  using Base = ControllerFixture<::testing::TestWithParam<Param>>;
  explicit ScriptedReaderFixture(uint64_t seed) : Base(seed) {}

  virtual int commMode() const = 0;
  // The reader heard `frame` from the host; it answers it with what it returns, or later.
  virtual std::vector<Bytes> onHostFrame(const Bytes& frame) = 0;

  void SetUp() override {
    Base::SetUp();
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", commMode());
    this->channel->reader = [this](const Bytes& frame) { return onHostFrame(frame); };
    // A give-up forgets the reader's product: the next command first runs the init handshake, which the reader
    // answers itself, at once.
    this->channel->initReader = [](const Bytes&) { return std::vector<Bytes>{productAnswer()}; };
  }

  // The reader is known again, as after its start-up and init handshake (after a reset or a new link).
  void readerKnownAgain() {
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", commMode());
    ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
        "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", "0500");
    ctl().updateControllerState("test", ZazEvezov3_MainController::kState_Idle);
  }
};

// A table of rows, each played on a link: the parameter is the link and the row's index. The reader counts the sends
// it hears of the command asked last (`current`), and the answers it builds are written down by the command they
// belong to, in `answerOwner`.
class LinkRowFixture : public ScriptedReaderFixture<std::tuple<Link, int>> {
 protected:
  explicit LinkRowFixture(uint64_t seed) : ScriptedReaderFixture(seed) {}

  int commMode() const override { return commModeOf(std::get<0>(GetParam())); }
  int rowIndex() const { return std::get<1>(GetParam()); }

  // The reader heard send `send` (1: the first) of the row's command `index`.
  virtual void heardSend(int index, int send) = 0;

  std::vector<Bytes> onHostFrame(const Bytes& frame) final {
    const auto req = request(frame);
    if (!req || req->isChannelAck || R::isHostAcknowledgement(req->commandId)) return {};
    const int index = current;
    if (index < 0) return {};
    heardSend(index, ++sends[index]);
    return {};
  }

  // The answer to send `send` of command `index`, a `request`, with a value of its own.
  Bytes taggedAnswer(const std::string& request, int index, int send) {
    const TaggedValue v = taggedValue(request, hexByte(index) + hexByte(send));
    if (!v.value.empty()) answerOwner[v.value] = index;  // a power-off's answer carries none
    return answerCarrying(request, v);
  }

  int current = -1;
  std::map<int, int> sends;
  std::map<std::string, int> answerOwner;
};

}  // namespace zaz_test
