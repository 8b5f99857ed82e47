// The secure-PIN-on-glass bridge on its own: a scripted library on one side, a recording delegate in place of the
// main controller on the other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCommController.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovSpocFakes.h"

namespace {

using drennik::ZazEvezov3_SpocCommController;
using platform::Dictionary;
using platform::ExchangeDictionary;
using platform::Value;
using zaz_test::FakeSpocLibrary;
namespace spoc = drennik::zaz3::spoc;

// Tests the bridge between a scripted library and this delegate, which writes down what the bridge
// asks for. Commands ask the bridge for permission, and the library's verdict lets them pass,
// refuses them or parks one in the cache; a later allowing verdict makes the bridge ask the
// delegate to take the parked command and run it again. Requests from the library go the other
// way, through one exchange entry that turns them into delegate calls or a reply. The bridge is a
// shared instance, so each test resets it and installs its own delegate and library.
class RecordingDelegate final : public drennik::ZazEvezov3_SpocCommControllerDelegate {
 public:
  void HVSpoc_onReturnNormalError(int type, const std::string& message) override {
    note(std::to_string(type) + ": " + message);
  }
  void HVSpoc_onSPoCError(int code, const std::string& message) override {
    note("spoc " + std::to_string(code) + ": " + message);
  }
  void HVSpoc_onSPoCRequestSetupSecureSession() override { note("setupSecureSession"); }
  void HVSpoc_onSPoCAttestationInProgress() override { note("attestationInProgress"); }
  void HVSpoc_onSPoCReturnSecureProvisioningCompleted() override { note("provisioningCompleted"); }
  void HVSpoc_onRandomAttestationStarted() override { note("randomAttestationStarted"); }
  void HVSpoc_onRandomAttestationCompleted() override { note("randomAttestationCompleted"); }
  void HVSpoc_onRequestTerminateTransaction() override { note("terminate"); }
  void HVSpoc_onRequestResumeCachedCommand() override {
    note("resume");
    // Calls back into the bridge from inside the bridge's own callback, as a real resume must.
    // Taking the command empties the cache and moves the status to resuming, so both have changed
    // by the time the exchange call returns.
    if (resumeTakes) resumed.push_back(bridge().takeCachedCommandForResume());
  }
  void HVSpoc_onRequestResetCachedCommand() override { note("resetCache"); }
  void HVSpoc_onRequestGetDeviceInfo(const std::string& dol) override { note("deviceInfo " + dol); }
  void HVSpoc_onRequestSendHeartbeatCommand() override { note("heartbeat"); }
  void HVSpoc_onRequestPinEntryAction_Enter(const Dictionary& d) override { pinResults.emplace_back("enter", d); }
  void HVSpoc_onRequestPinEntryAction_Bypass(const Dictionary& d) override { pinResults.emplace_back("bypass", d); }
  void HVSpoc_onRequestPinEntryAction_Cancel() override { note("pinCancel"); }
  void HVSpoc_onRequestSendSpocCommand(const ExchangeDictionary& d) override { commands.emplace_back("spoc", d); }
  void HVSpoc_onRequestSendOTACommand(const ExchangeDictionary& d) override { commands.emplace_back("ota", d); }
  void HVSpoc_onRequestResetHVDeviceState() override { note("resetState"); }

  static ZazEvezov3_SpocCommController& bridge() { return ZazEvezov3_SpocCommController::sharedController(); }
  void note(const std::string& n) {
    // In the two-thread test the decoder notes busy refusals while the library's thread notes
    // resumes, so this list needs the lock.
    platform::MutexLock g(m);
    notes.push_back(n);
  }
  std::vector<std::string> takeNotes() {
    platform::MutexLock g(m);
    // Emptying the list on reading means that each check sees just the notes made since the
    // previous one, in order.
    return std::exchange(notes, {});
  }

  platform::Mutex m;
  std::vector<std::string> notes;
  bool resumeTakes = true;
  std::vector<std::optional<drennik::ZazEvezov3_CmdObject>> resumed;
  std::vector<std::pair<std::string, Dictionary>> pinResults;
  std::vector<std::pair<std::string, ExchangeDictionary>> commands;
};

Value envelope(int64_t type, ExchangeDictionary data = {}) {
  // The data entry is present even when empty; tests that need it missing build the dictionary by
  // hand.
  return ExchangeDictionary{{spoc::kType, type}, {spoc::kData, std::move(data)}};
}

class SpocBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge().resetForTesting();
    bridge().setDelegate(&delegate);
  }
  void TearDown() override {
    bridge().resetForTesting();
    // The delegate is a member of this fixture and dies with it, while the bridge lives on, so the
    // main controller's side is installed again after the reset.
    drennik::ZazEvezov3_MainController_Spoc::installOn(drennik::ZazEvezov3_MainController::sharedController());
  }
  static ZazEvezov3_SpocCommController& bridge() { return ZazEvezov3_SpocCommController::sharedController(); }
  std::shared_ptr<FakeSpocLibrary> setLibrary() {
    auto library = std::make_shared<FakeSpocLibrary>();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(bridge().setSpocLibrary(library, Value("facade")));
    // Drops the setup request recorded during the handshake, so a test counts its own requests
    // from zero.
    library->clear();
    return library;
  }
  // The 3 and the 1 come back as the replies to the communication mode and controller state
  // requests below.
  ExchangeDictionary fromLibrary(Value request) { return bridge().genericDataExchange_SPoC(request, 3, 1); }
  void setFlow(bool on) {
    fromLibrary(envelope(spoc::kIn_SetStatusFlag, {{spoc::kKey_StatusFlag, spoc::kFlag_SpocTransactionFlow},
                                                   {spoc::kKey_StatusFlagValue, on}}));
  }
  bool permit(int cmdEnum, const std::string& name = "checkCardWithData_Internal:", const Dictionary* input = nullptr,
              drennik::ZazEvezov3_PendingDeviceInfo pending = {}) {
    return bridge().getSPoCExecPermission(cmdEnum, name, input, pending);
  }

  RecordingDelegate delegate;
};

// ---------------------------------------------------------------------------------------------------------------
// Handshake and the application's requests

TEST_F(SpocBridgeTest, HandshakeStoresOnlyALibraryThatAnswersItsVersion) {
  auto kept = std::make_shared<FakeSpocLibrary>();
  ASSERT_TRUE(bridge().setSpocLibrary(kept, Value("facade")));
  const auto setup = kept->ofType(spoc::kOut_Request);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(platform::integerFor(setup[0], spoc::kKey_RequestCode), spoc::kRequest_Setup);
  EXPECT_EQ(platform::integerFor(setup[0], spoc::kHandshakeOut), 2126);
  EXPECT_EQ(kept->offeredLibrary(), kept);
  EXPECT_EQ(platform::stringFor(setup[0], spoc::kKey_Facade), "facade");
  EXPECT_TRUE(bridge().isSetSpocLibrary());
  EXPECT_TRUE(delegate.takeNotes().empty());

  // The answer has to be a dictionary holding the expected number as a number: 1027 fails, and so
  // does "1026" as text, inside a dictionary or bare.
  const std::vector<Value> badAnswers = {ExchangeDictionary{}, ExchangeDictionary{{spoc::kHandshakeIn, 1027}},
                                         ExchangeDictionary{{spoc::kHandshakeIn, "1026"}}, Value("1026"), Value()};
  for (const Value& answer : badAnswers) {
    auto other = std::make_shared<FakeSpocLibrary>();
    other->setupAnswer = answer;
    EXPECT_FALSE(bridge().setSpocLibrary(other, Value())) << answer.description();
    EXPECT_EQ(delegate.takeNotes(), std::vector<std::string>{"51: HVDevice and SPoC SDK version not matched."});
    // A failed handshake must not displace the library already in use; the candidate is dropped
    // and the old one goes on serving.
    EXPECT_EQ(bridge().spocLibrary(), kept);
  }
  EXPECT_FALSE(bridge().setSpocLibrary(nullptr, Value()));
  EXPECT_EQ(delegate.takeNotes(), std::vector<std::string>{"51: Invalid SPOC controller"});
  EXPECT_EQ(bridge().spocLibrary(), kept);
}

TEST_F(SpocBridgeTest, ApplicationRequestsNeedALibrary) {
  bridge().startSecureProvisioning({{"a", 1}});
  bridge().setSPoCPinPadData({{"a", 1}});
  bridge().appDecommission();
  // The number in brackets tells which call failed, as the code 62 is the same for all three.
  EXPECT_EQ(delegate.takeNotes(), (std::vector<std::string>{"62: setSPoCController error (01).",
                                                            "62: setSPoCController error (02).",
                                                            "62: setSPoCController error (03)."}));
  auto library = setLibrary();
  // The caller's own request code 1 is overwritten, so application data can't turn this into
  // another kind of request. The other entries travel beside the code.
  bridge().setSPoCPinPadData({{spoc::kKey_RequestCode, 1}, {"layout", "x"}});
  // Provisioning data is nested under its own key instead of being merged, so its entries can't
  // collide with the request code.
  bridge().startSecureProvisioning({{"token", "t"}});
  bridge().appDecommission();
  const auto sent = library->ofType(spoc::kOut_Request);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (ExchangeDictionary{{spoc::kKey_RequestCode, spoc::kRequest_PinPadData}, {"layout", "x"}}));
  EXPECT_EQ(sent[1], (ExchangeDictionary{{spoc::kKey_RequestCode, spoc::kRequest_SecureProvisioning},
                                         {spoc::kKey_ProvisioningData, ExchangeDictionary{{"token", "t"}}}}));
  EXPECT_EQ(sent[2], (ExchangeDictionary{{spoc::kKey_RequestCode, spoc::kRequest_Decommission}}));
  EXPECT_TRUE(delegate.takeNotes().empty());
}

TEST_F(SpocBridgeTest, ReportsCarryTheirCodesAndAsksForTheUpdateFlag) {
  auto library = setLibrary();
  // Here the data wins: its callback code 7 is what the library receives, not the first argument
  // 8782012. This is the reverse of the PIN pad request, where the bridge's code replaces the
  // caller's.
  bridge().reportHVDeviceCallback(8782012, {{spoc::kKey_SecurePinStatus_DF8650, "01"}, {spoc::kKey_CallbackCode, 7}});
  bridge().reportHVDeviceCommandError(8773000, "DeviceNoResponse");
  EXPECT_EQ(library->ofType(spoc::kOut_CallbackReport),
            (std::vector<ExchangeDictionary>{{{spoc::kKey_CallbackCode, 7}, {spoc::kKey_SecurePinStatus_DF8650, "01"}}}));
  EXPECT_EQ(library->ofType(spoc::kOut_CommandError),
            (std::vector<ExchangeDictionary>{{{spoc::kKey_CommandErrorCode, 8773000},
                                              {spoc::kKey_CommandErrorMessage, "DeviceNoResponse"}}}));
  EXPECT_FALSE(bridge().isSPoCOTAInProgress());
  // Changed without telling the bridge. The next call returns the new value, which shows that the
  // bridge asks the library again and keeps no copy.
  library->otaInProgress = true;
  EXPECT_TRUE(bridge().isSPoCOTAInProgress());
  EXPECT_EQ(library->ofType(spoc::kOut_StatusFlagQuery).back(),
            (ExchangeDictionary{{spoc::kKey_StatusFlag, spoc::kFlag_OtaInProgress}}));
}

// ---------------------------------------------------------------------------------------------------------------
// Permission

TEST_F(SpocBridgeTest, StartUpInitSpocHeartbeatAndTheLibrarysDeviceInfoPassWithoutAsking) {
  auto library = setLibrary();
  // A refusing verdict makes the test sharp: if the bridge asked about one of these commands, the
  // command would fail.
  library->verdict = spoc::kVerdict_Reset;
  for (int cmd : {1, 3, 108, 112}) EXPECT_TRUE(permit(cmd)) << cmd;
  // Pending type 5 marks the library's own device info request. Asking the library about it would
  // put its own request up for refusal; the same command with type 4 is asked about and refused
  // below.
  EXPECT_TRUE(permit(27, "getDeviceInfo_Internal:", nullptr, {5, "9F06"}));
  EXPECT_TRUE(library->requests().empty());
  EXPECT_FALSE(permit(27, "getDeviceInfo_Internal:", nullptr, {4, "9F06"}));
  EXPECT_EQ(library->requests(), std::vector<int64_t>{spoc::kRequest_ExecPermission});
}

TEST_F(SpocBridgeTest, CachedCommandBlocksOthersThenPassesOnceWhenResumed) {
  auto library = setLibrary();
  library->verdict = spoc::kVerdict_CacheCommand;
  const Dictionary input{{"amount", "1.00"}};
  EXPECT_FALSE(permit(59, "startEmvWithData_Internal:", &input, {4, "9F06"}));
  // Command 59 asks with a request code of its own, while command 27 above used the general one.
  EXPECT_EQ(library->requests(), std::vector<int64_t>{spoc::kRequest_ExecPermission_StartEmv});
  EXPECT_EQ(bridge().objSpocResumeStatus(), ZazEvezov3_SpocCommController::kResume_Cached);
  const auto cached = bridge().cachedCommandObject();
  EXPECT_EQ(cached.functionName, "startEmvWithData_Internal:");
  EXPECT_EQ(cached.functionParameterDictionary, input);
  EXPECT_EQ(cached.objDeviceInfoType, 4u);
  EXPECT_EQ(cached.objDeviceInfoDOL, "9F06");

  // While a command is parked, the bridge refuses another by itself: the request count stays at 1.
  // The message names the parked command, not the refused one, and drops "_Internal" from its
  // name.
  EXPECT_FALSE(permit(85, "startPinEntry_Internal:"));
  EXPECT_EQ(delegate.takeNotes(), std::vector<std::string>{"64: Device busy with command: startEmvWithData:"});
  EXPECT_EQ(library->requests().size(), 1u);

  // The library allows it: the bridge asks its delegate to resume, which takes the command.
  fromLibrary(envelope(spoc::kIn_ExecPermissionVerdict, {{spoc::kKey_ExecPermission, spoc::kVerdict_Allowed}}));
  EXPECT_EQ(delegate.takeNotes(), std::vector<std::string>{"resume"});
  ASSERT_EQ(delegate.resumed.size(), 1u);
  ASSERT_TRUE(delegate.resumed[0].has_value());
  EXPECT_EQ(delegate.resumed[0]->functionName, "startEmvWithData_Internal:");
  EXPECT_TRUE(bridge().cachedCommandObject().functionName.empty());
  EXPECT_EQ(bridge().objSpocResumeStatus(), ZazEvezov3_SpocCommController::kResume_Resuming);

  // The resumed command passes without a new question; otherwise the library could park it again
  // and it would never run. Passing uses up the permission and returns the status to idle.
  EXPECT_TRUE(permit(59, "startEmvWithData_Internal:", &input));
  EXPECT_EQ(library->requests().size(), 1u);
  EXPECT_EQ(bridge().objSpocResumeStatus(), ZazEvezov3_SpocCommController::kResume_Idle);
  library->verdict = spoc::kVerdict_Allowed2;
  // The same command is asked about again, taking the count from 1 to 2, so a resume is good for a
  // single pass.
  EXPECT_TRUE(permit(59, "startEmvWithData_Internal:", &input));
  EXPECT_EQ(library->requests().size(), 2u);
  // Nothing cached: an allowing verdict resumes nothing.
  fromLibrary(envelope(spoc::kIn_ExecPermissionVerdict, {{spoc::kKey_ExecPermission, spoc::kVerdict_Allowed2}}));
  EXPECT_TRUE(delegate.takeNotes().empty());
}

TEST_F(SpocBridgeTest, VerdictsThatRefuse) {
  struct Case {
    std::optional<int64_t> verdict;
    bool allowed;
    std::vector<std::string> notes;
  };
  // Refusal needs a verdict the bridge knows. No verdict, or an unknown one such as 12345, lets
  // the command through. The reset verdict refuses without telling the delegate anything.
  const Case cases[] = {
      {spoc::kVerdict_DeviceBusy, false, {"spoc 9771000: Device Busy. (SPoC)"}},
      {spoc::kVerdict_SetupSecureSession, false, {"setupSecureSession"}},
      {spoc::kVerdict_Reset, false, {}},
      {spoc::kVerdict_Allowed, true, {}},
      {spoc::kVerdict_Allowed2, true, {}},
      {std::nullopt, true, {}},
      {12345, true, {}},
  };
  auto library = setLibrary();
  for (const Case& c : cases) {
    library->verdict = c.verdict;
    EXPECT_EQ(permit(85), c.allowed) << c.verdict.value_or(-1);
    EXPECT_EQ(delegate.takeNotes(), c.notes) << c.verdict.value_or(-1);
    // None of these verdicts parks the command, so a refused one is not run later by a resume.
    EXPECT_EQ(bridge().objSpocResumeStatus(), ZazEvezov3_SpocCommController::kResume_Idle);
    EXPECT_TRUE(bridge().cachedCommandObject().functionName.empty());
  }
  // The library's own reset verdict empties the cache as well.
  library->verdict = spoc::kVerdict_CacheCommand;
  EXPECT_FALSE(permit(85));
  library->verdict = spoc::kVerdict_Reset;
  // Sent as a request of the library's own, not as the answer to a permission question, so it
  // reaches a command that is already parked.
  fromLibrary(envelope(spoc::kIn_ExecPermissionVerdict, {{spoc::kKey_ExecPermission, spoc::kVerdict_Reset}}));
  EXPECT_TRUE(bridge().cachedCommandObject().functionName.empty());
  EXPECT_EQ(bridge().objSpocResumeStatus(), ZazEvezov3_SpocCommController::kResume_Idle);
}

// ---------------------------------------------------------------------------------------------------------------
// The library's requests

TEST_F(SpocBridgeTest, LibraryRequestsByType) {
  setLibrary();
  struct Case {
    Value request;
    ExchangeDictionary reply;
    std::vector<std::string> notes;
  };
  // The type must be a number in a dictionary, or the request is answered with C01; the data may
  // be missing where the type doesn't need it, as for the controller state. A verdict request
  // without a verdict counts as a version mismatch, and an error without its message is reported
  // as E01. The unknown type 8779099 gets an empty reply and no note.
  const Case cases[] = {
      {Value("not an envelope"), {}, {"60: Invalid SPoC controller data (C01)"}},
      {ExchangeDictionary{{spoc::kData, ExchangeDictionary{}}}, {}, {"60: Invalid SPoC controller data (C01)"}},
      {ExchangeDictionary{{spoc::kType, "8779001"}}, {}, {"60: Invalid SPoC controller data (C01)"}},
      {envelope(spoc::kIn_GetCommMode), {{spoc::kKey_CommMode, 3}}, {}},
      {ExchangeDictionary{{spoc::kType, spoc::kIn_GetControllerState}}, {{spoc::kKey_ControllerState, 1}}, {}},
      {envelope(spoc::kIn_ResetControllerState), {}, {"resetState"}},
      {envelope(spoc::kIn_AttestationInProgress), {}, {"attestationInProgress"}},
      {envelope(spoc::kIn_TerminateTransaction), {}, {"terminate"}},
      {envelope(spoc::kIn_ProvisioningCompleted), {}, {"provisioningCompleted"}},
      {envelope(spoc::kIn_RandomAttestationStarted), {}, {"randomAttestationStarted"}},
      {envelope(spoc::kIn_RandomAttestationCompleted), {}, {"randomAttestationCompleted"}},
      {envelope(spoc::kIn_ExecPermissionVerdict), {}, {"60: Mismatched version of HVDevice and HVDeviceSPoC SDK."}},
      {envelope(spoc::kIn_SpocError, {{spoc::kKey_SpocErrorCode, 9771003}}), {}, {"60: Invalid SPoC controller data (E01)"}},
      {envelope(spoc::kIn_SpocError, {{spoc::kKey_SpocErrorCode, 9771003}, {spoc::kKey_SpocErrorMessage, "No network"}}),
       {},
       {"spoc 9771003: No network"}},
      {envelope(8779099), {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromLibrary(c.request), c.reply) << c.request.description();
    EXPECT_EQ(delegate.takeNotes(), c.notes) << c.request.description();
  }
}

TEST_F(SpocBridgeTest, FlowFlagIsSetOnlyByItsOwnFlag) {
  setFlow(true);
  EXPECT_TRUE(bridge().isSPoCTransactionFlow());
  // Neither request may touch the flow flag: the first carries false for a different flag, the
  // second names the right flag but has no value. A missing value is thus no change, not false.
  fromLibrary(envelope(spoc::kIn_SetStatusFlag, {{spoc::kKey_StatusFlag, spoc::kFlag_OtaInProgress},
                                                 {spoc::kKey_StatusFlagValue, false}}));
  fromLibrary(envelope(spoc::kIn_SetStatusFlag, {{spoc::kKey_StatusFlag, spoc::kFlag_SpocTransactionFlow}}));
  EXPECT_TRUE(bridge().isSPoCTransactionFlow());
  bridge().reset();
  EXPECT_FALSE(bridge().isSPoCTransactionFlow());
}

TEST_F(SpocBridgeTest, SubTasksByCommandThenPinActionThenSpocCommand) {
  setLibrary();
  const auto subTask = [&](ExchangeDictionary data) { return fromLibrary(envelope(spoc::kIn_SubTask, std::move(data))); };
  subTask({{spoc::kKey_SubTaskCommand, spoc::kSubTask_DeviceInfo}, {spoc::kKey_DeviceInfoDOL, "9F069F1E"}});
  subTask({{spoc::kKey_SubTaskCommand, spoc::kSubTask_DeviceInfo}});
  // The command decides before the PIN action is looked at: this gives a heartbeat and no cancel.
  subTask({{spoc::kKey_SubTaskCommand, spoc::kSubTask_Heartbeat}, {spoc::kKey_PinAction, spoc::kPin_Cancel}});
  // An unknown command ends the matter and does not fall through to the PIN action. The seven
  // requests so far leave five notes, and the single "pinCancel" belongs to the next one.
  subTask({{spoc::kKey_SubTaskCommand, 0x8123}, {spoc::kKey_PinAction, spoc::kPin_Cancel}});
  subTask({{spoc::kKey_PinAction, spoc::kPin_Cancel}});
  // Enter needs PIN data and reports P01 without it, whereas cancel works alone. The unknown
  // action after it is dropped silently even though it has data.
  subTask({{spoc::kKey_PinAction, spoc::kPin_Enter}});
  subTask({{spoc::kKey_PinAction, 8781009}, {spoc::kKey_PinActionData, "DF28"}});
  EXPECT_EQ(delegate.takeNotes(), (std::vector<std::string>{"deviceInfo 9F069F1E", "60: Invalid SPoC controller data (S01)",
                                                            "heartbeat", "pinCancel",
                                                            "60: Invalid SPoC controller data (P01)"}));

  subTask({{spoc::kKey_PinAction, spoc::kPin_Enter}, {spoc::kKey_PinActionData, "DF280101"}});
  subTask({{spoc::kKey_PinAction, spoc::kPin_Bypass}, {spoc::kKey_PinActionData, "DF2800"}});
  ASSERT_EQ(delegate.pinResults.size(), 2u);
  // The text is handed on unparsed under "TLV" and marked as not plain.
  EXPECT_EQ(delegate.pinResults[0], (std::pair<std::string, Dictionary>{"enter", {{"TLV", "DF280101"}, {"isPlainText", false}}}));
  EXPECT_EQ(delegate.pinResults[1], (std::pair<std::string, Dictionary>{"bypass", {{"TLV", "DF2800"}, {"isPlainText", false}}}));

  // The sub-task entry is removed before the command goes on, so the delegate gets the tags alone.
  // With neither a sub-task nor a PIN action, as in the next request, the whole dictionary is
  // taken as a SPoC command.
  subTask({{spoc::kKey_SubTaskCommand, spoc::kSubTask_OtaCommand}, {"DF2F", "01"}, {"DF01", "AA"}});
  subTask({{"DF2F", "02"}});
  ASSERT_EQ(delegate.commands.size(), 2u);
  EXPECT_EQ(delegate.commands[0],
            (std::pair<std::string, ExchangeDictionary>{"ota", {{"DF2F", "01"}, {"DF01", "AA"}}}));
  EXPECT_EQ(delegate.commands[1], (std::pair<std::string, ExchangeDictionary>{"spoc", {{"DF2F", "02"}}}));
}

TEST_F(SpocBridgeTest, SpocErrorEmptiesTheCache) {
  auto library = setLibrary();
  library->verdict = spoc::kVerdict_CacheCommand;
  EXPECT_FALSE(permit(85, "startPinEntry_Internal:"));
  // After an error the parked command must be gone, or a later allowing verdict would start it.
  fromLibrary(envelope(spoc::kIn_SpocError, {{spoc::kKey_SpocErrorCode, 9771002}, {spoc::kKey_SpocErrorMessage, "x"}}));
  EXPECT_TRUE(bridge().cachedCommandObject().functionName.empty());
}

// The cached command and the resume status are shared by the decoding thread (permission checks) and the library's
// thread (verdicts and resumes): real threads, so the thread sanitizer sees the interleavings.
TEST_F(SpocBridgeTest, PermissionChecksAndResumesFromTwoThreads) {
  auto library = setLibrary();
  library->verdict = spoc::kVerdict_CacheCommand;
  std::atomic<bool> done{false};
  std::atomic<int> allowed{0};
  std::thread decoder([&] {
    const Dictionary input{{"k", 1}};
    // Three command numbers, 85 to 87, take turns, so the command that uses up a resume need not
    // be the one that was parked.
    for (int i = 0; i < 2000; ++i) {
      if (permit(85 + (i % 3), "startPinEntry_Internal:", &input)) allowed.fetch_add(1);
    }
    // Set after the last check, so the library's thread keeps sending verdicts for as long as
    // permission is being asked.
    done = true;
  });
  std::thread libraryThread([&] {
    while (!done) {
      fromLibrary(envelope(spoc::kIn_ExecPermissionVerdict, {{spoc::kKey_ExecPermission, spoc::kVerdict_Allowed}}));
      (void)bridge().cachedCommandObject();
    }
  });
  // Both threads must end before the results are read: the list of resumed commands is filled on
  // the library's thread without a lock.
  decoder.join();
  libraryThread.join();
  const int status = bridge().objSpocResumeStatus();
  // Idle, cached and resuming are all valid here, because the threads may stop at any point of the
  // cycle.
  EXPECT_TRUE(status >= 0 && status <= 2);
  // Each resume lets one check pass at most.
  EXPECT_LE(allowed.load(), static_cast<int>(delegate.resumed.size()));
}

}  // namespace
