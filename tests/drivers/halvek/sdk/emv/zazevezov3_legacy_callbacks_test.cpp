// Callbacks of the legacy controllers reach the current protocol's result handlers with the wrapper the
// facade expects.
#include <gtest/gtest.h>

#include <functional>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovLinkFakes.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_LegacyCallbacks;
using drennik::ZazEvezov3_MainController;
using platform::Dictionary;
using platform::Value;

// Tests that a call on the legacy callback object arrives at the current delegate as one
// dictionary, the wrapper, holding the handler's name and the arguments under fixed keys. The
// fixture joins the shared controller to a fake channel and a recorder and runs on simulated time.
// Most checks go through raised(), which makes the call, moves the clock and returns the recorded
// wrapper for comparison. The last test leaves the callbacks aside and asks the controller's send
// gate directly, reading refusals from the recorder and from recording hooks. The controller, the
// communication mode and the command data are process-wide, so state set in one test must be put
// back.
constexpr const char* kEnum = "kZazEvezov3_Wrapper_EnumValue1";
constexpr const char* kInt = "kZazEvezov3_Wrapper_IntValue1";
constexpr const char* kBool = "kZazEvezov3_Wrapper_BoolStatus1";
constexpr const char* kString1 = "kZazEvezov3_Wrapper_StringData1";
constexpr const char* kString2 = "kZazEvezov3_Wrapper_StringData2";
constexpr const char* kDict = "kZazEvezov3_Wrapper_DictData";
constexpr const char* kArray = "kZazEvezov3_Wrapper_ArrayData1";
constexpr const char* kName = "kZazEvezov3_Wrapper_CallbackName";

class LegacyCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulation comes first, so the controller is prepared with its clock already in place.
    sim = std::make_unique<platform::sim::Simulation>(5);
    zaz_test::prepareController(&channel, &recorder);
  }
  void TearDown() override {
    // The shared controller outlives this fixture, so the delegate is cleared while the recorder
    // still exists. The simulation goes last because the reset before it still runs under it.
    ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
    ZazEvezov3_MainController::resetForTesting(&channel);
    sim.reset();
  }
  // The one callback the call raised: none before 0.12 s when delayed, exactly one after.
  Dictionary raised(const std::function<void()>& call, bool delayed) {
    // Drops what earlier calls left behind. No time passes between two cases, so a stray event
    // later than 50 ms after one call would be counted against the next.
    recorder.clear();
    call();
    if (delayed) {
      EXPECT_TRUE(recorder.events().empty());
      // A delayed callback must still be absent at 100 ms and present at 150 ms, which brackets a
      // 120 ms delay. An undelayed one gets only the 50 ms below.
      sim->runFor(100ms);
      EXPECT_TRUE(recorder.events().empty());
    }
    sim->runFor(50ms);
    const auto events = recorder.events();
    EXPECT_EQ(events.size(), 1u);
    // The size check above does not stop the test, so an empty list must not reach front(). The
    // empty dictionary returned instead then fails the caller's check of the handler name.
    return events.empty() ? Dictionary{} : events.front();
  }
  // The wrapper without its callback name.
  static Dictionary body(Dictionary w) {
    // The parameter is a copy, so the caller's wrapper keeps its name.
    w.erase(kName);
    return w;
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  zaz_test::LinkChannel channel;
  zaz_test::Recorder recorder;
  ZazEvezov3_LegacyCallbacks cb{ZazEvezov3_MainController::sharedController()};
};

TEST_F(LegacyCallbacksTest, EachCallbackReachesItsHandlerWithItsWrapper) {
  struct Case {
    const char* what;
    // Takes the callback object as an argument, so the table captures nothing and the loop
    // supplies the fixture's cb.
    std::function<void(ZazEvezov3_LegacyCallbacks&)> call;
    std::string handler;
    bool delayed;
    Dictionary wrapper;
  };
  // Wrappers are compared whole, so an unexpected key fails as much as a missing one. An absent
  // KSN shows the difference: the PIN entry result leaves "ksn" out of its dictionary, while the
  // encrypt data result carries it as "". The encrypt results also derive their flag from the
  // data: "ED" gives true, an empty PIN block gives false.
  const Case cases[] = {
      {"ZodEzire waiting for card", [](auto& c) { c.onZodEzire0WaitingForCard(); }, "PS_onWaitingForCard:", false,
       {{kEnum, 231}}},
      {"DadiDar PIN request", [](auto& c) { c.onDadiDar0RequestPinEntry(); }, "PS_onRequestPinEntry:", false,
       {{kEnum, 250}}},
      {"ZodEzire PIN request", [](auto& c) { c.onZodEzire0RequestPinEntry(); }, "PS_onRequestPinEntry:", false, {}},
      {"ZodEzire APDU", [](auto& c) { c.onZodEzire0ReturnApduResult(true, "9000", 2); }, "PS_onReturnApduResult:",
       false, {{kBool, true}, {kString1, "9000"}, {kInt, 2}, {kEnum, 5}}},
      {"DadiDar APDU", [](auto& c) { c.onDadiDar0ReturnApduResult(false, "6A82", 2); }, "PS_onReturnApduResult:",
       false, {{kBool, false}, {kString1, "6A82"}, {kInt, 2}, {kEnum, 5}}},
      {"padded APDU", [](auto& c) { c.onDadiDar0ReturnApduResultWithPkcs7Padding(true, "AA"); },
       "PS_onReturnApduResult:", false, {{kBool, true}, {kString1, "AA"}, {kEnum, 6}}},
      {"ZodEzire final confirm at once", [](auto& c) { c.onZodEzire0RequestFinalConfirm(); },
       "PS_onRequestFinalConfirm:", false, {}},
      {"DadiDar final confirm later", [](auto& c) { c.onDadiDar0RequestFinalConfirm(); }, "PS_onRequestFinalConfirm:",
       true, {}},
      {"DadiDar CAPK location later", [](auto& c) { c.onDadiDar0ReturnCAPKLocation("03"); },
       "PS_onReturnCAPKLocation:", true, {{kString1, "03"}}},
      {"DadiDar select application later",
       [](auto& c) { c.onDadiDar0RequestSelectApplication(platform::Array{Value("VISA")}); },
       "PS_onRequestSelectApplication:", true, {{kArray, platform::Array{Value("VISA")}}}},
      {"DadiDar online process without data", [](auto& c) { c.onDadiDar0RequestOnlineProcess(std::nullopt); },
       "PS_onRequestOnlineProcess:", false, {}},
      {"DadiDar check card without data", [](auto& c) { c.onDadiDar0ReturnCheckCardResult(1, std::nullopt); },
       "PS_onReturnCheckCardResult:", false, {{kEnum, 1}}},
      {"power on", [](auto& c) { c.onZodEzire0ReturnPowerOnIccResult(true, "K", "3B00", 2); },
       "PS_onReturnPowerOnIccResult:", false, {{kBool, true}, {kString1, "K"}, {kString2, "3B00"}, {kInt, 2}}},
      {"DadiDar PIN entry without KSN", [](auto& c) { c.onDadiDar0ReturnPinEntryResult(0, "EPB", std::nullopt); },
       "PS_onReturnPinEntryResult:", false, {{kEnum, 0}, {kString1, "EPB"}, {kDict, Dictionary{{"epb", "EPB"}}}}},
      {"DadiDar encrypt data without KSN", [](auto& c) { c.onDadiDar0ReturnEncryptDataResult("ED", std::nullopt); },
       "PS_onReturnEncryptDataResult:", false,
       {{kString1, "ED"}, {kBool, true}, {kDict, Dictionary{{"encData", "ED"}, {"ksn", ""}}}}},
      {"ZodEzire encrypt PIN", [](auto& c) { c.onZodEzire0ReturnEncryptPinResult("", "K"); },
       "PS_onReturnEncryptPinResult:", false,
       {{kString1, ""}, {kString2, "K"}, {kBool, false}, {kDict, Dictionary{{"epb", ""}, {"ksn", "K"}}}}},
      {"session initialized later", [](auto& c) { c.onDadiDar0SessionInitialized(); }, "PS_onSessionInitialized:",
       true, {}},
      {"battery low", [](auto& c) { c.onDadiDar0BatteryLow(1); }, "PS_onBatteryLow:", false, {{kEnum, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Dictionary w = raised([&] { c.call(cb); }, c.delayed);
    EXPECT_EQ(platform::stringFor(w, kName).value_or(""), c.handler);
    EXPECT_EQ(body(w), c.wrapper);
  }
}

TEST_F(LegacyCallbacksTest, DadiDarCardNumberComesFromTagC4) {
  struct Case {
    const char* tlv;
    const char* number;
    bool present;
  };
  // The length byte counts bytes, two digits each. In the second row 08 takes the 16 digits
  // 476173900101001F, and dropping the final F leaves a 15-digit number. In the fourth, 01 takes
  // 0F and leaves "0".
  const Case cases[] = {
      {"C409476173900101001234F", "", false},                  // truncated item: no C4 read
      {"C408476173900101001F", "476173900101001", true},      // odd digit count padded with F
      {"C4084761739001010012", "4761739001010012", true},     // no pad
      {"C4010F", "0", true},
      {"5A0847617390", "", false},                             // no C4
  };
  // This shared flag selects the handler: set, the card data reply is reported as a card number;
  // cleared, as card data. It is set once and must hold for all five rows.
  drennik::ZazEvezov3_CmdTempData::sharedInstance().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber"] =
      true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tlv);
    const Dictionary w = raised([&] { cb.onDadiDar0ReturnEmvCardDataResult(c.tlv); }, false);
    EXPECT_EQ(platform::stringFor(w, kName).value_or(""), "PS_onReturnEmvCardNumber:");
    // The fallback "?" matches no expected number, so a missing string fails even where "" is
    // expected. The flag below falls back to the opposite of what is expected for the same reason.
    EXPECT_EQ(platform::stringFor(w, kString1).value_or("?"), c.number);
    EXPECT_EQ(platform::boolFor(w, kBool).value_or(!c.present), c.present);
  }
  drennik::ZazEvezov3_CmdTempData::sharedInstance().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber"] =
      false;
  // The data holds a readable C4 item, yet with the flag cleared it must come through unchanged.
  const Dictionary w = raised([&] { cb.onDadiDar0ReturnEmvCardDataResult("C40101"); }, false);
  EXPECT_EQ(platform::stringFor(w, kName).value_or(""), "PS_onReturnEmvCardDataResult:");
  EXPECT_EQ(platform::stringFor(w, kString1).value_or(""), "C40101");
}

TEST_F(LegacyCallbacksTest, AmountAlwaysHasAnEmptyTipsAmountAndItsExponent) {
  const Dictionary w = raised(
      [&] { cb.onDadiDar0ReturnAmount({{"amount", "1.00"}, {"currencyCode", "840"}, {"tipsAmount", "5.00"}}); }, false);
  EXPECT_EQ(platform::stringFor(w, kName).value_or(""), "PS_onReturnAmount:");
  const Dictionary* amount = platform::dictionaryFor(w, kDict);
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(amount, nullptr);
  // The input gave "5.00", so this shows the tip is blanked, not merely defaulted. The exponent 2
  // is not in the input at all; it is added for currency 840.
  EXPECT_EQ(platform::stringFor(*amount, "tipsAmount").value_or("?"), "");
  EXPECT_EQ(platform::integerFor(*amount, "currencyExponent").value_or(-1), 2);
  EXPECT_EQ(platform::stringFor(*amount, "amount").value_or(""), "1.00");
}

TEST_F(LegacyCallbacksTest, ErrorsPassThroughAndSomeCallbacksAreNotTaken) {
  const Dictionary w = raised([&] { cb.onZodEzire0Error(60, "ErrorType_CommError"); }, false);
  EXPECT_EQ(platform::stringFor(w, kName).value_or(""), "PS_onError:");
  EXPECT_EQ(platform::integerFor(w, kEnum).value_or(0), 60);
  for (const char* s : {"onZodEzire0PowerDown", "onDadiDar0ReturnPrintResult:", "onDadiDar0ReturnAmount:currencyCode:"}) {
    // The cast chooses which of the two delegate interfaces is asked.
    EXPECT_FALSE(static_cast<drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate&>(cb).implementsCallback(s)) << s;
  }
  EXPECT_TRUE(static_cast<drennik::ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate&>(cb).implementsCallback(
      "onZodEzire0ReturnKsn:"));
  // The error raised above is still recorded and would spoil the empty check at the end.
  recorder.clear();
  cb.onDadiDar0BTv4Connected();  // the form without argument does nothing
  cb.onZodEzire0ReturnDebugMessage("x");
  // One second is far beyond the 150 ms window used for delayed callbacks, so a late one would be
  // caught too.
  sim->runFor(1s);
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace

namespace {

// Keeps what the controller reports through its bridge hooks. The test holds its own shared
// pointer, so it can read the records while the controller uses them.
class RecordingHooks final : public drennik::ZazEvezov3_BridgeHooks {
 public:
  std::vector<std::pair<int, std::string>> commandErrors;
  int otaStops = 0;
  void reportHVDeviceCommandError(int code, const std::string& message) override {
    commandErrors.emplace_back(code, message);
  }
  void stopOtaImmediately() override { ++otaStops; }
};

// The send gate asks the communication mode first: with no link the command never leaves.
TEST_F(LegacyCallbacksTest, SendGateRefusesWithoutALinkAndWithoutMicrophone) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto& c = ZazEvezov3_MainController::sharedController();
  c.setBridgeHooks(hooks);
  // Mode 0 means no link. The recorder is cleared afterwards so that only the refusal is counted.
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
  recorder.clear();
  EXPECT_FALSE(c.isAllowToSendCommand(1, "sendStartUpCommand", nullptr));
  sim->runFor(1s);
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"59: ErrorType_CommLinkUninitialized"}));
  // One refusal is reported twice with different codes: 59 to the delegate and 8773002 to the
  // hooks. It also stops a running OTA update once.
  EXPECT_EQ(hooks->commandErrors, (std::vector<std::pair<int, std::string>>{{8773002, "CommLinkUninitialized (01)"}}));
  EXPECT_EQ(hooks->otaStops, 1);

  // Mode 1 is the audio link, so the gate gets past the link check and reaches the microphone
  // permission.
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 1);
  channel.microphoneAllowed = false;
  recorder.clear();
  EXPECT_FALSE(c.isAllowToSendCommand(1, "sendStartUpCommand", nullptr));
  // No simulated time has passed since the call, so this error must be raised within it.
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"81: ErrorType_AudioRecordingPermissionDenied"}));
  // The list is not cleared between the two attempts, so this covers both.
  EXPECT_TRUE(channel.sentPayloads.empty());
  // Takes the hooks off the shared controller so that later tests do not report into them.
  c.setBridgeHooks(nullptr);
}

}  // namespace
