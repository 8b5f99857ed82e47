// The facade object and its requests over the controller and an in-process channel on virtual time: instances,
// delegate, versions, state and connection mode, and the argument checks of the card and device-service calls
// (what is refused is reported through onError and never reaches the reader).
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;
using drennik::ZazEvezov3_CmdTempData;
using drennik::ZazEvezov3_CommModeController;
using drennik::ZazEvezov3_DeviceCommands;
using drennik::ZazEvezov3_MainController;
using Strings = std::vector<std::string>;

// The controller beneath the facade, which the tests use to set or inspect state without going
// through the facade.
ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }

// The two collecting helpers let pending work finish, return what was recorded and then empty the
// record. Each check therefore covers only what happened since the previous call of the same
// helper, and calling one twice gives an empty list the second time.
class FacadeTest : public FacadeFixture {
 protected:
  // Command identifiers of the frames the reader received since the last call.
  Strings sentCommands() {
    settle();
    Strings ids;
    for (const auto& s : channel->sent()) {
      const auto r = zaz_test::request(s.frame);
      // A frame that can't be parsed is kept as "?", so it still breaks a comparison with an empty
      // or exact list.
      ids.push_back(r ? r->commandId : "?");
    }
    channel->clearSent();
    return ids;
  }
  static std::string id(int cmdEnum) { return drennik::ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmdEnum); }
  Strings errors() {
    settle();
    Strings out;
    for (const auto& c : delegate->calls()) {
      // Searching backwards from position 0 is a prefix test: it matches only calls that begin
      // with onError.
      if (c.rfind("onError(", 0) == 0) out.push_back(c);
    }
    // Clears all recorded callbacks, not only the errors returned, so a test that needs others
    // must read them first.
    delegate->clear();
    return out;
  }
  void setState(int state) { ctl().updateControllerState("test", state); }
  void setInitCompleted(bool done) {
    // The flag is changed through the controller's owner, and the wait makes sure it is set before
    // the test reads the connection mode.
    ctl().runOnOwnerAndWait([done] { ZazEvezov3_CmdTempData::sharedInstance().IsInitCompleted = done; });
  }
};

TEST_F(FacadeTest, InstancesAndVersions) {
  EXPECT_EQ(&HVDeviceController::sharedController(), &facade());
  EXPECT_NE(&HVDeviceController::sharedController2(), &facade());
  EXPECT_EQ(facade().getApiVersion(), "3.6.4");
  EXPECT_EQ(facade().getApiBuildNumber(), "2126.W342");
  // Asked through the second instance here and the first one below, as both must report the same
  // product key.
  EXPECT_EQ(Value(HVDeviceController::sharedController2().getIntegratedApiVersion()), Value(Dictionary{{"HVDevice", "3.6.4"}}));
  EXPECT_EQ(Value(facade().getIntegratedApiBuildNumber()), Value(Dictionary{{"HVDevice", "2126.W342"}}));
  EXPECT_EQ(facade().getCurrentControllerName(), "HVDeviceController");
  platform::ConsoleCapture console;
  HVDeviceController::sharedController2().testMultipleInstance2();
  EXPECT_TRUE(console.contains("This is sharedController2"));
}

TEST_F(FacadeTest, DelegateHeldWeaklyAndClearingItResetsTheController) {
  EXPECT_EQ(facade().delegate(), delegate);
  // Callbacks travel in two steps: the controller's delegate is the facade, and the application's
  // object is known only to the facade.
  EXPECT_EQ(ctl().delegate(), &facade());
  // The same delegate again: no reset (the reader stays known).
  facade().setDelegate(delegate);
  // An unknown product serves as the sign of a reset: it is false here and true once the delegate
  // is cleared below.
  EXPECT_FALSE(ctl().isUnknownProduct());
  // The facade does not keep the application's object alive.
  std::weak_ptr<RecordingDelegate> watch = delegate;
  // Releases the fixture's own reference. If the facade held a strong one, the watch would not
  // expire.
  delegate.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(facade().delegate(), nullptr);
  // Clearing it resets the controller and detaches the facade.
  facade().setDelegate(nullptr);
  EXPECT_TRUE(ctl().isUnknownProduct());
  EXPECT_EQ(ctl().delegate(), nullptr);
}

TEST_F(FacadeTest, StateAndConnectionMode) {
  // Printing has no facade state of its own in this check and comes out as CommLinkUninitialized.
  setState(ZazEvezov3_MainController::kState_Printing);
  EXPECT_EQ(facade().getHVDeviceControllerState(), drennik::HVDeviceControllerState::CommLinkUninitialized);
  setState(ZazEvezov3_MainController::kState_WaitingForResponse);
  EXPECT_EQ(facade().getHVDeviceControllerState(), drennik::HVDeviceControllerState::WaitingForResponse);
  setState(ZazEvezov3_MainController::kState_Idle);
  EXPECT_EQ(facade().getHVDeviceControllerState(), drennik::HVDeviceControllerState::Idle);

  using Mode = drennik::HVDeviceConnectionMode;
  struct Case {
    int commMode;
    bool initDone;
    Mode expected;
  };
  // Audio (1) counts without initialization, while 2 and 3 for Bluetooth and 4 for USB count only
  // with it. Modes 0 and 7 give None even when it is done.
  const std::vector<Case> cases = {{0, true, Mode::None},       {1, false, Mode::Audio},     {2, false, Mode::None},
                                   {2, true, Mode::Bluetooth},  {3, false, Mode::None},      {3, true, Mode::Bluetooth},
                                   {4, false, Mode::None},      {4, true, Mode::USB},        {7, true, Mode::None}};
  for (const Case& c : cases) {
    ZazEvezov3_CommModeController::sharedController().setCommMode("test", c.commMode);
    setInitCompleted(c.initDone);
    EXPECT_EQ(facade().getConnectionMode(), c.expected) << c.commMode << " " << c.initDone;
    EXPECT_EQ(facade().getCurrentCommMode(), c.commMode);
  }
}

TEST_F(FacadeTest, AmountRequestsRefusedByTheFacadeSendNothing) {
  EXPECT_FALSE(facade().setAmount(Dictionary{{"amount", "1.00"}, {"currencyCode", "840"}}));
  EXPECT_EQ(errors(), Strings{"onError(0, Missing transactionType input)"});
  EXPECT_FALSE(facade().setAmount(Dictionary{{"transactionType", 0}, {"currencyCharacters", "USD"}}));
  EXPECT_EQ(errors(), Strings{"onError(0, Invalid currencyCharacters)"});
  // An amount-entry request with an unknown input type is reported and still goes out as a plain amount entry.
  facade().enableInputAmount(Dictionary{{"amountInputType", 7}, {"currencyCode", "840"}});
  EXPECT_EQ(errors(), Strings{"onError(0, Invalid amountInputType)"});
  // This is the first look at the sent frames, so a list with just this one command also proves
  // that the two refused setAmount calls above sent nothing.
  EXPECT_EQ(sentCommands(), Strings{id(ZazEvezov3_DeviceCommands::kCmd_EnableInputAmount)});
  // Unlike the unknown input type, bad characters stop the request completely.
  facade().enableInputAmount(Dictionary{{"currencyCode", "840"}, {"currencyCharacters", Dictionary{{"a", 1}}}});
  EXPECT_EQ(errors(), Strings{"onError(0, Invalid currencyCharacters)"});
  EXPECT_EQ(sentCommands(), Strings{});
}

// Numbers that name no transaction type or time-out are refused with the field's own error, never sent as Goods
// or as a 0000 time-out.
TEST_F(FacadeTest, HostileNumbersAreRefusedWithTheirFieldsOwnError) {
  // Besides NaN, the infinities and an oversized number, this has a fraction, which must not be
  // cut to 1, and the text "0", which is refused although its digit is a valid type.
  const Value types[] = {Value(std::nan("")), Value(HUGE_VAL), Value(-HUGE_VAL), Value(1e300), Value(1.5), Value("0")};
  for (const Value& type : types) {
    SCOPED_TRACE(type.description());
    facade().startEmvWithData(Dictionary{{"transactionType", type}, {"amount", "1.00"}, {"currencyCode", "840"}});
    facade().checkCard(Dictionary{{"transactionType", type}});
    EXPECT_FALSE(facade().setAmount(Dictionary{{"transactionType", type}, {"amount", "1.00"}, {"currencyCode", "840"}}));
    // Three entries, one for each of the calls above; the parentheses choose the vector
    // constructor that takes a count and a value.
    EXPECT_EQ(errors(), Strings(3, "onError(0, Invalid transactionType)"));
    EXPECT_EQ(sentCommands(), Strings{});
  }
  // 9.3e18 is slightly more than a signed 64-bit integer can hold (about 9.22e18). -0.5 would
  // become 0 if cut to a whole number, so the sign has to be checked before any conversion.
  for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 9.3e18, -0.5}) {
    SCOPED_TRACE(seconds);
    facade().enableInputAmount(Dictionary{{"setAmountTimeout", seconds}, {"currencyCode", "840"}});
    const Strings seen = errors();
    // Must hold before the first entry is read.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Invalid setAmountTimeout."), std::string::npos) << seen[0];
    EXPECT_EQ(sentCommands(), Strings{});
  }
  // A whole number, given as a double, is still a type.
  facade().checkCard(Dictionary{{"transactionType", 0.0}});
  EXPECT_EQ(errors(), Strings{});
}

TEST_F(FacadeTest, CardRequestsWithCharactersThatAreNoListSendNothing) {
  // 28 is a valid character inside a list, but a bare number is refused like the text and the
  // dictionary.
  for (const Value& characters : {Value(Dictionary{{"x", 1}}), Value("$"), Value(28)}) {
    facade().startEmvWithData(Dictionary{{"currencyCharacters", characters}, {"amount", "1.00"}});
    facade().checkCard(Dictionary{{"currencyCharacters", characters}});
    EXPECT_EQ(errors(), (Strings{"onError(0, Invalid currencyCharacters)", "onError(0, Invalid currencyCharacters)"}))
        << characters.description();
    EXPECT_EQ(sentCommands(), Strings{}) << characters.description();
  }
  // An out-of-range mode is replaced by a default rather than refused, so one frame still goes
  // out.
  facade().checkCard(Dictionary{{"checkCardMode", 9}});
  EXPECT_EQ(sentCommands().size(), 1u);
}

TEST_F(FacadeTest, DeviceServiceArgumentChecks) {
  facade().displayPrompt(Dictionary{{"option", 3}});
  facade().displayPrompt(Dictionary{{"title", "x"}});
  facade().startNfcDetection(Dictionary{{"vasTerminalMode", 4}});
  facade().setSPoCController(nullptr);
  facade().sendApdu(Dictionary{{"apduLength", 4}});
  // Values outside the accepted range are reported with error 2, a missing option or a null
  // controller with 0. Five calls give four errors: the sendApdu request adds none, and the next
  // check shows that it sends nothing either.
  EXPECT_EQ(errors(), (Strings{"onError(2, Invalid option)", "onError(0, Missing option input)",
                               "onError(2, Invalid vasTerminalMode)", "onError(0, Invalid SPOC controller)"}));
  EXPECT_EQ(sentCommands(), Strings{});

  facade().startNfcDetection(Dictionary{{"vasTerminalMode", 0}, {"nfcOperationMode", 1}});
  EXPECT_EQ(sentCommands(), Strings{id(ZazEvezov3_DeviceCommands::kCmd_StartNfcDetection)});
}

// The name must match including its version ending, so 1.0.1 fails where 1.0.0 passes, and an
// empty dictionary is refused too.
TEST_F(FacadeTest, OverTheAirControllerNameIsChecked) {
  EXPECT_TRUE(HVDeviceController::validateHVDeviceController({{"otaControllerName", "HVDeviceOTAController_1.0.0"}}));
  EXPECT_FALSE(HVDeviceController::validateHVDeviceController({{"otaControllerName", "HVDeviceOTAController_1.0.1"}}));
  EXPECT_FALSE(HVDeviceController::validateHVDeviceController({}));
}

TEST_F(FacadeTest, TlvEncodeAndDecode) {
  // Tags come out in sorted order, 5F2A first although it was given second. The length counts
  // bytes, two hex digits each: "0840" gives 02 and the twelve-digit amount gives 06.
  EXPECT_EQ(facade().encodeTlv({{"9F02", "000000001000"}, {"5F2A", "0840"}}), "5F2A0208409F0206000000001000");
  EXPECT_EQ(facade().encodeTlv({}), "");
  // Three digits make no whole number of bytes, and below, a number instead of text is refused as
  // well. Both give no value, unlike the empty input above, which encodes to an empty string.
  EXPECT_EQ(facade().encodeTlv({{"9F02", "123"}}), std::nullopt);
  EXPECT_EQ(facade().encodeTlv({{"9F02", 12}}), std::nullopt);
  const auto decoded = facade().decodeTlv("9F0206000000001000");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(platform::stringFor(*decoded, "9F02"), "000000001000");
  EXPECT_EQ(facade().decodeTlv("not hex"), std::nullopt);
  // Empty text decodes to an empty dictionary, which callers can tell apart from the missing value
  // that bad hex gives.
  EXPECT_EQ(facade().decodeTlv(""), Dictionary{});
}

TEST_F(FacadeTest, CallLinesKeepSecretsOut) {
  facade().setDebugLogEnabled(true);
  platform::ConsoleCapture console;
  facade().initSession("A1B2C3D4E5F6");
  facade().sendPinEntryResult("1234");
  facade().encryptPin("9876", "4761739001010119");
  // The card number is embedded in longer text here and sits inside a dictionary in the next call,
  // so hiding only whole arguments would not be enough.
  facade().sendOnlineProcessResult(std::string("5A084761739001010119"));
  facade().startEmvWithData(Dictionary{{"pan", "4761739001010119"}, {"transactionType", 0}});
  // The token is shown only by its length, 12. Requiring these lines first keeps the search below
  // from passing just because nothing was logged.
  ASSERT_TRUE(console.contains(" - initSession: - vendorToken: <12 characters>"));
  ASSERT_TRUE(console.contains("\U0001F535" + facade().description() + " - sendPinEntryResult:"));
  // Each line is copied because the header is cut out of it before the search.
  for (std::string line : console.lines()) {
    // The header carries the facade's address, whose digits are no secret.
    if (const size_t at = line.find(facade().description()); at != std::string::npos) {
      line.erase(at, facade().description().size());
    }
    for (const char* secret : {"A1B2C3D4E5F6", "1234", "9876", "4761739001010119"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
