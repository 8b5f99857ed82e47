#pragma once
// The EMV controller fixture with a reader that a give-up or late-answer table scripts: the host's frames go to the
// table, the init handshake is answered at once, and each answer the table builds carries a value of its own (a
// command's index and send), so that a result shows whose answer it was.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovControllerFixture.h"

namespace zaz_test {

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

}  // namespace zaz_test
