// The reply rows of the key and CA public key commands, the CA public key parsers, and what older reader
// generations get of these commands.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "platform/Hex.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;
using drennik::CAPK;
using halvek_sim::ZazEvezovAction;
using R = halvek_sim::ZazEvezovReaderResponder;

ZazEvezov3_MainController& ctl() { return ZazEvezov3_MainController::sharedController(); }
drennik::ZazEvezov3_KeyCommands& keys() { return drennik::ZazEvezov3_KeyCommands::sharedInstance(); }

// Builds a reply body by joining the encoded items in the order given, with each value written as
// hex. For example {"DE", "00"} and {"DF8247", "0A0B"} become DE0100DF8247020A0B. Because the
// result is plain bytes, it can serve again as the value of an outer R::tlv, which is how the
// nested lists below are made.
Bytes tlv(std::initializer_list<std::pair<std::string, std::string>> items) {
  Bytes out;
  for (const auto& [tag, value] : items) {
    const Bytes item = R::tlvHex(tag, value);
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Returns a marker entry when the wrapper holds no data dictionary, so a missing dictionary fails
// a comparison visibly instead of passing for an empty one or dereferencing null.
Dictionary dictData(const Dictionary& w) {
  const Dictionary* d = platform::dictionaryFor(w, "kZazEvezov3_Wrapper_DictData");
  return d != nullptr ? *d : Dictionary{{"absent", true}};
}

// Runs the shared controller against a scripted reader on virtual time. A command leaves through
// the TestChannel, the responder answers its frame, and the decoded reply ends as a named callback
// in the recorder. Nothing moves until the simulation is run, so a test sends, calls runFor and
// only then reads the recorder.
class KeyRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<platform::sim::Simulation>(5);
    channel = std::make_unique<TestChannel>(true);
    prepareController(channel.get(), &recorder);
    // The lambda reaches the responder through this, so the channel must not outlive the fixture.
    // TearDown resets it explicitly while the responder and recorder still exist.
    channel->reader = [this](const Bytes& frame) { return responder.respondToFrame(frame); };
  }
  void TearDown() override {
    // The port and the controller are shared across tests. Without the unbind and the null
    // delegate they would keep pointing at this test's legacy recorders and at a recorder that is
    // about to be destroyed.
    drennik::ZazEvezov3_LegacyControllerPort::shared().unbind();
    ctl().setDelegate(nullptr);
    // Takes the raw channel pointer, so it has to run before the channel is reset. The simulation,
    // created first, goes last.
    ZazEvezov3_MainController::resetForTesting(channel.get());
    channel.reset();
    sim.reset();
  }
  // Delivers a reply that no command asked for, posted to the channel's own run loop. The id and
  // data are captured by value because the lambda runs later, inside runFor.
  void readerSends(const std::string& id, const Bytes& data) {
    channel->sendAndDecodeRunLoop()->post([this, id, data] { channel->deliver(R::c11Frame(0, 0, 0, R::payload(id, data))); });
    sim->runFor(1s);
  }
  size_t commandsSent(const std::string& id) {
    size_t n = 0;
    // The conditional binds more loosely than the && before it, so one is added for each received
    // command with this id, and channel acknowledgements are left out.
    for (const auto& r : responder.received()) n += !r.isChannelAck && r.commandId == id ? 1 : 0;
    return n;
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  std::unique_ptr<TestChannel> channel;
  Recorder recorder;
  R responder;
};

// DE decides the outcome: 00 is success, with DF827E handed on as data, and 01 is failure. The
// failure text comes from DF827F when the reader sends one and otherwise is the built-in message.
// An empty reply is also a failure, but its dictionary has no errorMessage at all.
TEST_F(KeyRowsTest, SessionKeyInjectionResults) {
  const struct {
    Bytes reply;
    bool success;
    Dictionary dict;
  } cases[] = {
      {tlv({{"DE", "00"}, {"DF827E", "0102"}}), true, {{"isSuccess", true}, {"data", "0102"}}},
      {tlv({{"DE", "01"}}), false, {{"isSuccess", false}, {"errorMessage", "Failed to inject session key"}}},
      {[] {
         Bytes b = tlv({{"DE", "01"}});
         // DF827F carries text, so it is built from raw bytes with R::tlv; the tlv helper would
         // read the words as hex.
         const Bytes t = R::tlv("DF827F", ascii("Bad KCV"));
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }(),
       false,
       {{"isSuccess", false}, {"errorMessage", "Bad KCV"}}},
      {Bytes{}, false, {{"isSuccess", false}}},
  };
  for (const auto& c : cases) {
    recorder.clear();
    responder.script("8306", {ZazEvezovAction::reply(c.reply)});
    keys().injectSessionKey({{"data", "AABB"}});
    sim->runFor(2s);
    const auto results = recorder.named("PS_onReturnInjectSessionKeyResult:");
    ASSERT_EQ(results.size(), 1u) << platform::toHex(c.reply);
    EXPECT_EQ(platform::boolFor(results[0], "kZazEvezov3_Wrapper_BoolStatus1"), c.success);
    EXPECT_EQ(dictData(results[0]), c.dict) << platform::toHex(c.reply);
  }
}

// Both checks would refuse this call: the controller is put in the waiting state and encSK has
// three digits, which is not a whole number of bytes. The first error has to be the format one,
// which pins the order of the checks.
TEST_F(KeyRowsTest, SessionKeyFormChecksComeBeforeTheBusyCheck) {
  ctl().updateControllerState("test", ZazEvezov3_MainController::kState_WaitingForResponse);
  keys().injectSessionKey({{"encSK", "A1A"}, {"kcv", "B1"}, {"index", 1}});
  sim->runFor(1s);
  ASSERT_FALSE(recorder.errors().empty());
  EXPECT_EQ(recorder.errors()[0], "54: ErrorType_InvalidInput_InvalidDataFormat: Invalid encSK.");
  EXPECT_EQ(commandsSent("8306"), 0u);
}

TEST_F(KeyRowsTest, MasterKeyResultsAndAStepWithoutItsInput) {
  responder.script("8036", {ZazEvezovAction::reply(tlv({{"DE", "00"}, {"DF827E", "AA"}}))});
  keys().injectMasterKey({{"data", "0102"}});
  sim->runFor(2s);
  auto results = recorder.named("PS_onReturnInjectMasterKeyResult:");
  ASSERT_EQ(results.size(), 1u);
  // Unlike the session key result, this dictionary has no isSuccess entry, and on success it still
  // carries an errorMessage, which is empty.
  EXPECT_EQ(dictData(results[0]), (Dictionary{{"data", "AA"}, {"errorMessage", ""}}));

  recorder.clear();
  // A step reply arrives although no key input for the steps was stored. The controller must
  // report the failed TKEK step and must not send the next command, 8C36.
  readerSends("0C33", Bytes{0x00});
  results = recorder.named("PS_onReturnInjectMasterKeyResult:");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(platform::boolFor(results[0], "kZazEvezov3_Wrapper_BoolStatus1"), false);
  EXPECT_EQ(dictData(results[0]), (Dictionary{{"errorMessage", "Failed to set TKEK."}}));
  EXPECT_EQ(commandsSent("8C36"), 0u);

  recorder.clear();
  keys().disableInjectMasterKey();
  sim->runFor(2s);
  // No reply is scripted for 8040, so the result checked below rests on the responder's default
  // answer.
  EXPECT_EQ(commandsSent("8040"), 1u);
  EXPECT_EQ(recorder.named("PS_onReturnDisableInjectMasterKeyResult:").size(), 1u);
}

TEST_F(KeyRowsTest, CapkAndReportReplies) {
  // A reply with DE 01 still gives a list callback with an empty array, not a null one, and raises
  // no error.
  responder.script("8280", {ZazEvezovAction::reply(tlv({{"DE", "01"}}))});
  keys().getCAPKList();
  sim->runFor(2s);
  const auto lists = recorder.named("PS_onReturnCAPKList:");
  ASSERT_EQ(lists.size(), 1u);
  const platform::Array* list = platform::arrayFor(lists[0], "kZazEvezov3_Wrapper_ArrayData1");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->empty());

  // Each FF8240 item becomes one entry, with DF24 as the key and 9F06 as the value. The middle
  // item has no DF24 and is dropped, so three items give the two entries expected below.
  const Bytes reports = [] {
    Bytes b = tlv({{"DE", "00"}});
    for (const Bytes& item : {R::tlv("FF8240", tlv({{"DF24", "01"}, {"9F06", "A0000000031010"}})),
                              R::tlv("FF8240", tlv({{"9F06", "A0000000041010"}})),
                              R::tlv("FF8240", tlv({{"DF24", "02"}, {"9F06", "A0000000041010"}}))}) {
      b.insert(b.end(), item.begin(), item.end());
    }
    return b;
  }();
  responder.script("8288", {ZazEvezovAction::reply(reports)});
  keys().getEmvReportList();
  sim->runFor(2s);
  ASSERT_EQ(recorder.named("PS_onReturnEmvReportList:").size(), 1u);
  EXPECT_EQ(dictData(recorder.named("PS_onReturnEmvReportList:")[0]),
            (Dictionary{{"01", "A0000000031010"}, {"02", "A0000000041010"}}));

  responder.script("828A", {ZazEvezovAction::reply(tlv({{"DE", "00"}, {"DF8247", "0A0B"}}))});
  keys().getEmvReport("01");
  sim->runFor(2s);
  ASSERT_EQ(recorder.named("PS_onReturnEmvReport:").size(), 1u);
  // The string is the whole reply body in hex, DE status included, not just the content of DF8247.
  EXPECT_EQ(platform::stringFor(recorder.named("PS_onReturnEmvReport:")[0], "kZazEvezov3_Wrapper_StringData1"),
            "DE0100DF8247020A0B");
  EXPECT_EQ(platform::stringFor(responder.received().back().tlv, "DF24"), "01");
  EXPECT_TRUE(recorder.errors().empty());
}

// Calls the parsers directly with hex strings, without a channel or simulation. A list is one
// FF8241 holding one FF8242 for each key.
TEST(CapkParsers, ListDetailAndDuplicates) {
  auto& c = ZazEvezov3_MainController::sharedController();
  const auto entry = [](const std::string& location, const std::string& index) {
    return R::tlv("FF8242", tlv({{"DF824A", location}, {"DF824B", "A000000003"}, {"9F22", index}}));
  };
  Bytes entries;
  for (const Bytes& e : {entry("01", "92"), entry("02", "0094"), entry("01", "95")}) entries.insert(entries.end(), e.begin(), e.end());
  const platform::Array list = c.CAPKUtility_getCAPKListArray(platform::toHex(R::tlv("FF8241", entries)));
  ASSERT_EQ(list.size(), 3u);
  // The reader may send the index as two bytes: 0094 is read as 94.
  EXPECT_EQ(list[1].objectAs<CAPK>()->index, "94");
  EXPECT_EQ(list[1].objectAs<CAPK>()->rid, "A000000003");
  // Duplicates are judged by location, not by index. Locations 01, 02, 01 with indexes 92, 94, 95
  // leave 92 and 94, as the first entry for a location wins.
  const platform::Array kept = ZazEvezov3_MainController::CAPKUtility_filterDuplicatedCAPKListArray(list);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].objectAs<CAPK>()->index, "92");
  EXPECT_EQ(kept[1].objectAs<CAPK>()->location, "02");
  EXPECT_TRUE(c.CAPKUtility_getCAPKListArray(platform::toHex(entries)).empty()) << "no FF8241";
  // A string that stops in the middle of a tag gives an empty list.
  EXPECT_TRUE(c.CAPKUtility_getCAPKListArray("FF82").empty());

  const Bytes detail = R::tlv("FF8242", tlv({{"DF824A", "07"}, {"DF824D", "01000102"}, {"9F22", "0F"}, {"DF8250", "0080"}}));
  // An empty FF8242 comes first, and the parser must pass over it to the one with content. The
  // exponent is 010001 although DF824D holds 01000102: the last byte is not part of it. A field
  // whose tag is absent, such as the checksum, stays an empty string.
  const auto capk = c.CAPKUtility_getCAPKListDetailObject(platform::toHex(R::tlv("FF8242", {})) + platform::toHex(detail));
  ASSERT_TRUE(capk);
  EXPECT_EQ(capk->exponent, "010001");
  EXPECT_EQ(capk->location, "07");
  EXPECT_EQ(capk->size, "0080");
  EXPECT_EQ(capk->checksum, "");
  EXPECT_EQ(c.CAPKUtility_getCAPKListDetailObject("DE0100"), nullptr);
  // Text that is not hex gives null, just like valid data without an FF8242.
  EXPECT_EQ(c.CAPKUtility_getCAPKListDetailObject("ZZ"), nullptr);
}

// Turns each forwarded call into one string, so a single vector comparison checks the choice of
// command, its encoded parameters and the order. The session key and update calls record only a
// size, while an absent key exchange item is written as "none" to tell it from empty bytes.
class RecordingLegacy final : public drennik::ZazEvezov3_LegacyController {
 public:
  void injectSessionKey(const Dictionary& k) override { calls.push_back("injectSessionKey " + std::to_string(k.size())); }
  void keyExchange(const std::optional<Bytes>& item) override {
    calls.push_back("keyExchange " + (item ? platform::toHex(*item) : std::string("none")));
  }
  void getCAPKList() override { calls.push_back("getCAPKList"); }
  void getCAPKDetail(const Bytes& p) override { calls.push_back("getCAPKDetail " + platform::toHex(p)); }
  void findCAPKLocation(const Bytes& p) override { calls.push_back("findCAPKLocation " + platform::toHex(p)); }
  void updateCAPK(const Bytes& p) override { calls.push_back("updateCAPK " + std::to_string(p.size())); }
  void getEmvReportList() override { calls.push_back("getEmvReportList"); }
  void getEmvReport(const Bytes& p) override { calls.push_back("getEmvReport " + platform::toHex(p)); }
  std::vector<std::string> calls;
};

TEST_F(KeyRowsTest, OlderGenerations) {
  auto zodEzire = std::make_shared<RecordingLegacy>();
  auto dadiDar = std::make_shared<RecordingLegacy>();
  // The order of the arguments matters: ZodEzire first, DadiDar second. The product ID set below
  // picks which of them gets a command.
  drennik::ZazEvezov3_LegacyControllerPort::shared().bind(zodEzire, dadiDar);
  // Set on the owner, after the commands queued there before.
  const auto setProduct = [](const char* product) {
    ctl().runOnOwnerAndWait([product] {
      drennik::ZazEvezov3_CmdTempData::sharedInstance().setCurrDeviceInfoDictionaryWithKey(
          "kZazEvezov3_currDeviceInfoDictionary_deviceProductID", product);
    });
  };
  setProduct("ProductID_OldFW_DadiDar");
  keys().injectSessionKey({{"encPinKey", "11"}});
  keys().keyExchange({});
  keys().keyExchange({{"data", "0A"}});
  keys().getCAPKList();
  keys().getCAPKDetail({{"location", "05"}});
  // One digit is not a whole byte, so this call ends in error 51 and never reaches the port.
  keys().getCAPKDetail({{"location", "5"}});
  // Removal starts as a search, so the old controller sees findCAPKLocation with the RID and index
  // encoded as DF824B 05 A000000003 and 9F22 01 92.
  keys().removeCAPK({{"rid", "A000000003"}, {"index", "92"}});
  keys().disableInjectMasterKey();
  keys().injectMasterKey({{"tsk", "01"}, {"tkek", "02"}, {"tcmack", "03"}, {"keyBundle", "04"}});
  setProduct("ProductID_OldFW_ZodEzire");
  keys().injectSessionKey({{"data", "11"}});
  keys().keyExchange({{"data", "0A"}});
  keys().getEmvReportList();
  keys().getEmvReport("02");
  sim->runFor(2s);
  EXPECT_EQ(dadiDar->calls, (std::vector<std::string>{"injectSessionKey 1", "keyExchange none", "keyExchange DF827D010A",
                                                       "getCAPKList", "getCAPKDetail DF824A0105",
                                                       "findCAPKLocation DF824B05A0000000039F220192"}));
  // ZodEzire gets only the two report commands. Its session key and key exchange calls, like the
  // last two master-key calls for DadiDar, reach neither recorder, and the error list below shows
  // 61 twice for these four.
  EXPECT_EQ(zodEzire->calls, (std::vector<std::string>{"getEmvReportList", "getEmvReport DF240102"}));
  EXPECT_EQ(recorder.errors(),
            (std::vector<std::string>{"51: ErrorType_InvalidInput: Invalid location length. Valid length is 1 byte hex string.",
                                      "61: Device not support this function", "61: Device not support this function"}));
  // The direct form goes as for the current protocol on any generation.
  keys().injectMasterKey({{"mk", std::string(38, '1')}});
  sim->runFor(2s);
  EXPECT_EQ(commandsSent("8044"), 1u);
}

}  // namespace
