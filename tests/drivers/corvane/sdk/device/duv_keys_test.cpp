// Putting a DUKPT key into the simulated reader: remote key injection end to end against a simulated key-injection
// service on the local HTTPS server (four stages relayed byte for byte), the service-answer parser, and the local
// key load with its four frames.
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"
#include "drivers/corvane/sdk/device/DUV_RemoteKeyInjection.h"
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"
#include "tools/corvane/SimKeyInjectionService.h"

namespace duv_test {
namespace {

using corvane_sim::CorvaneFraming;
using corvane_sim::CorvaneRequest;
using corvane_sim::SimCorvaneReader;
using corvane_sim::SimKeyInjectionService;
namespace duv = morvask::duv;

// The parse result is dereferenced without a check, so a literal passed here must be valid hex.
Bytes hex(const std::string& s) { return *platform::fromHex(s); }
std::string lower(const Bytes& b) { return platform::toHex(b, platform::HexCase::lower); }

TEST(KeyServiceAnswers, StageMembersAndErrors) {
  struct Case {
    const char* what;
    std::string body;
    const char* stage;
    bool ok;
    std::string out;  // the command, or the error text
  };
  // A service error outranks a command in the same answer, and its text comes out unchanged: the
  // third row holds both "0246" and "0x1A" and yields "0x1A". Answers that lack a usable command
  // or cannot be parsed yield "0x002". Step 3 has nothing to relay, so an empty object there
  // succeeds with the fixed word "Success".
  const Case cases[] = {
      {"authorize", R"({"Authorize":{"Command":"0246"}})", "Authorize", true, "0246"},
      {"empty command", R"({"Authorize":{"Command":""}})", "Authorize", false, "0x002"},
      {"service error", R"({"Authorize":{"Command":"0246","Error Code: ":"0x1A"}})", "Authorize", false, "0x1A"},
      {"empty error is none", R"({"Authorize":{"Command":"0246","Error Code: ":""}})", "Authorize", true, "0246"},
      {"error that is no text", R"({"Authorize":{"Error Code: ":26}})", "Authorize", false, "0x002"},
      {"step 1 takes Command4", R"({"Step 1":{"Command":"AA","Command4":"BB"}})", "Step 1", true, "BB"},
      {"step 1 without Command4", R"({"Step 1":{"Command":"AA"}})", "Step 1", false, "0x002"},
      {"step 2 takes Command5", R"({"Step 2":{"Command5":"CC"}})", "Step 2", true, "CC"},
      {"step 3 carries none", R"({"Step 3":{}})", "Step 3", true, "Success"},
      {"another stage", R"({"Step 2":{"Command5":"CC"}})", "Step 3", false, "0x002"},
      {"array", R"([{"Authorize":{"Command":"0246"}}])", "Authorize", false, "0x002"},
      {"broken", R"({"Authorize":)", "Authorize", false, "0x002"},
      {"stage not an object", R"({"Authorize":"0246"})", "Authorize", false, "0x002"},
  };
  for (const auto& c : cases) {
    std::string command, error;
    EXPECT_EQ(duv::getJsonData(Bytes(c.body.begin(), c.body.end()), c.stage, &command, &error), c.ok) << c.what;
    // Only the string that matches the expected outcome is compared; the other one is not looked
    // at.
    EXPECT_EQ(c.ok ? command : error, c.out) << c.what;
  }
  // With no body at all the parse must fail, and it must get by without the two output strings.
  EXPECT_FALSE(duv::getJsonData(std::nullopt, "Authorize", nullptr, nullptr));
  EXPECT_EQ(duv::convertReturnCode("0x002"), 2u);
  // Digits are read as hex with or without the 0x prefix, so "1A" is 26, not 1.
  EXPECT_EQ(duv::convertReturnCode("1A"), 0x1Au);
  EXPECT_EQ(duv::convertReturnCode("FFFFFFFFFF"), 0xFFFFFFFFu);
  // Never success for an error the service reports.
  EXPECT_EQ(duv::serviceErrorResult("0"), 2u);
  // Text that gives no number, like a code of zero, falls back to 2, while a nonzero code such as
  // 0x1A passes through as it is.
  EXPECT_EQ(duv::serviceErrorResult("none"), 2u);
  EXPECT_EQ(duv::serviceErrorResult("0x"), 2u);
  EXPECT_EQ(duv::serviceErrorResult("0x1A"), 0x1Au);
}

// The reader's side of an injection: serial number and firmware answers, then legacy answers to relayed frames.
class KeyFixture : public DispatcherFixture {
 protected:
  static constexpr const char* kSerial = "SN00112233";
  void SetUp() override {
    DispatcherFixture::SetUp();
    // The two identity queries are answered before the push, so relayed_ holds only what else the
    // reader heard. Each acknowledgement ends with the frame's position counted from 1 (06 A0 01,
    // 06 A0 02 and so on), which lets a test see in the service's paths which answer was passed
    // on.
    reader_->setScript([this](const CorvaneRequest& r) -> std::optional<Bytes> {
      if (r.framing == CorvaneFraming::Revo && r.command == 0x12) return SimCorvaneReader::revoReply(0x12, 0x00, text(kSerial));
      if (r.framing == CorvaneFraming::Revo && r.command == 0x29) return SimCorvaneReader::revoReply(0x29, 0x00, text("FW 1.0"));
      relayed_.push_back(r.frame);
      const size_t n = relayed_.size();
      if (nakAt_ == n) return SimCorvaneReader::legacyReply(hex("150005"));
      return SimCorvaneReader::legacyReply(Bytes{0x06, 0xA0, static_cast<uint8_t>(n)});
    });
    DUV_Device::setKeyInjectionHost(SimKeyInjectionService::kHost);
  }
  static std::string stageJson(const std::string& stage, const std::string& member, const Bytes& command) {
    return R"({")" + stage + R"(":{")" + member + R"(":")" + lower(command) + R"("}})";
  }
  // A relayed command as the service gives it: a whole legacy frame.
  static Bytes command(uint8_t n) { return morvask::duv::legacyFrame(Bytes{0x72, 0x46, 0xA0, n}); }
  // Step 1 carries a decoy "Command" of "00" beside the Command4 that has to be relayed, and
  // authorize carries an extra member the parser must ignore. Calling this again also restores a
  // stage that a test has replaced with setReply.
  void scriptAllStages() {
    service_.setJson("authorize", R"({"Authorize":{"Command":")" + lower(command(1)) + R"(","Other":1}})");
    service_.setJson("step1", R"({"Step 1":{"Command":"00","Command4":")" + lower(command(2)) + R"("}})");
    service_.setJson("step2", stageJson("Step 2", "Command5", command(3)));
    service_.setJson("step3", R"({"Step 3":{"Status":"done"}})");
  }
  uint32_t inject() {
    return onCaller([this] { return device().startRKI(); }, 120s);
  }

  SimKeyInjectionService service_;
  std::vector<Bytes> relayed_;
  // Position, counted from 1, of the relayed frame the reader refuses. The frame is stored before
  // the comparison, so the count is at least 1 and the value 0 refuses none.
  size_t nakAt_ = 0;
};

TEST_F(KeyFixture, FourStagesRelayedByteForByte) {
  connectBypass(8);
  scriptAllStages();
  EXPECT_EQ(inject(), 0u);
  // Four stages give three relayed frames, because the step 3 answer holds no command.
  ASSERT_EQ(relayed_.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(relayed_[i], command(static_cast<uint8_t>(i + 1)));
  // The service gets the reader's whole answer frame in lower-case hex, not just the serial number
  // text inside it.
  const std::string identity = lower(SimCorvaneReader::revoReply(0x12, 0x00, text(kSerial)));
  const std::string firmware = lower(SimCorvaneReader::revoReply(0x29, 0x00, text("FW 1.0")));
  auto answer = [](uint8_t n) { return lower(SimCorvaneReader::legacyReply(Bytes{0x06, 0xA0, n})); };
  const std::string base = "/KIS_WebService/rest/rki/";
  // Each step's path ends with the reader's answer to the command the stage before it supplied:
  // authorize's command is answered with 06 A0 01, which goes into step1. Step1 is the one path
  // without the identity in front.
  const std::vector<std::string> expected = {
      base + "authorize/" + identity + "/" + firmware,
      base + "step1/" + answer(1),
      base + "step2/" + identity + "/" + answer(2),
      base + "step3/" + identity + "/" + answer(3),
  };
  EXPECT_EQ(service_.paths(), expected);
  EXPECT_EQ(device().getCurrentDevice(), 8);
}

TEST_F(KeyFixture, ServiceErrorsEndTheInjection) {
  struct Case {
    const char* what;
    std::string authorize;
    uint32_t result;
  };
  const Case cases[] = {
      {"empty command", R"({"Authorize":{"Command":""}})", 2},
      {"service error 0x1A", R"({"Authorize":{"Command":"00","Error Code: ":"0x1A"}})", 0x1A},
      {"service error reading 0", R"({"Authorize":{"Error Code: ":"0"}})", 2},
      {"service error without digits", R"({"Authorize":{"Error Code: ":"no key"}})", 2},
      {"array", R"([1,2])", 2},
  };
  // All rows share one connection, so a failed injection must leave the device type as it was for
  // the next row to start from.
  connectBypass(16);
  for (const auto& c : cases) {
    service_.setJson("authorize", c.authorize);
    EXPECT_EQ(inject(), c.result) << c.what;
    // Every row fails at the first stage, so no command may reach the reader.
    EXPECT_TRUE(relayed_.empty()) << c.what;
    EXPECT_EQ(device().getCurrentDevice(), 16) << c.what;
  }
}

TEST_F(KeyFixture, NoServiceAnswerAndReaderRefusals) {
  connectBypass(8);
  scriptAllStages();
  // This has to follow scriptAllStages, which would otherwise put the good step2 answer back. The
  // commands from authorize and step1 are relayed before step2 is asked, hence two frames below.
  service_.setReply("step2", testsupport::ScriptedReply::close());
  EXPECT_EQ(inject(), duv::kRcNoKeyService);
  EXPECT_EQ(relayed_.size(), 2u);
  EXPECT_EQ(device().getCurrentDevice(), 8) << "the device type comes back";

  // The script takes a frame's position from the size of this list. Without the clear, the next
  // injection's first frame would count as 3 and the refusal at 2 would never happen.
  relayed_.clear();
  scriptAllStages();
  nakAt_ = 2;
  // The refusal 15 00 05 comes back as the return code: its two bytes after 15 read as 0x0005.
  EXPECT_EQ(inject(), 0x0005u);
  EXPECT_EQ(relayed_.size(), 2u);
  EXPECT_EQ(device().getCurrentDevice(), 8);
  const std::vector<std::string> paths = service_.paths();
  ASSERT_FALSE(paths.empty()) << "the service was never asked";
  // The second relayed frame is step1's command, so its refusal must stop the injection before
  // step2 is asked again. The paths include those of the earlier injection, which is why only the
  // last one is checked.
  EXPECT_EQ(paths.back().rfind("/KIS_WebService/rest/rki/step1/", 0), 0u);

  DUV_Device::setKeyInjectionHost("");
  EXPECT_EQ(inject(), duv::kRcNoKeyService);
  DUV_Device::setDeviceType(5);
  EXPECT_EQ(inject(), duv::kRcNotAvailable);
}

TEST_F(KeyFixture, ContactHostOnTheMainThreadKeepsItsRunLoopTurning) {
  ASSERT_TRUE(platform::isMainThread());
  service_.setJson("step3", R"({"Step 3":{}})");
  const std::string url = duv::keyServiceUrl(SimKeyInjectionService::kHost, duv::kStageStep3, "01", "02");
  // Work posted to the main queue meanwhile still runs.
  bool ran = false;
  platform::mainQueue().async([&] { ran = true; });
  const auto body = device().contactHost(url);
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), R"({"Step 3":{}})");
  // Nothing between the call and this check turns the main queue, so the block must have run while
  // contactHost was waiting.
  EXPECT_TRUE(ran);
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{"/KIS_WebService/rest/rki/step3/01/02"}));
  // A dropped connection gives no body.
  service_.setReply("step2", testsupport::ScriptedReply::close());
  EXPECT_FALSE(device().contactHost(duv::keyServiceUrl(SimKeyInjectionService::kHost, duv::kStageStep2, "01", "02")));
}

// The host is the application's setting: set before the reader object's first use in a new world (a test's SetUp),
// or once in an earlier world, it stands in the world the injection runs in.
TEST(KeyInjectionHostAcrossWorlds, TheApplicationsHostStandsInTheNextWorld) {
  // The host outlives a single simulation, so it is reset here and again at the end to keep this
  // test and others from seeing each other's setting.
  DUV_Device::resetForTesting();
  {
    platform::sim::Simulation first(1);
    (void)DUV_Device::sharedController().anyConnected();
  }
  {
    platform::sim::Simulation second(2);
    // The order matters: the host is set before the shared controller is first used in this world,
    // and that first use must not wipe it.
    DUV_Device::setKeyInjectionHost(SimKeyInjectionService::kHost);
    (void)DUV_Device::sharedController().anyConnected();
    EXPECT_EQ(DUV_Device::keyInjectionHost(), SimKeyInjectionService::kHost) << "set in the new world";
  }
  // This world sets no host of its own, so the value found below can only have come from the
  // second one.
  platform::sim::Simulation third(3);
  (void)DUV_Device::sharedController().anyConnected();
  EXPECT_EQ(DUV_Device::keyInjectionHost(), SimKeyInjectionService::kHost) << "set in the world before";
  DUV_Device::resetForTesting();
}

// ---- local key load ----

class KeyLoadFixture : public DispatcherFixture {
 protected:
  // Twenty hex digits, 10 bytes; the key below has 32 digits, 16 bytes. RefusedArguments builds
  // its bad lengths from these.
  static constexpr const char* kKsn = "FFFF9876543210E00000";
  static constexpr const char* kKey = "6AC292FAA1315B4D858AB3A3D7D5933A";
  // Type 9 gets the same ReVO answer to every frame. Other types get a bare 06 for a legacy-framed
  // command and the raw acknowledgement for anything else, so the framing of each request decides
  // which answer it sees.
  void answerAs(int32_t type) {
    reader_->setScript([type](const CorvaneRequest& r) -> std::optional<Bytes> {
      if (type == 9) return SimCorvaneReader::revoReply(0x78, 0x00);
      if (r.framing == CorvaneFraming::Legacy) return SimCorvaneReader::legacyReply(Bytes{0x06});
      return hex("0602464630300370");  // the reader's key-load acknowledgement
    });
  }
};

TEST_F(KeyLoadFixture, FourFramesWithTheMinimumWaitBeforeEachRawOne) {
  for (const int32_t type : {3, 9}) {
    connectBypass(type);
    answerAs(type);
    // The first round leaves its four frames in the log, and the indexes below count from the
    // start of this load.
    reader_->clearRequests();
    const auto [result, seconds] = onCaller(
        [this] {
          const auto start = platform::now();
          const uint32_t r = device().loadDUKPTKey(16, kKsn, kKey);
          return std::make_pair(r, std::chrono::duration<double>(platform::now() - start).count());
        },
        60s);
    EXPECT_EQ(result, 0u) << "type " << type;
    // This bounds the load as a whole, not each wait. The clock is read inside the call's own
    // lambda, so getting onto the caller thread does not count.
    EXPECT_GE(seconds, 9.0) << "type " << type;
    // The expected raw frames are built from the same key and KSN by a separate library object. It
    // must be made ready first, since the results of its getters are dereferenced unchecked.
    morvask::DUV_DUKPT_Lib2 lib2;
    ASSERT_TRUE(lib2.ready_KEY_KSN_ForInject(hex(kKey), hex(kKsn)));
    const auto requests = reader_->requests();
    ASSERT_EQ(requests.size(), 4u) << "type " << type;
    // Type 3 wraps the opening command in a legacy frame, while type 9 sends the same four bytes
    // bare.
    const Bytes first = type == 3 ? morvask::duv::legacyFrame(hex("78461010")) : hex("78461010");
    EXPECT_EQ(requests[0].frame, first);
    EXPECT_EQ(requests[1].frame, *lib2.getData_CMD1());
    EXPECT_EQ(requests[1].frame.size(), 15u);
    EXPECT_EQ(requests[2].frame, *lib2.getData_CMD2());
    EXPECT_EQ(requests[3].frame, *lib2.getData_CMD3());
    EXPECT_EQ(device().eventType(), 0);
  }
}

TEST_F(KeyLoadFixture, RefusedArguments) {
  connectBypass(3);
  struct Case {
    const char* what;
    int32_t keyType;
    std::string ksn, key;
  };
  // The lengths miss narrowly: 19 KSN digits instead of 20, and 34 key digits instead of 32. The
  // last KSN has the right length but ends in G.
  const Case cases[] = {
      {"key type 2", 2, kKsn, kKey},
      {"short KSN", 0, "FFFF9876543210E0000", kKey},
      {"long key", 1, kKsn, std::string(kKey) + "00"},
      {"KSN that is no hex", 32, "FFFF9876543210E0000G", kKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onCaller([&] { return device().loadDUKPTKey(c.keyType, c.ksn, c.key); }), duv::kRcInvalidParameter)
        << c.what;
  }
  // Arguments are refused before anything is sent to the reader.
  EXPECT_EQ(reader_->requestCount(), 0u);
  // The arguments are good this time, so the device type alone causes the refusal.
  DUV_Device::setDeviceType(8);
  EXPECT_EQ(onCaller([&] { return device().loadDUKPTKey(0, kKsn, kKey); }), duv::kRcNotAvailable);
  // A refused first command ends the load before key-load mode.
  DUV_Device::setDeviceType(3);
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("150031")));
  EXPECT_EQ(onCaller([&] { return device().loadDUKPTKey(0, kKsn, kKey); }), 0x0031u);
  // The count was 0 before this load, so the single request is the refused first command, and it
  // also shows that the type 8 call sent nothing.
  EXPECT_EQ(reader_->requestCount(), 1u);
}

}  // namespace
}  // namespace duv_test
