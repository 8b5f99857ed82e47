// Session mode, master-key injection and CA public keys on virtual time, against the simulated reader's key side.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Hex.h"
#include "platform/app/Application.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/halvek/emv/ZazEvezovKeyReader.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using drennik::ZazEvezov3_KeyCommands;
using drennik::ZazEvezov3_SessionTokenUtility;

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }
ZazEvezov3_KeyCommands& keys() { return ZazEvezov3_KeyCommands::sharedInstance(); }
ZazEvezov3_SessionTokenUtility& session() { return ZazEvezov3_SessionTokenUtility::sharedInstance(); }

// The defaults of these readers, -1 and "?", match no value the tests expect, so a missing entry
// shows up as a mismatch.
int64_t enumOf(const Dictionary& d) { return platform::integerFor(d, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1); }
std::string messageOf(const Dictionary& d) { return platform::stringFor(d, "kZazEvezov3_Wrapper_StringData1").value_or("?"); }
// A missing status counts as false, so a check for success also proves that the entry is there.
bool statusOf(const Dictionary& d) { return platform::boolFor(d, "kZazEvezov3_Wrapper_BoolStatus1").value_or(false); }

// Puts the real controller and session store against a simulated reader that keeps state: its key
// slots, session token and injected master key can be inspected afterwards. Ordinary commands go
// through respondToFrame and the session opening through respondToInit. Tests change the reader's
// fields before sending, then run virtual time and compare callbacks with what the reader holds.
class KeysE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(11);
    channel = std::make_unique<TestChannel>(true);
    prepareController(channel.get(), &recorder);
    // The session store is shared by the whole process, so tokens are cleared both here and in
    // TearDown; a leftover session would change how the next test's commands travel.
    session().clearSessionTokenData("test");
    channel->btv4Connected = true;
    channel->reader = [this](const Bytes& frame) { return reader.respondToFrame(frame); };
    channel->initReader = [this](const Bytes& data) { return reader.respondToInit(data); };
  }
  void TearDown() override {
    platform::app::Application::shared().resetForTesting();
    ctl().setDelegate(nullptr);
    session().clearSessionTokenData("test");
    ZazEvezov3_MainController::resetForTesting(channel.get());
    // Puts back mode 3 after the USB test has chosen 4. The Bluetooth list test sets no mode
    // itself and depends on this.
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 3);
    channel.reset();
    sim.reset();
  }
  size_t received(const std::string& id) {
    size_t n = 0;
    for (const auto& r : reader.responder.received()) n += !r.isChannelAck && r.commandId == id ? 1 : 0;
    return n;
  }
  // Fills slots from 0 upwards with index slot + 1, so index and location differ by one: slot 2
  // holds index 03. Tests that search by index and then look at a slot rely on this offset.
  void addKeys(int count) {
    for (int slot = 0; slot < count; ++slot) {
      const std::string index = platform::toHex(Bytes{static_cast<uint8_t>(slot + 1)});
      reader.capks[slot] = {"A000000003", index, "03", "C1D2", "", "0008"};
    }
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<TestChannel> channel;
  Recorder recorder;
  halvek_sim::ZazEvezovKeyReader reader;
};

TEST_F(KeysE2E, SessionIsSetUpThenCommandsAndRepliesTravelEnciphered) {
  ctl().initSession(reader.vendorToken);
  sim->runFor(2s);
  ASSERT_EQ(recorder.named("PS_onSessionInitialized:").size(), 1u) << ::testing::PrintToString(recorder.errors());
  EXPECT_TRUE(ctl().isSessionInitialized());
  // Both ends must hold the same token, which shows that the exchange completed and not merely
  // that the callback fired.
  EXPECT_EQ(session().getCurrentSessionToken("test"), reader.sessionToken());
  ASSERT_EQ(channel->initPayloads().size(), 1u);
  EXPECT_EQ(platform::toHex(channel->initPayloads()[0]), "1003E8DF83030100DF852C0100");

  keys().getEmvReportList();
  sim->runFor(2s);
  // The reader lists the commands that reached it enciphered. The list callback below then shows
  // that the reply was deciphered and decoded as well.
  EXPECT_EQ(reader.encipheredCommands(), std::vector<std::string>{"8288"});
  EXPECT_EQ(recorder.named("PS_onReturnEmvReportList:").size(), 1u);
  EXPECT_TRUE(recorder.errors().empty());
  EXPECT_TRUE(recorder.named("PS_onSessionError:").empty());

  ctl().resetSession();
  // No virtual time passes between the reset and these checks, so both the state change and the
  // callback must happen inside the call.
  EXPECT_FALSE(ctl().isSessionInitialized());
  EXPECT_EQ(recorder.named("PS_onSessionReset:").size(), 1u);
}

// The token is checked before the reader's support matters. Sixteen hex digits starting with 0
// pass; the same length starting with 1 gives S01. Fourteen digits, or sixteen with a G, give S02,
// and fifteen give the length message. Only the last case gets as far as code 251.
TEST_F(KeysE2E, SessionFailures) {
  const struct {
    std::string token;
    bool readerSupports;
    int64_t code;
    std::string message;
  } cases[] = {
      {"1123456789ABCDEF", true, 253, "Invalid vendorToken (S01)"},
      {"0123456789ABCD", true, 253, "Invalid vendorToken (S02)"},
      {"0123456789ABCDE", true, 253, "Invalid vendorToken length."},
      {"0123456789ABCDEG", true, 253, "Invalid vendorToken (S02)"},
      {"0123456789ABCDEF", false, 251, "Firmware do not support session mode."},
  };
  for (const auto& c : cases) {
    recorder.clear();
    channel->clearSent();
    reader.supportsSessionMode = c.readerSupports;
    ctl().initSession(c.token);
    // Three seconds are needed for the last case, since the report that session mode is
    // unsupported is deferred by more than a second.
    sim->runFor(3s);
    const auto errors = recorder.named("PS_onSessionError:");
    ASSERT_EQ(errors.size(), 1u) << c.token;
    EXPECT_EQ(enumOf(errors[0]), c.code) << c.token;
    EXPECT_EQ(messageOf(errors[0]), c.message) << c.token;
    EXPECT_FALSE(ctl().isSessionInitialized()) << c.token;
    EXPECT_EQ(session().getCurrentVendorToken("test"), "") << "a reported session error empties the store";
  }
}

TEST_F(KeysE2E, TwoAnswersWithoutSessionModeWithinASecondGiveOneDeferredReport) {
  reader.supportsSessionMode = false;
  channel->initReader = [this](const Bytes& data) {
    auto frames = reader.respondToInit(data);
    // Repeats the reader's first frame so the controller gets the same answer twice. This needs
    // respondToInit to return at least one frame, as front() on an empty list is undefined.
    frames.push_back(frames.front());
    return frames;
  };
  ctl().initSession(reader.vendorToken);
  sim->runFor(1s);
  EXPECT_TRUE(recorder.named("PS_onSessionError:").empty()) << "deferred";
  // Runs well past the delay, so a second report caused by the repeated answer would be caught by
  // the count of one.
  sim->runFor(3s);
  const auto errors = recorder.named("PS_onSessionError:");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(enumOf(errors[0]), 251);
}

TEST_F(KeysE2E, ResetBeforeTheDeferredReportSuppressesIt) {
  reader.supportsSessionMode = false;
  ctl().initSession(reader.vendorToken);
  sim->runFor(500ms);
  // Falls between the reader's answer and the deferred report. The pending report must be dropped,
  // otherwise the caller would hear of an error in a session it has already given up.
  ctl().resetSession(false);
  sim->runFor(3s);
  EXPECT_TRUE(recorder.named("PS_onSessionError:").empty());
}

// The kek is taken from the simulated reader so that both sides use the same one. The key the
// reader ends up with must equal the mk passed in, which proves the whole chain of 8C32, 8C36,
// 8C3A and 8C3E, each sent exactly once.
TEST_F(KeysE2E, MasterKeyInjectionRunsItsFourSteps) {
  keys().injectMasterKey({{"mk", "00112233445566778899AABBCCDDEEFF"}, {"kek", reader.kek}, {"ksn", "0102030405060708090A"}});
  sim->runFor(5s);
  const auto results = recorder.named("PS_onReturnInjectMasterKeyResult:");
  ASSERT_EQ(results.size(), 1u) << ::testing::PrintToString(recorder.errors());
  EXPECT_TRUE(statusOf(results[0]));
  EXPECT_EQ(reader.injectedMasterKey, "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(reader.injectedKsn, "0102030405060708090A");
  for (const char* id : {"8C32", "8C36", "8C3A", "8C3E"}) EXPECT_EQ(received(id), 1u) << id;
}

TEST_F(KeysE2E, MasterKeyInjectionFailingAtStepTwoEndsThere) {
  // The second step, 8C36, is refused. The controller reports one failed result and must not send
  // 8C3A, so the reader never gets a master key.
  reader.failAtStep = 2;
  keys().injectMasterKey({{"mk", "00112233445566778899AABBCCDDEEFF"}, {"kek", reader.kek}, {"ksn", "0102030405060708090A"}});
  sim->runFor(5s);
  const auto results = recorder.named("PS_onReturnInjectMasterKeyResult:");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(statusOf(results[0]));
  const Dictionary* dict = platform::dictionaryFor(results[0], "kZazEvezov3_Wrapper_DictData");
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(platform::stringFor(*dict, "errorMessage"), "Failed to set TKEK.");
  EXPECT_EQ(received("8C3A"), 0u);
  EXPECT_EQ(reader.injectedMasterKey, "");
}

TEST_F(KeysE2E, MasterKeyInputIsCheckedBeforeAnythingIsSent) {
  // Here mk and kek are as in the successful run, and only the ksn is wrong, with 34 digits
  // instead of 20. The whole input is checked first, so not even the first step goes out.
  keys().injectMasterKey({{"mk", "00112233445566778899AABBCCDDEEFF"}, {"kek", reader.kek}, {"ksn", std::string(34, '1')}});
  sim->runFor(1s);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"54: ErrorType_InvalidInput_InvalidDataFormat: Invalid ksn."});
  EXPECT_EQ(received("8C32"), 0u);
}

// A missing array and an empty one both count as 0.
size_t listSize(const Dictionary& result) {
  const platform::Array* list = platform::arrayFor(result, "kZazEvezov3_Wrapper_ArrayData1");
  return list == nullptr ? 0 : list->size();
}

TEST_F(KeysE2E, CapkListOverUsbIsReadPageByPage) {
  const struct {
    int keys;
    size_t pages;
    // Reading goes on until an empty page arrives: no keys take one read, 10 keys take two and 30
    // take three, the last of them empty. A partly filled page therefore does not end the list.
    // With 50 keys the read stops after two pages that both hold keys, without asking for an empty
    // one.
    size_t reported;
  } cases[] = {{50, 2, 50}, {30, 3, 30}, {10, 2, 10}, {0, 1, 0}};
  for (const auto& c : cases) {
    reader.capks.clear();
    reader.responder.clearReceived();
    recorder.clear();
    addKeys(c.keys);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 4);
    keys().getCAPKList();
    sim->runFor(10s);
    EXPECT_EQ(received("8280"), c.pages) << c.keys;
    const auto results = recorder.named("PS_onReturnCAPKList:");
    ASSERT_EQ(results.size(), 1u) << c.keys;
    EXPECT_EQ(listSize(results[0]), c.reported) << c.keys;
  }
}

TEST_F(KeysE2E, CapkListOverBluetoothIsOneRead) {
  addKeys(60);
  keys().getCAPKList();
  sim->runFor(5s);
  EXPECT_EQ(received("8280"), 1u);
  // Over Bluetooth the command carries no data, and all 60 keys come back in a single reply.
  EXPECT_TRUE(reader.responder.received().back().data.empty());
  const auto results = recorder.named("PS_onReturnCAPKList:");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(listSize(results[0]), 60u);
}

// Removal is a search (8284) followed by an update (8286) of the slot found. Index 03 sits in slot
// 2, which is overwritten with an all-zero RID and index 01 rather than emptied. The location
// found on the way is internal, so no location callback may appear.
TEST_F(KeysE2E, RemovalOverwritesTheFoundSlotAndReportsAfterTheUpdate) {
  addKeys(5);
  keys().removeCAPK({{"rid", "A000000003"}, {"index", "03"}});
  sim->runFor(5s);
  EXPECT_EQ(received("8284"), 1u);
  EXPECT_EQ(received("8286"), 1u);
  EXPECT_TRUE(recorder.named("PS_onReturnCAPKLocation:").empty());
  const auto results = recorder.named("PS_onReturnRemoveCAPKResult:");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(statusOf(results[0]));
  EXPECT_EQ(reader.capks[2].rid, "0000000000");
  EXPECT_EQ(reader.capks[2].index, "01");

  // A key that is not there: the removal fails at once, and a later search is only a search.
  recorder.clear();
  keys().removeCAPK({{"rid", "A000000004"}, {"index", "03"}});
  sim->runFor(5s);
  ASSERT_EQ(recorder.named("PS_onReturnRemoveCAPKResult:").size(), 1u);
  EXPECT_FALSE(statusOf(recorder.named("PS_onReturnRemoveCAPKResult:")[0]));
  // If the failed removal were still pending, this search would go on to overwrite slot 3. The
  // location callback, and the 8286 count still at 1, show that it ended.
  keys().findCAPKLocation({{"rid", "A000000003"}, {"index", "04"}});
  sim->runFor(5s);
  ASSERT_EQ(recorder.named("PS_onReturnCAPKLocation:").size(), 1u);
  EXPECT_EQ(messageOf(recorder.named("PS_onReturnCAPKLocation:")[0]), "03");
  EXPECT_EQ(received("8286"), 1u);
}

TEST_F(KeysE2E, UpdateAndDetailRoundTrip) {
  auto capk = std::make_shared<drennik::CAPK>();
  capk->location = "07";
  capk->rid = "A000000025";
  capk->index = "0F";
  capk->size = "0080";
  capk->modulus = "C1D2E3F4C1D2E3F4";
  capk->exponent = "010001";
  keys().updateCAPK(capk);
  sim->runFor(3s);
  ASSERT_EQ(recorder.named("PS_onReturnUpdateCAPKResult:").size(), 1u) << ::testing::PrintToString(recorder.errors());
  // The test never sets the checksum. It compares the reader's slot with the same shared object
  // that was passed in, so the two must agree after the update. Location "07" is slot 7.
  EXPECT_EQ(reader.capks[7].checksum, capk->checksum);
  keys().getCAPKDetail({{"location", "07"}});
  sim->runFor(3s);
  const auto details = recorder.named("PS_onReturnCAPKDetail:");
  ASSERT_EQ(details.size(), 1u);
  const platform::Value* object = platform::lookup(details[0], "kZazEvezov3_Wrapper_NSObject");
  ASSERT_NE(object, nullptr);
  // The detail arrives as a CAPK object inside the wrapper, so a wrong type gives null here and
  // stops the test before the fields are read.
  const auto read = object->objectAs<drennik::CAPK>();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->modulus, capk->modulus);
  EXPECT_EQ(read->exponent, "010001");
  EXPECT_EQ(read->checksum, capk->checksum);
  EXPECT_EQ(read->location, "07");
}

}  // namespace
