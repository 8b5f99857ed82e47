// Card reads end to end: the protocol controller over the real channel layer and Bluetooth LE link, against the
// simulated HALVEK reader walking through a check card and a whole start-EMV read, on virtual time.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/emv/ZazEvezovEmvFlowScript.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_MainController;
using halvek_sim::ReaderLink;
using halvek_sim::SimHalvekReader;
using halvek_sim::ZazEvezovEmvFlowScript;
using platform::Bytes;
using platform::Dictionary;
using R = halvek_sim::ZazEvezovReaderResponder;

// The controller is one shared object, so each test works on the same instance; FlowWorld's
// constructor resets it and its destructor detaches it.
ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// Joins both ends of the link for one test. A controller call goes out through the shared channel
// port and the radio to the simulated reader, the flow script picks the reply frames, and what the
// controller reports back lands in the recorder. The script's callback captures this, so an
// instance must stay where it was built.
class FlowWorld {
 public:
  explicit FlowWorld(ZazEvezovEmvFlowScript script) : flow(std::move(script)) {
    reader.attachBle(w.radio);
    channel_test::ChannelWorld::channel().setHVProjectCode(13);
    // Kept in a field because a gtest fatal assertion can't be used in a constructor; each test
    // asserts it first, so a failed connection isn't mistaken for a protocol failure.
    connected = w.scanAndConnect() != nullptr;
    reader.setScript([this](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      // Delays add up, since each frame's wait counts from the frame before it. Waits of 0, 100
      // and 90000 ms send the frames at 0, 100 and 90100 ms, which keeps them in script order.
      platform::Duration delay = 0ms;
      for (const auto& out : flow.respondToFrame(command.frame)) {
        delay += out.after;
        // The frame is copied into the task, because the loop's reference is gone by the time the
        // task runs.
        platform::RunLoop::main().postAfter(delay, [this, frame = out.frame] { reader.sendRaw(ReaderLink::Ble, frame); });
      }
      return std::nullopt;
    });
    // Clears what an earlier test left in the shared controller before it is given the real
    // channel port and this world's recorder.
    ZazEvezov3_MainController::resetForTesting(nullptr);
    zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &recorder);
  }
  // The controller outlives this object. Its delegate, pending callbacks and timers are dropped
  // here, in the destructor body, while the recorder and the link members still exist.
  ~FlowWorld() {
    ctl().setDelegate(nullptr);
    ctl().cancelAllCallbackSelector();
    ctl().stopTimerInAllThread();
  }
  // Waits for the callback `name`; false when it did not come within `limit`.
  bool waitFor(const std::string& name, platform::Duration limit = 10s) {
    // The recorder keeps past events, so a callback that has already come satisfies the wait at
    // once. Waiting twice for the same name therefore doesn't wait for a second one.
    return w.runUntil([&] { return !recorder.named(name).empty(); }, limit);
  }
  // An event without a callback name yields an empty string, so it still shows up as a mismatch in
  // the exact list comparisons.
  std::vector<std::string> callbackNames() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) out.push_back(platform::stringFor(e, "kZazEvezov3_Wrapper_CallbackName").value_or(""));
    return out;
  }
  // Gives the first command the script received with this id, or nullopt if none arrived; later
  // sends of the same id are not looked at.
  std::optional<halvek_sim::ZazEvezovRequest> command(const std::string& id) const {
    for (const auto& r : flow.received()) {
      if (r.commandId == id) return r;
    }
    return std::nullopt;
  }

  // Declared first so that it is destroyed last: the reader is attached to this member's radio.
  channel_test::ChannelWorld w;
  SimHalvekReader reader;
  ZazEvezovEmvFlowScript flow;
  zaz_test::Recorder recorder;
  bool connected = false;
};

// A missing value becomes -1, which none of the tests expect, so it fails the comparison.
int64_t enumOf(const Dictionary& e) { return platform::integerFor(e, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1); }

TEST(ZazEvezovEmvFlowE2E, StartEmvCardReadReachesTheCallbackInOrder) {
  FlowWorld fw(ZazEvezovEmvFlowScript::cardRead());
  ASSERT_TRUE(fw.connected);
  fw.w.onWorker([] {
    ctl().startEmvWithData({{"terminalTime", "231209153000"}, {"checkCardTimeout", 60}, {"checkCardMode", 231},
                            {"transactionType", 107}, {"amount", "12.50"}, {"currencyCode", "840"},
                            {"currencyCharacters", platform::Array{192}}});
  });
  // Each host answer below is given only after the callback that asks for it has arrived.
  ASSERT_TRUE(fw.waitFor("PS_onRequestSelectApplication:"));
  // The amounts went out encoded: type, amount in cents, no cashback, code, exponent, the dollar glyph.
  const auto start = fw.command("8200");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(platform::stringFor(start->tlv, "9C"), "04");
  // 12.50 with two decimal places is 1250, padded with zeros to 12 digits.
  EXPECT_EQ(platform::stringFor(start->tlv, "9F02"), "000000001250");
  EXPECT_EQ(platform::stringFor(start->tlv, "9F03"), "000000000000");
  EXPECT_EQ(platform::stringFor(start->tlv, "5F2A"), "0840");
  EXPECT_EQ(platform::stringFor(start->tlv, "5F36"), "02");
  EXPECT_EQ(platform::stringFor(start->tlv, "DF32"), drennik::ZazEvezov3_Amount::getCurrencyCharacterHexString(192));
  const auto apps = fw.recorder.named("PS_onRequestSelectApplication:").front();
  EXPECT_EQ(platform::Value(*platform::arrayFor(apps, "kZazEvezov3_Wrapper_ArrayData1")),
            platform::Value(platform::Array{"VISA CREDIT", "MASTERCARD"}));

  fw.w.onWorker([] { ctl().selectApplication(1); });
  ASSERT_TRUE(fw.waitFor("PS_onRequestPinEntry:"));
  fw.w.onWorker([] { ctl().sendPinEntryResult("1234"); });
  ASSERT_TRUE(fw.waitFor("PS_onRequestOnlineProcess:"));
  fw.w.onWorker([] { ctl().sendOnlineProcessResult(std::string("8A023030")); });
  ASSERT_TRUE(fw.waitFor("PS_onRequestFinalConfirm:"));
  fw.w.onWorker([] { ctl().sendFinalConfirmResult(true); });
  ASSERT_TRUE(fw.waitFor("PS_onReturnTransactionResult:"));
  // The condition never holds, so this simply lets 2 s pass. The last acknowledgement can reach
  // the reader, and a surplus callback would be recorded before the exact list is compared.
  fw.w.runUntil([] { return false; }, 2s);

  EXPECT_EQ(fw.callbackNames(),
            (std::vector<std::string>{"PS_onWaitingForCard:", "PS_onRequestSelectApplication:",
                                      "PS_onRequestPinEntry:", "PS_onReturnPinEntryResult:",
                                      "PS_onOnlineProcessDataDetected:", "PS_onRequestOnlineProcess:", "PS_onRequestFinalConfirm:",
                                      "PS_onReturnTransactionResult:"}));
  EXPECT_EQ(enumOf(fw.recorder.named("PS_onWaitingForCard:").front()), 231);
  EXPECT_EQ(enumOf(fw.recorder.named("PS_onRequestPinEntry:").front()), 249);
  const auto pin = fw.recorder.named("PS_onReturnPinEntryResult:").front();
  EXPECT_EQ(enumOf(pin), 204);
  EXPECT_EQ(platform::stringFor(pin, "kZazEvezov3_Wrapper_StringData1"), "0123456789ABCDEF");
  // Only the first four characters are compared; the empty fallback makes a missing string fail
  // here instead of being dereferenced.
  EXPECT_EQ(platform::stringFor(fw.recorder.named("PS_onRequestOnlineProcess:").front(),
                                "kZazEvezov3_Wrapper_StringData1")
                .value_or("")
                .substr(0, 4),
            "5A08");
  EXPECT_EQ(enumOf(fw.recorder.named("PS_onReturnTransactionResult:").front()), 87);
  EXPECT_TRUE(fw.recorder.errors().empty());
  // Every reader event was acknowledged: application list, PIN result, online request, confirmation, result.
  for (const char* ack : {"820B", "8211", "8249", "8229", "8227"}) EXPECT_TRUE(fw.command(ack).has_value()) << ack;
  EXPECT_EQ(ctl().getZazEvezovState(), ZazEvezov3_MainController::kState_Idle);
}

TEST(ZazEvezovEmvFlowE2E, CheckCardResultWithCardData) {
  ZazEvezovEmvFlowScript script;
  // The zero filler is written as hex text, two digits a byte, so 2 * 117 characters make 117
  // bytes.
  const std::string packet46 =
      "46104111111111111111000025120F0F0F0F0F0F0F0F0F0F15003B343131313131313131313131313131313D3235313231303130303030"
      "30303F" + std::string(2 * 117, '0') + "01020304050607082010";
  // The reply body is a run of TLV items, one straight after another, starting with DF50.
  Bytes result = R::tlvHex("DF50", "02");
  for (const Bytes& item : {R::tlvHex("DF41", packet46), R::tlvHex("C4", "374245FFFFF1001F"),
                            R::tlvHex("5F20", "444F452F4A414E45")}) {
    result.insert(result.end(), item.begin(), item.end());
  }
  // The card is swiped 20 s into a 30 s card wait.
  script.on("8100", {R::tlvHex("DF0E", "03"), {{"0102", result, 20000ms}}});
  FlowWorld fw(std::move(script));
  ASSERT_TRUE(fw.connected);
  fw.w.onWorker([] {
    const Dictionary input{{"checkCardMode", 231}, {"checkCardTimeout", 30}};
    ctl().checkCard(&input);
  });
  // The 25 s limit has to exceed the card's 20 s delay; the default of 10 s would end the wait
  // before the swipe.
  ASSERT_TRUE(fw.waitFor("PS_onReturnCheckCardResult:", 25s));
  fw.w.runUntil([] { return false; }, 1s);
  EXPECT_EQ(fw.callbackNames(), (std::vector<std::string>{"PS_onWaitingForCard:", "PS_onReturnCheckCardResult:"}));
  const auto card = fw.recorder.named("PS_onReturnCheckCardResult:").front();
  EXPECT_EQ(enumOf(card), 43);
  const Dictionary data = *platform::dictionaryFor(card, "kZazEvezov3_Wrapper_DictData");
  // The five F digits inside C4 come out as X, while the closing F is dropped.
  EXPECT_EQ(platform::stringFor(data, "maskedPAN"), "374245XXXXX1001");  // a 15-digit number and its pad
  EXPECT_EQ(platform::stringFor(data, "cardholderName"), "DOE/JANE");
  EXPECT_EQ(platform::stringFor(data, "formatID"), "46");
  EXPECT_EQ(platform::stringFor(data, "encTrack2"), ";4111111111111111=251210");
  EXPECT_TRUE(fw.command("8103").has_value());
  EXPECT_TRUE(fw.recorder.errors().empty());
}

TEST(ZazEvezovEmvFlowE2E, CardWaitWithoutACheckCardTimeoutLastsTheReadersDefault) {
  // Start EMV without a check-card time-out: the reader waits its default of 120 s for the card; the host must
  // not give up 1.5 s in. An earlier check card's 10 s time-out does not carry over either.
  ZazEvezovEmvFlowScript script;
  script.on("8100", {R::tlvHex("DF0E", "03"), {{"0102", R::tlvHex("DF50", "00"), 100ms}}});
  // The result comes 90 s after the frame before it: within the reader's 120 s, but far beyond
  // both 1.5 s and the earlier 10 s, so a host using either wait would give up first.
  script.on("8200", {R::tlvHex("DE", "00"), {{"0101", R::tlvHex("DF0E", "03")},
                                             {"0226", R::tlvHex("DF2A", "03"), 90000ms}}});
  FlowWorld fw(std::move(script));
  ASSERT_TRUE(fw.connected);
  fw.w.onWorker([] {
    const Dictionary input{{"checkCardTimeout", 10}};
    ctl().checkCard(&input);
  });
  // The check card has to finish first, so that its 10 s time-out is already an old value when the
  // EMV start goes out.
  ASSERT_TRUE(fw.waitFor("PS_onReturnCheckCardResult:"));
  fw.w.onWorker([] { ctl().startEmvWithData({{"amount", "1.00"}, {"transactionType", 107}, {"currencyCode", "840"}}); });
  ASSERT_TRUE(fw.waitFor("PS_onReturnTransactionResult:", 100s));
  // This 90 is the callback's enum value and has nothing to do with the 90 s delay.
  EXPECT_EQ(enumOf(fw.recorder.named("PS_onReturnTransactionResult:").front()), 90);
  EXPECT_TRUE(fw.recorder.errors().empty());
}

TEST(ZazEvezovEmvFlowE2E, AmountRefusedBeforeAnythingIsSent) {
  FlowWorld fw(ZazEvezovEmvFlowScript::cardRead());
  ASSERT_TRUE(fw.connected);
  fw.w.onWorker([] {
    // Three decimal places (048): both separators pass every other check and only the one-separator rule refuses.
    ctl().startEmvWithData({{"transactionType", 107}, {"amount", "1.5,0"}, {"currencyCode", "048"}});
  });
  // Gives a wrongly sent command time to reach the reader; without this pause the check that 8200
  // is absent could pass too early.
  fw.w.runUntil([] { return false; }, 1s);
  // Comparing the whole list also proves that the refusal is reported exactly once.
  EXPECT_EQ(fw.recorder.errors(), std::vector<std::string>{"54: Only accept one '.' or ','"});
  EXPECT_FALSE(fw.command("8200").has_value());
}

}  // namespace
