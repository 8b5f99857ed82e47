// A HALVEK reader that answers every send it hears, resends included, and not always with the same bytes: the
// answers carry no send of their own, only the order the reader keeps tells which send each fills. The rows drive
// the SDK's public facade against a simulated reader on Bluetooth LE, command after command as an application does,
// and check two things for every run: each command ends once (its result, or a clear error), and a result only ever
// carries bytes the reader made for a send of that very command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Hex.h"
#include "platform/accessory/Accessory.h"
#include "platform/core/RunLoop.h"
#include "tests/drivers/halvek/e2e/HalvekDriverWorld.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using R = halvek_sim::ZazEvezovReaderResponder;
using drennik::HVDelegateMethod;

// Wire identifiers of the requests these rows exercise (ISO 7816-4 APDUs travel inside "8254").
constexpr const char* kPowerOnIcc = "8250";
constexpr const char* kPowerOffIcc = "8252";
constexpr const char* kSendApdu = "8254";
constexpr const char* kGetKsn = "8238";

enum class Kind { apdu, ksn, powerOn, powerOff };

std::string requestIdOf(Kind kind) {
  switch (kind) {
    case Kind::apdu: return kSendApdu;
    case Kind::ksn: return kGetKsn;
    case Kind::powerOn: return kPowerOnIcc;
    case Kind::powerOff: return kPowerOffIcc;
  }
  return "";
}

// How the reader answers the sends of one command (n: the command's own send count, 1 for its first send).
struct Answer {
  platform::Duration after;
  bool markedRepeat = false;  // the reader's own repeat of an answer, marked so in the frame's resend bit
};
struct Answering {
  std::vector<Answer> answers;  // none: silent
};
using Behaviour = std::function<Answering(int n)>;

Behaviour answersEverySendAfter(platform::Duration delay) {
  return [delay](int) { return Answering{{Answer{delay}}}; };
}
Behaviour answersTheResendOnly(platform::Duration delay) {
  return [delay](int n) { return n == 1 ? Answering{} : Answering{{Answer{delay}}}; };
}
// The same answer twice, the second a little after the first and marked as the reader's repeat.
Behaviour answersEverySendTwice(platform::Duration delay, platform::Duration gap) {
  return [delay, gap](int) { return Answering{{Answer{delay}, Answer{delay + gap, true}}}; };
}

// The reader: each send gets a number of its own, carried in the bytes of every answer to it, so a result tells
// which send it was made for. Which command each send belonged to the reader tells from what it was asked: the
// latest command of that kind asked (with those APDU bytes). It answers in the order it heard the sends, as a
// reader does: an answer due earlier than one before it waits for that one.
class OrderedReader {
 public:
  OrderedReader() {
    Bytes init = R::tlvHex("D3", "30353030");
    const Bytes firmware = R::tlvHex("D7", "312E302E30");
    init.insert(init.end(), firmware.begin(), firmware.end());
    responder_.script("50", {halvek_sim::ZazEvezovAction::reply(init)});
    reader.setScript([this](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      const auto request = R::parseFrame(command.frame);
      std::vector<std::pair<Bytes, platform::Duration>> out;
      if (request && !request->isChannelAck && tested(request->commandId)) {
        const int sendNo = static_cast<int>(owners_.size());
        const int owner = ownerFor ? ownerFor(request->commandId, request->data) : -1;
        owners_.push_back(owner);
        const int n = ++sendsOf_[owner];
        const Answering answering = behaviour && owner >= 0 ? behaviour(owner, n) : Answering{{Answer{100ms}}};
        for (const Answer& a : answering.answers) {
          out.emplace_back(answerTo(request->commandId, sendNo, a.markedRepeat), a.after);
        }
      } else {
        for (const Bytes& f : responder_.respondToFrame(command.frame)) out.emplace_back(f, 20ms);
      }
      const platform::TimePoint now = platform::now();
      for (auto& [frame, delay] : out) {
        const platform::TimePoint at = std::max(now + delay, lastOut_ + platform::Duration(10ms));
        lastOut_ = at;
        platform::RunLoop::main().postAfter(at - now, [this, link = command.link, frame = frame] {
          reader.sendRaw(link, frame);
        });
      }
      return std::nullopt;
    });
  }

  // The command an answer numbered `sendNo` was made for; -1 for a number never handed out.
  int ownerOf(int sendNo) const {
    return sendNo >= 0 && sendNo < static_cast<int>(owners_.size()) ? owners_[static_cast<std::size_t>(sendNo)] : -1;
  }
  int sendsOf(int command) const {
    const auto it = sendsOf_.find(command);
    return it == sendsOf_.end() ? 0 : it->second;
  }

  // A current reader: C11 frames on every link.
  halvek_sim::SimHalvekReader reader{halvek_sim::ReaderKind::C11};
  // Which command a request belongs to (-1: none asked), and how the reader answers that command's n-th send.
  std::function<int(const std::string& requestId, const Bytes& data)> ownerFor;
  std::function<Answering(int command, int n)> behaviour;

 private:
  static bool tested(const std::string& id) {
    return id == kSendApdu || id == kGetKsn || id == kPowerOnIcc || id == kPowerOffIcc;
  }
  // The answer to one send, its number in the bytes the result hands on: the R-APDU's first byte, the EMV KSN's
  // last, the ATR's last.
  static Bytes answerTo(const std::string& requestId, int sendNo, bool markedRepeat) {
    const auto no = static_cast<uint8_t>(sendNo);
    Bytes tlv = R::tlvHex("DE", "00");
    auto add = [&tlv](const Bytes& item) { tlv.insert(tlv.end(), item.begin(), item.end()); };
    if (requestId == kSendApdu) {
      add(R::tlv("DF15", Bytes{no, 0x90, 0x00}));
      add(R::tlvHex("DF43", "03"));
    } else if (requestId == kGetKsn) {
      add(R::tlv("DF06", Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, no}));
    } else if (requestId == kPowerOnIcc) {
      add(R::tlv("DF13", Bytes{0x3B, 0x02, no}));
      add(R::tlvHex("DF42", "03"));
    }
    constexpr uint8_t kResendBit = 0x40;  // bit 6 of the channel status byte
    return R::c11Frame(markedRepeat ? kResendBit : 0, 0, 0, R::payload(R::replyIdFor(requestId), tlv));
  }

  halvek_sim::ZazEvezovReaderResponder responder_;
  std::vector<int> owners_;
  std::map<int, int> sendsOf_;
  platform::TimePoint lastOut_{};
};

// What the application heard: each result with the send number its bytes carry (-1: none to carry), each error.
struct Heard {
  Kind kind;
  int sendNo = -1;
  bool isError = false;
  std::string text;
  int asked = -1;  // the last command asked when it was heard
};

class Application final : public drennik::HVDeviceControllerDelegate {
 public:
  bool implements(HVDelegateMethod method) const override {
    static const std::set<HVDelegateMethod> kHeard = {
        HVDelegateMethod::onBTConnected,       HVDelegateMethod::onBTDisconnected,
        HVDelegateMethod::onReturnApduResult,  HVDelegateMethod::onReturnKsn,
        HVDelegateMethod::onReturnPowerOnIccResult, HVDelegateMethod::onReturnPowerOffIccResult,
        HVDelegateMethod::onError};
    return kHeard.count(method) != 0;
  }
  void onBTConnected(const platform::Value&) override { connected = true; }
  void onBTDisconnected() override { connected = false; }
  void onReturnApduResult(bool ok, const std::optional<platform::Dictionary>& data) override {
    std::optional<std::string> apdu;
    if (data) apdu = platform::stringFor(*data, "apdu");
    hear({Kind::apdu, apdu ? firstByte(*apdu) : -1, false, apdu.value_or(ok ? "?" : "failed")});
  }
  void onReturnKsn(const platform::Dictionary& ksn) override {
    const auto emv = platform::stringFor(ksn, "emvKsn");
    hear({Kind::ksn, emv ? lastByte(*emv) : -1, false, emv.value_or("?")});
  }
  void onReturnPowerOnIccResult(bool, const std::string&, const std::string& atr, int) override {
    hear({Kind::powerOn, lastByte(atr), false, atr});
  }
  void onReturnPowerOffIccResult(bool ok) override { hear({Kind::powerOff, -1, false, ok ? "ok" : "no"}); }
  void onError(drennik::HVDeviceErrorType type, const std::string& message) override {
    hear({Kind::apdu, -1, true, std::to_string(static_cast<int>(type)) + " " + message});
  }

  void hear(Heard h) {
    h.asked = asked;
    heard.push_back(std::move(h));
  }

  bool connected = false;
  int asked = -1;
  std::vector<Heard> heard;

 private:
  static int byteAt(const std::string& hex, std::size_t at) {
    const auto bytes = platform::fromHex(hex);
    return bytes && at < bytes->size() ? (*bytes)[at] : -1;
  }
  static int firstByte(const std::string& hex) { return byteAt(hex, 0); }
  static int lastByte(const std::string& hex) { return hex.size() < 2 ? -1 : byteAt(hex.substr(hex.size() - 2), 0); }
};

struct Step {
  Step(Kind kind, std::string apdu, Behaviour behaviour, std::optional<platform::Duration> askAfter = std::nullopt)
      : kind(kind), apdu(std::move(apdu)), behaviour(std::move(behaviour)), askWhileTheLastIsUnderWay(askAfter) {}
  Kind kind;
  std::string apdu;  // Kind::apdu only
  Behaviour behaviour;
  // Asked this long after the last one, before it ended (the SDK refuses it or queues it); unset: once it ended.
  std::optional<platform::Duration> askWhileTheLastIsUnderWay;
};

// Each row on Bluetooth LE and on the accessory link (Bluetooth classic).
class AnswersByOrderFreshRows : public testing::TestWithParam<halvek_sim::ReaderLink> {
 protected:
  void SetUp() override {
    reader_ = std::make_unique<OrderedReader>();
    app_ = std::make_shared<Application>();
    if (GetParam() == halvek_sim::ReaderLink::Ble) {
      auto peripheral = reader_->reader.attachBle(world_.w.radio);
      world_.runFor(600ms);
      facade().setDelegate(app_);
      facade().connectBTv4withUUID(peripheral->identifier().UUIDString(), 12);
    } else {
      reader_->reader.attachAccessory();
      world_.runFor(600ms);
      facade().setDelegate(app_);
      const auto attached = platform::accessory::AccessoryManager::sharedAccessoryManager().connectedAccessories();
      ASSERT_FALSE(attached.empty()) << "the reader's accessory is not attached";
      facade().connectBTv2(attached.front());
    }
    ASSERT_TRUE(world_.runUntil([&] { return app_->connected; }, 30s)) << "the reader never connected";
    world_.runFor(500ms);  // the start-up exchange settles
  }
  void TearDown() override {
    if (GetParam() == halvek_sim::ReaderLink::Ble) {
      facade().disconnectBT();
    } else {
      facade().disconnectBTv2();
    }
    world_.runFor(2s);
    facade().setDelegate(nullptr);
  }
  static drennik::HVDeviceController& facade() { return drennik::HVDeviceController::sharedController(); }

  void ask(const Step& step) {
    switch (step.kind) {
      case Kind::apdu: facade().sendApdu(step.apdu, static_cast<int>(step.apdu.size() / 2)); break;
      case Kind::ksn: facade().getKsn(); break;
      case Kind::powerOn: facade().powerOnIcc(); break;
      case Kind::powerOff: facade().powerOffIcc(); break;
    }
  }

  // Runs the steps one after another (each once the last ended, unless it asks while the last is under way), lets
  // every late answer come, then checks what each command heard.
  void run(const std::vector<Step>& steps) {
    reader_->ownerFor = [this, &steps](const std::string& requestId, const Bytes& data) {
      for (int k = app_->asked; k >= 0; --k) {
        const Step& step = steps[static_cast<std::size_t>(k)];
        if (requestIdOf(step.kind) != requestId) continue;
        if (step.kind == Kind::apdu) {
          const auto apdu = platform::fromHex(step.apdu);
          if (!apdu || std::search(data.begin(), data.end(), apdu->begin(), apdu->end()) == data.end()) continue;
        }
        return k;
      }
      return -1;
    };
    reader_->behaviour = [&steps](int command, int n) { return steps[static_cast<std::size_t>(command)].behaviour(n); };
    std::vector<std::size_t> endsBefore;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const Step& step = steps[k];
      if (step.askWhileTheLastIsUnderWay) {
        world_.runFor(*step.askWhileTheLastIsUnderWay);
      } else if (k > 0) {
        const std::size_t before = endsBefore.back();
        ASSERT_TRUE(world_.runUntil([&] { return app_->heard.size() > before; }, 30s))
            << "command " << k - 1 << " never ended";
      }
      endsBefore.push_back(app_->heard.size());
      app_->asked = static_cast<int>(k);
      ask(step);
    }
    (void)world_.runUntil([&] { return app_->heard.size() >= steps.size(); }, 30s);
    // Every answer still owed arrives, and every resend of the last command runs out.
    world_.runFor(20s);
    reader_->ownerFor = nullptr;
    reader_->behaviour = nullptr;

    std::string all;
    for (const auto& h : app_->heard) {
      all += (h.isError ? "error " : "result ") + h.text + " (send " + std::to_string(h.sendNo) + ", command " +
             std::to_string(reader_->ownerOf(h.sendNo)) + ")\n";
    }
    EXPECT_EQ(app_->heard.size(), steps.size()) << "each command ends once; heard:\n" << all;
    // A result ends a command of its kind that was asked and has not ended yet, and carries an answer to one of
    // that command's own sends; an error ends the last command asked that has not ended.
    std::vector<bool> ended(steps.size(), false);
    for (const Heard& h : app_->heard) {
      if (h.isError) {
        for (int k = h.asked; k >= 0; --k) {
          if (!ended[static_cast<std::size_t>(k)]) {
            ended[static_cast<std::size_t>(k)] = true;
            break;
          }
        }
        continue;
      }
      if (h.sendNo < 0) {
        // No bytes to tell by (power off): the oldest command of its kind still waiting.
        bool found = false;
        for (int k = 0; k <= h.asked && !found; ++k) {
          const auto at = static_cast<std::size_t>(k);
          if (steps[at].kind == h.kind && !ended[at]) ended[at] = found = true;
        }
        EXPECT_TRUE(found) << "a result no command waits for:\n" << all;
        continue;
      }
      const int owner = reader_->ownerOf(h.sendNo);
      const bool waits = owner >= 0 && owner <= h.asked && steps[static_cast<std::size_t>(owner)].kind == h.kind &&
                         !ended[static_cast<std::size_t>(owner)];
      EXPECT_TRUE(waits) << "a result carrying the answer to send " << h.sendNo << " of command " << owner
                         << ", which waits for none:\n" << all;
      if (waits) ended[static_cast<std::size_t>(owner)] = true;
    }
  }

  halvek_e2e::DriverWorld world_;
  std::unique_ptr<OrderedReader> reader_;
  std::shared_ptr<Application> app_;
};

// ISO 7816-4 commands: GET CHALLENGE (fresh bytes each time), SELECT of the payment directory, READ RECORD 2.
const std::string kGetChallenge = "0084000008";
const std::string kSelectPse = "00A404000E315041592E5359532E444446303100";
const std::string kReadRecord2 = "00B2020C00";

// A reader slower than the SDK's wait, answering every send with new bytes: the same command asked three times.
TEST_P(AnswersByOrderFreshRows, SameApduThreeTimesFromASlowReader) {
  const auto slow = answersEverySendAfter(2500ms);
  run({{Kind::apdu, kGetChallenge, slow}, {Kind::apdu, kGetChallenge, slow}, {Kind::apdu, kGetChallenge, slow}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

// Power on answered late with a new ATR for every send, then asked again on purpose.
TEST_P(AnswersByOrderFreshRows, PowerOnTwiceFromASlowReader) {
  const auto slow = answersEverySendAfter(2500ms);
  run({{Kind::powerOn, "", slow}, {Kind::powerOn, "", slow}, {Kind::apdu, kSelectPse, answersEverySendAfter(100ms)}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

// Owed answers of one kind arrive while a command of another kind waits for its own.
TEST_P(AnswersByOrderFreshRows, KsnApduPowerOffEachOwingAnAnswerToTheNext) {
  const auto slow = answersEverySendAfter(2500ms);
  run({{Kind::ksn, "", slow}, {Kind::apdu, kSelectPse, slow}, {Kind::powerOff, "", slow}, {Kind::ksn, "", slow}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

// The reader misses every first send and answers only the resend: one result per command, its own.
TEST_P(AnswersByOrderFreshRows, ReaderAnswersTheResendOnly) {
  const auto resendOnly = answersTheResendOnly(100ms);
  run({{Kind::apdu, kSelectPse, resendOnly}, {Kind::apdu, kReadRecord2, resendOnly}, {Kind::ksn, "", resendOnly}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

// The same late answer twice: the copy is no result for the command asked next.
TEST_P(AnswersByOrderFreshRows, SameLateAnswerTwice) {
  const auto twice = answersEverySendTwice(2500ms, 300ms);
  run({{Kind::apdu, kSelectPse, twice}, {Kind::apdu, kReadRecord2, answersEverySendAfter(100ms)},
       {Kind::powerOn, "", twice}, {Kind::powerOn, "", answersEverySendAfter(100ms)}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

// A second APDU asked while the first waits for its answer: the first still gets its own answer, the second ends
// once (refused).
TEST_P(AnswersByOrderFreshRows, ApduAskedWhileTheLastWaitsForItsAnswer) {
  const auto slow = answersEverySendAfter(2500ms);
  run({{Kind::apdu, kSelectPse, slow}, {Kind::apdu, kReadRecord2, slow, 300ms}, {Kind::ksn, "", slow}});
}

// The same, asked in the same turn of the main queue as the first, before the first went out: the second is
// refused, and the first goes out and ends with its own answer (it was once cancelled unseen, and never ended).
TEST_P(AnswersByOrderFreshRows, ApduAskedBeforeTheLastWentOut) {
  const auto slow = answersEverySendAfter(2500ms);
  run({{Kind::apdu, kSelectPse, slow}, {Kind::apdu, kReadRecord2, slow, 0ms}, {Kind::ksn, "", slow}});
  EXPECT_GE(reader_->sendsOf(0), 1) << "the first APDU never went out";
}

// The answer a resend owed comes after the card was powered off and the next card's session began.
TEST_P(AnswersByOrderFreshRows, LateAnswerAfterTheNextCardSessionStarted) {
  const auto late = answersEverySendAfter(3900ms);
  const auto quick = answersEverySendAfter(100ms);
  run({{Kind::apdu, kReadRecord2, late}, {Kind::powerOff, "", quick}, {Kind::powerOn, "", quick},
       {Kind::apdu, kReadRecord2, late}});
  EXPECT_GE(reader_->sendsOf(0), 2) << "the first command was never sent again";
}

INSTANTIATE_TEST_SUITE_P(Links, AnswersByOrderFreshRows,
                         testing::Values(halvek_sim::ReaderLink::Ble, halvek_sim::ReaderLink::Accessory),
                         [](const testing::TestParamInfo<halvek_sim::ReaderLink>& info) {
                           return std::string(info.param == halvek_sim::ReaderLink::Ble ? "BluetoothLE" : "Accessory");
                         });

}  // namespace
