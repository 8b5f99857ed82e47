// The facade's dispatcher on virtual time: generic callback wrappers in, delegate calls out on the main queue.
// One case per kind of row (families, special rows, the disconnection gate, settings dictionaries), the delegate
// changing before delivery, ordering, and the debug lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;
using Strings = std::vector<std::string>;

constexpr const char* kEnum = "kZazEvezov3_Wrapper_EnumValue1";
constexpr const char* kFlag = "kZazEvezov3_Wrapper_BoolStatus1";
constexpr const char* kString1 = "kZazEvezov3_Wrapper_StringData1";
constexpr const char* kString2 = "kZazEvezov3_Wrapper_StringData2";
constexpr const char* kInt1 = "kZazEvezov3_Wrapper_IntValue1";
constexpr const char* kDict = "kZazEvezov3_Wrapper_DictData";
constexpr const char* kArray1 = "kZazEvezov3_Wrapper_ArrayData1";
constexpr const char* kArray2 = "kZazEvezov3_Wrapper_ArrayData2";
constexpr const char* kObject = "kZazEvezov3_Wrapper_NSObject";

class DispatcherTest : public FacadeFixture {
 protected:
  Strings deliver(const Dictionary& w) {
    delegate->clear();
    facade().onZazEvezovGenericCallback(w);
    settle();
    return delegate->calls();
  }
};

TEST_F(DispatcherTest, FamilyRows) {
  struct Case {
    Dictionary wrapper;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {wrapper("PS_onRequestFinalConfirm:"), {"onRequestFinalConfirm()"}},
      {wrapper("PS_onAudioPlugged:callFrom:"), {"onAudioDevicePlugged()"}},
      {wrapper("PS_onBTv4ScanTimeout:"), {"onBTScanTimeout()"}},
      {wrapper("PS_onBTv4ConnectTimeout:"), {"onBTConnectTimeout()"}},
      {wrapper("PS_onPrintDataCancelled:"), {"onPrintDataCancelled()"}},
      {wrapper("PS_onReturnDeviceHere:", {{kFlag, true}}), {"onDeviceHere(YES)"}},
      {wrapper("PS_onReturnDeviceHere:"), {"onDeviceHere(NO)"}},
      {wrapper("PS_onReturnIntegrityCheckResult:", {{kFlag, 1}}), {"onReturnIntegrityCheckResult(YES)"}},
      {wrapper("PS_onRequestOnlineProcess:", {{kString1, "9F2701 80"}}), {"onRequestOnlineProcess(9F2701 80)"}},
      {wrapper("PS_onReturnBatchData:"), {"onReturnBatchData()"}},
      {wrapper("PS_onReturnDeviceInfo:", {{kDict, Dictionary{{"firmwareVersion", "1.2"}}}}),
       {"onReturnDeviceInfo({\"firmwareVersion\":\"1.2\"})"}},
      {wrapper("PS_onReturnKsn:"), {"onReturnKsn({})"}},
      {wrapper("PS_onReturnCAPKList:", {{kArray1, Array{"A0"}}}), {"onReturnCAPKList([\"A0\"])"}},
      {wrapper("PS_onReturnTransactionResult:", {{kEnum, 118}}), {"onReturnTransactionResult(1)"}},
      {wrapper("PS_onReturnTransactionResult:"), {"onReturnTransactionResult(-1)"}},
      {wrapper("PS_onRequestDisplayText:", {{kEnum, 124}}), {"onRequestDisplayText(15)"}},
      {wrapper("PS_onReturnEmvCardNumber:", {{kFlag, true}, {kString1, "476173******0119"}}),
       {"onReturnEmvCardNumber(YES, 476173******0119)"}},
      {wrapper("PS_onReturnEncryptPinResult:", {{kFlag, true}, {kDict, Dictionary{{"ksn", "FF01"}}}}),
       {"onReturnEncryptPinResult(YES, {\"ksn\":\"FF01\"})"}},
      {wrapper("PS_onSessionError:", {{kEnum, 252}, {kString1, "bad token"}}), {"onSessionError(1, bad token)"}},
      {wrapper("PS_onReturnCheckCardResult:", {{kEnum, 166}, {kDict, Dictionary{{"maskedPAN", "4761XX0119"}}}}),
       {"onReturnCheckCardResult(2, {\"maskedPAN\":\"4761XX0119\"})"}},
      {wrapper("PS_onReturnAccountSelectionResult:", {{kEnum, 1}, {kInt1, 3}}), {"onReturnAccountSelectionResult(1, 3)"}},
      {wrapper("PS_onReturnPowerOnIccResult:", {{kFlag, true}, {kString1, "FF"}, {kString2, "3B"}, {kInt1, 1}}),
       {"onReturnPowerOnIccResult(YES, FF, 3B, 1)"}},
      {wrapper("PS_onRequestPrintData:", {{kInt1, 2}, {kFlag, true}}), {"onRequestPrintData(2, YES)"}},
      {wrapper("PS_onRequestSelectApplication:"), {"onRequestSelectApplication([])"}},
      {wrapper("PS_onReturnEchoResult:", {{kString1, "ABCD"}}), {"onReturnEchoResult(\"ABCD\")"}},
      // Arguments passed as received stay absent when the reader gave none.
      {wrapper("PS_onReturnApduResult:", {{kFlag, true}}), {"onReturnApduResult(YES, nil)"}},
      {wrapper("PS_onReturnControlLEDResult:"), {"onReturnControlLEDResult(NO, nil)"}},
      // Several calls from one event, in order.
      {wrapper("PS_onRequestPinEntry:", {{kEnum, 250}}), {"onRequestPinEntry()", "onRequestPinEntry(1)"}},
      {wrapper("PS_onReturnPinEntryResult:", {{kEnum, 0}, {kString1, "EPB"}, {kString2, "KSN"}}),
       {"onReturnPinEntryResult(0, {})", "onReturnPinEntryResult(0, EPB, KSN)"}},
      {wrapper("PS_onReturnInjectSessionKeyResult:", {{kFlag, false}}),
       {"onReturnInjectSessionKeyResult(NO)", "onReturnInjectSessionKeyResult(NO, Failed)",
        "onReturnInjectSessionKeyResult(NO, {})"}},
      {wrapper("PS_onReturnAmount:", {{kString1, "10.00"}, {kString2, "840"}, {kDict, Dictionary{{"tip", "1"}}}}),
       {"onReturnAmount(10.00, 840)", "onReturnAmount({\"tip\":\"1\"})"}},
      // Names no row takes, and names that reduce to nothing.
      {wrapper("PS_onRequestClearDisplayText:"), {}},
      {wrapper("PS_onReturnChannelStatus:", {{kInt1, 3}}), {}},
      {wrapper("PS_:"), {}},
      {Dictionary{{kString1, "no name"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver(c.wrapper), c.expected) << Value(c.wrapper).description();
}

TEST_F(DispatcherTest, ErrorsAreRewrittenAndSecurePinErrorsRouted) {
  EXPECT_EQ(deliver(wrapper("PS_onError:", {{kEnum, 60},
                                           {kString1, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse"}})),
            Strings{"onError(8, ErrorType_CommError - DeviceNoResponse)"});
  EXPECT_EQ(deliver(wrapper("PS_onError:", {{kEnum, 51}, {kString1, "ZazEvezov3 said ZazEvezov"}})),
            Strings{"onError(0, HVDevice3 said HVDevice)"});
  // The library's busy code is the reader's busy error; its own codes are secure-PIN errors.
  EXPECT_EQ(deliver(wrapper("PS_onSPoCError:", {{kEnum, 9771000}, {kString1, "busy"}})),
            Strings{"onError(10, Device Busy. (SPoC))"});
  EXPECT_EQ(deliver(wrapper("PS_onSPoCError:", {{kEnum, 9771002}, {kString1, "not SCRP"}})),
            Strings{"onSPoCError(1, not SCRP)"});
  EXPECT_EQ(deliver(wrapper("PS_onSPoCError:", {{kEnum, 42}})), Strings{"onSPoCError(0, )"});
}

TEST_F(DispatcherTest, WaitingForCardDefaultsToSwipeOrInsertAndUnknownModesReadAsSwipe) {
  EXPECT_EQ(deliver(wrapper("PS_onWaitingForCard:")), Strings{"onWaitingForCard(3)"});
  platform::ConsoleCapture console;
  EXPECT_EQ(deliver(wrapper("PS_onWaitingForCard:", {{kEnum, 238}})), Strings{"onWaitingForCard(0)"});
  EXPECT_TRUE(console.contains("ERROR - API Enum Mapping Error HVDevice (238) onWaitingForCard"));
}

TEST_F(DispatcherTest, SettingsDictionariesConvertTheirEnumeratedValues) {
  // A read AID result converts its numbers only; tag values stay text.
  EXPECT_EQ(deliver(wrapper("PS_onReturnReadAIDResult:", {{kFlag, true},
                                                         {kDict, Dictionary{{"9F06", "A0000000031010"},
                                                                            {"status", 118},
                                                                            {kEnum, 5}}}})),
            Strings{"onReturnReadAIDResult({\"9F06\":\"A0000000031010\",\"status\":1})"});
  // A failed Wi-Fi read converts every value; a successful one passes them through.
  EXPECT_EQ(deliver(wrapper("PS_onReturnReadWiFiSettingsResult:",
                            {{kDict, Dictionary{{"ssid", 252}, {"password", 118}, {kEnum, 5}}}})),
            Strings{"onReturnReadWiFiSettingsResult(NO, {\"password\":1,\"ssid\":1})"});
  EXPECT_EQ(deliver(wrapper("PS_onReturnReadWiFiSettingsResult:",
                            {{kFlag, true}, {kDict, Dictionary{{"ssid", "shop"}, {kEnum, 5}}}})),
            Strings{"onReturnReadWiFiSettingsResult(YES, {\"ssid\":\"shop\"})"});
}

// An enumerated value is read as an int; a number no 64-bit integer can hold reads like a missing one (4, which
// maps to nothing), whether it is the event's own value or one in a settings dictionary.
TEST_F(DispatcherTest, NumbersBeyondAnyIntegerReadAsUnmapped) {
  const double huge[] = {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")};
  for (const double v : huge) {
    SCOPED_TRACE(v);
    platform::ConsoleCapture console;
    EXPECT_EQ(deliver(wrapper("PS_onReturnTransactionResult:", {{kEnum, v}})), Strings{"onReturnTransactionResult(0)"});
    EXPECT_TRUE(console.contains("ERROR - API Enum Mapping Error HVDevice (4) onReturnTransactionResult"));
    EXPECT_EQ(deliver(wrapper("PS_onReturnReadAIDResult:", {{kFlag, true}, {kDict, Dictionary{{"status", v}}}})),
              Strings{"onReturnReadAIDResult({\"status\":0})"});
  }
  // A whole number given as a double still converts.
  EXPECT_EQ(deliver(wrapper("PS_onReturnTransactionResult:", {{kEnum, 118.0}})), Strings{"onReturnTransactionResult(1)"});
}

TEST_F(DispatcherTest, OneDisconnectionPerConnection) {
  auto& links = drennik::ZazEvezov3_ConnectionManagement::shared();
  EXPECT_EQ(deliver(wrapper("PS_onBTConnected:callFrom:", {{kObject, "reader"}})), Strings{"onBTConnected(\"reader\")"});
  EXPECT_TRUE(links.getIsAllowToTriggerOnBTDisconnected());
  EXPECT_EQ(deliver(wrapper("PS_onBTDisconnected:isReset:callFrom:")), Strings{"onBTDisconnected()"});
  EXPECT_EQ(deliver(wrapper("PS_onBTv4Disconnected:")), Strings{});
  // A Bluetooth LE connection report does not re-arm the gate; the combined one does.
  EXPECT_EQ(deliver(wrapper("PS_onBTv4Connected:", {{kObject, "reader"}})), Strings{"onBTConnected(\"reader\")"});
  EXPECT_EQ(deliver(wrapper("PS_onBTDisconnected:")), Strings{});
  EXPECT_EQ(deliver(wrapper("PS_onBTConnected:")), Strings{"onBTConnected(null)"});
  EXPECT_EQ(deliver(wrapper("PS_onBTv2Disconnected:")), Strings{"onBTDisconnected()"});
  // A connection request of the application re-arms it too.
  facade().connectBTv4withUUID("00000000-0000-0000-0000-000000000000", 1);
  EXPECT_TRUE(links.getIsAllowToTriggerOnBTDisconnected());
}

// A disconnection passes the gate on the thread that raises it and reaches the delegate on the main queue. A
// connection asked for in between (the main queue ran a scan result first, and the application connected the reader
// it named) makes that report an earlier connection's: it must not reach the delegate as the new link's loss.
TEST_F(DispatcherTest, ADisconnectionOvertakenByANewConnectionIsNotDelivered) {
  auto& links = drennik::ZazEvezov3_ConnectionManagement::shared();
  const std::string uuid = "00000000-0000-0000-0000-000000000000";
  const auto stamped = [&] {
    return wrapper("PS_onBTDisconnected:isReset:callFrom:",
                   {{drennik::ZazEvezov3_ConnectionManagement::kWrapper_ConnectionCount, links.connectionCount()}});
  };
  struct Case {
    const char* between;
    std::function<void()> call;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"a connect", [&] { facade().connectBTv4withUUID(uuid, 1); }, false},
      {"a combined connect", [&] { facade().connectBTWithUUID(uuid); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    facade().connectBTv4withUUID(uuid, 1);  // a connection under way, its gate open
    settle();
    delegate->clear();
    facade().onZazEvezovGenericCallback(stamped());
    c.call();
    settle();
    // (The connect's own answer, a reader not found, is no disconnection.)
    const Strings calls = delegate->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onBTDisconnected()"), c.delivered ? 1 : 0);
    // Its gate stays open: the connection asked for last still reports its own disconnection.
    if (!c.delivered) {
      EXPECT_EQ(deliver(stamped()), Strings{"onBTDisconnected()"});
    }
  }
}

TEST_F(DispatcherTest, ScanResultsWithSignalStrengthGoOnlyToTheirOwnMethod) {
  const Dictionary withRssi = wrapper("PS_onBTDeviceListRefresh:", {{kArray1, Array{"r1"}}, {kArray2, Array{-40}}});
  EXPECT_EQ(deliver(withRssi), Strings{"onBTReturnScanResults([\"r1\"], [-40])"});
  delegate->only = {M::onBTReturnScanResults};
  EXPECT_EQ(deliver(withRssi), Strings{});
  EXPECT_EQ(deliver(wrapper("PS_onBTDeviceListRefresh:", {{kArray1, Array{"r1"}}})),
            Strings{"onBTReturnScanResults([\"r1\"])"});
  // A list refresh without a list is an empty list.
  EXPECT_EQ(deliver(wrapper("PS_onBTv4DeviceListRefresh:")), Strings{"onBTReturnScanResults([])"});
}

TEST_F(DispatcherTest, OnlyImplementedMethodsAreCalled) {
  delegate->only = {M::onReturnAmount};
  EXPECT_EQ(deliver(wrapper("PS_onReturnAmount:", {{kString1, "1"}})), Strings{"onReturnAmount(nil)"});
  delegate->only = {M::onReturnPinEntryResult_epb_ksn};
  EXPECT_EQ(deliver(wrapper("PS_onReturnPinEntryResult:", {{kEnum, 1}})), Strings{"onReturnPinEntryResult(1, , )"});
}

TEST_F(DispatcherTest, ServerConnectivityIsAnsweredAtOnceOnTheCallingThread) {
  facade().setDebugLogEnabled(true);
  platform::ConsoleCapture console;
  delegate->only = {M::onBTScanStopped};  // implements nothing the answer needs
  facade().onZazEvezovGenericCallback(wrapper("PS_onRequestCheckServerConnectivity:"));
  EXPECT_TRUE(console.contains("sendServerConnectivity: - isConnected: YES"));
  // Without a delegate nothing is answered.
  facade().setDelegate(nullptr);
  console.clear();
  facade().onZazEvezovGenericCallback(wrapper("PS_onRequestCheckServerConnectivity:"));
  EXPECT_FALSE(console.contains("sendServerConnectivity:"));
}

TEST_F(DispatcherTest, TheDelegateIsReadWhenTheCallRuns) {
  const Dictionary confirm = wrapper("PS_onRequestFinalConfirm:");
  // Replaced: the new delegate receives the call.
  facade().onZazEvezovGenericCallback(confirm);
  auto replacement = std::make_shared<RecordingDelegate>();
  facade().setDelegate(replacement);
  settle();
  EXPECT_EQ(delegate->calls(), Strings{});
  EXPECT_EQ(replacement->calls(), Strings{"onRequestFinalConfirm()"});
  // Gone: the facade holds it weakly, so nothing is delivered and nothing breaks.
  facade().onZazEvezovGenericCallback(confirm);
  replacement.reset();
  settle();
  // Cleared: nothing.
  facade().setDelegate(delegate);
  facade().onZazEvezovGenericCallback(confirm);
  facade().setDelegate(nullptr);
  settle();
  EXPECT_EQ(delegate->calls(), Strings{});
}

TEST_F(DispatcherTest, EventsRaisedOnTheControllersThreadArriveOnTheMainQueueInOrder) {
  channel->addToThread("sendAndDecodeThread", [] {
    for (int i = 0; i < 5; ++i) {
      facade().onZazEvezovGenericCallback(wrapper("PS_onRequestPrintData:", {{kInt1, i}}));
      facade().onZazEvezovGenericCallback(wrapper("PS_onReturnAmount:", {{kString1, std::to_string(i)}}));
    }
  });
  settle();
  Strings expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("onRequestPrintData(" + std::to_string(i) + ", NO)");
    expected.push_back("onReturnAmount(" + std::to_string(i) + ", )");
    expected.push_back("onReturnAmount(nil)");
  }
  EXPECT_EQ(delegate->calls(), expected);
}

TEST_F(DispatcherTest, DebugLinesNeverShowClearCardData) {
  facade().setDebugLogEnabled(true);
  platform::ConsoleCapture console;
  // PAN 5A and track 2 equivalent 57 inside a 70 template, and a cardholder name.
  const std::string tlv = "7014" "5A084761739001010119" "5708476173900101011D";
  deliver(wrapper("PS_onRequestOnlineProcess:", {{kString1, tlv}}));
  deliver(wrapper("PS_onReturnCheckCardResult:",
                  {{kEnum, 168}, {kDict, Dictionary{{"5A", "4761739001010119"}, {"cardholderName", "A CARDHOLDER"},
                                                    {"maskedPAN", "476173XXXXXX0119"}}}}));
  deliver(wrapper("PS_onReturnEmvCardNumber:", {{kFlag, true}, {kString1, "4761739001010119"}}));
  deliver(wrapper("PS_onReturnDeviceInfo:", {{kDict, Dictionary{{"track2", "4761739001010119=2512"}}}}));
  ASSERT_TRUE(console.contains("onRequestOnlineProcess - tlv: 70145A08****************5708****************"));
  ASSERT_TRUE(console.contains("476173XXXXXX0119"));
  ASSERT_TRUE(console.contains("onReturnEmvCardNumber - isSuccess: 1, cardNumber: <redacted>"));
  for (const std::string& line : console.lines()) {
    EXPECT_EQ(line.find("4761739001010119"), std::string::npos) << line;
    EXPECT_EQ(line.find("A CARDHOLDER"), std::string::npos) << line;
  }
}

TEST_F(DispatcherTest, DebugLinesNameTheCallback) {
  facade().setDebugLogEnabled(true);
  platform::ConsoleCapture console;
  deliver(wrapper("PS_onBTv4ScanTimeout:"));
  deliver(wrapper("PS_onReturnChannelStatus:", {{kInt1, 7}}));
  deliver(wrapper("PS_onAudioPlugged:"));
  deliver(wrapper("PS_onReturnTransactionResult:", {{kEnum, 117}}));
  const std::string self = facade().description();
  EXPECT_TRUE(console.contains("\U0001F534" + self + " - onBTScanTimeout"));
  EXPECT_TRUE(console.contains("\U0001F534" + self + " - HALVEK Log - Status: 7"));
  EXPECT_TRUE(console.contains("\U0001F534" + self + " - onAudioDevicePlugged"));
  EXPECT_TRUE(console.contains(" - onReturnTransactionResult - transactionResult: Approved"));
}

TEST(CallbackNames, PrefixAndArgumentsRemoved) {
  EXPECT_EQ(HVDeviceController::removeCallbackNamePrefix("PS_onReturnDeviceInfo:"), "onReturnDeviceInfo");
  EXPECT_EQ(HVDeviceController::removeCallbackNamePrefix("PS_onBTConnected:callFrom:"), "onBTConnected");
  EXPECT_EQ(HVDeviceController::removeCallbackNamePrefix("onPS_Power"), "onPower");
  EXPECT_EQ(HVDeviceController::removeCallbackNamePrefix(":x"), "");
  EXPECT_EQ(HVDeviceController::removeCallbackNamePrefix(""), "");
  EXPECT_EQ(HVDeviceController::getHVDeviceEnumWithKeyName(kEnum, wrapper("x"), "x"), -1);
  EXPECT_EQ(HVDeviceController::getHVDeviceEnumWithKeyName(kEnum, wrapper("x", {{kEnum, 118}}), "x"), 1);
}

}  // namespace
