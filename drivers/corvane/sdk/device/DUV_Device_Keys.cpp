// Putting a DUKPT key into a reader (ANSI X9.24-1): remote key injection, where the vendor's web service talks to
// the reader through us stage by stage, and the local key load of an initial key and KSN the application gives.
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_RemoteKeyInjection.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"
#include "platform/http/Session.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;

namespace {

// Puts a DUKPT key into a reader in one of two ways. startRKI collects the reader's identity and
// firmware, then alternates between asking the web service for a command and relaying it, with
// lastResponse carrying each reader answer into the next request. InjectionScope keeps that
// capture switched on and restores the device type on every way out. loadDUKPTKey needs no
// service: it prepares all frames from the given key and KSN, then sends them in order. Both block
// the calling thread until they finish or a step fails.
constexpr auto kServiceTimeout = 20s;
constexpr auto kWaitSlice = 100ms;
constexpr int32_t kRelayType = 3;  // relayed commands are framed and answered as an audio reader's
constexpr uint8_t kCmdFirmware = 0x29, kSubFirmware = 0x00;
constexpr uint8_t kNak = 0x15;
constexpr size_t kNakAnswer = 3;
// Lengths in hex characters: 20 make a ten-byte KSN and 32 a sixteen-byte key.
constexpr size_t kKsnHexChars = 20, kKeyHexChars = 32;
constexpr float kKeyLoadMinWait = 3.0f;

bool servesRKI(int32_t t) { return t == 3 || t == 4 || t == 8 || t == 9 || t == 14 || t == 15 || t == 16; }
bool servesKeyLoad(int32_t t) { return t == 3 || t == 9; }

// Key type to the key-load command's type byte.
struct KeyTypeRow {
  int32_t keyType;
  uint8_t byte;
};
// The byte has the same value as the key type: 16 goes out as hex 10 and 32 as hex 20. Other types
// have no row, and loadDUKPTKey refuses them as an invalid parameter.
constexpr std::array<KeyTypeRow, 4> kKeyTypes = {{{0, 0x00}, {1, 0x01}, {16, 0x10}, {32, 0x20}}};

std::optional<uint8_t> keyTypeByte(int32_t keyType) {
  for (const auto& row : kKeyTypes) {
    if (row.keyType == keyType) return row.byte;
  }
  return std::nullopt;
}

// Ends the injection's capture and puts the remembered device type back (without touching the last type the
// application chose, nor the audio reader's mode).
class InjectionScope {
 public:
  // The type is remembered here, so the scope must be created before relayAsAudioReader changes
  // it.
  explicit InjectionScope(DUV_Device& d) : device_(d), remembered_(deviceState().deviceType.load()) {
    device_.setCaptureLastResponse(true);
  }
  ~InjectionScope() {
    device_.setCaptureLastResponse(false);
    deviceState().deviceType = remembered_;
  }
  // Writes the stored type directly. It may be called once per stage, since the destructor goes by
  // the type remembered at construction.
  void relayAsAudioReader() { deviceState().deviceType = kRelayType; }
  // A copy would end the capture and restore the type a second time, possibly in the middle of an
  // injection.
  InjectionScope(const InjectionScope&) = delete;
  InjectionScope& operator=(const InjectionScope&) = delete;

 private:
  DUV_Device& device_;
  const int32_t remembered_;
};

}  // namespace

// The host lives in the card state, so CardState::reset clears it too. With an empty host startRKI
// ends in kRcNoKeyService.
void DUV_Device::setKeyInjectionHost(const std::string& host) {
  followLiveWorld();
  auto& st = cardState();
  platform::MutexLock lock(st.mutex);
  st.keyInjectionHost = host;
}

std::string DUV_Device::keyInjectionHost() {
  auto& st = cardState();
  platform::MutexLock lock(st.mutex);
  return st.keyInjectionHost;
}

// Makes an asynchronous GET look synchronous by running this thread's loop until the completion
// has come. Nothing is returned when the request fails or brings no data.
std::optional<platform::Bytes> DUV_Device::contactHost(const std::string& url) {
  struct Outcome {
    std::atomic<bool> done{false};
    platform::Mutex mutex;
    std::optional<Bytes> body GUARDED_BY(mutex);
  };
  // Shared with the completion handler, so the outcome lives as long as either side needs it.
  auto outcome = std::make_shared<Outcome>();
  // The completion comes on the main queue; it wakes this thread's run loop, which may be the main one.
  platform::RunLoop& loop = platform::RunLoop::current();
  platform::http::Request request{.url = url, .httpMethod = "GET", .timeoutInterval = kServiceTimeout};
  auto task = platform::http::send(std::move(request), [outcome, &loop](std::optional<Bytes> data,
                                                                       std::optional<platform::http::Response>,
                                                                       std::optional<platform::http::Error> error) {
    {
      platform::MutexLock lock(outcome->mutex);
      if (!error && data) outcome->body = std::move(data);
    }
    // Set only after the body is stored, because the waiting loop reads the body as soon as it
    // sees this flag. The empty task then wakes the loop, which would otherwise notice at the end
    // of its 100 ms slice.
    outcome->done = true;
    loop.post([] {});
  });
  while (!outcome->done) (void)loop.runOnce(platform::now() + kWaitSlice);
  platform::MutexLock lock(outcome->mutex);
  return outcome->body;
}

// Sends a command given as hex text and reports only whether it was accepted. The answer itself
// reaches the next stage through lastResponse.
uint32_t DUV_Device::relayKeyInjectionCommand(const std::string& command) {
  Bytes answer;
  const uint32_t result = sendDataCommand(DUVUtility::hexToData(command).value_or(Bytes{}), false, &answer);
  if (result != kRcSuccess) return result;
  // A NAK can arrive in a successful exchange, so it is looked for separately: 15 69 00 returns
  // 0x6900.
  if (answer.size() == kNakAnswer && answer[0] == kNak) return static_cast<uint32_t>(answer[1]) << 8 | answer[2];
  return kRcSuccess;
}

uint32_t DUV_Device::startRKI() {
  const int32_t type = getCurrentDevice();
  if (!servesRKI(type)) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  InjectionScope scope(*this);
  // No output is asked for, since the captured answer is what counts. It must be copied into
  // identity before the firmware exchange replaces it.
  if (const uint32_t result = getSerialNumber(nullptr)) return result;
  const std::string identity = lastResponse();
  // Built while the reader's real type is still in force; the switch to the audio type comes only
  // once a command has to be relayed.
  const Bytes firmwareFrame = isRevoType(type) ? grsiP2Command(kCmdFirmware, kSubFirmware, std::nullopt)
                                               : preparePacket(*commandBody("GET_FIRMWARE_VERSION_COMMAND"));
  std::optional<Bytes> firmwareAnswer;
  (void)transmitPacket_RT2(firmwareFrame, &firmwareAnswer);
  // The outcome of this exchange does not stop the injection: without an answer the firmware is an
  // empty string.
  const std::string firmware = firmwareAnswer ? platform::toHex(*firmwareAnswer, platform::HexCase::lower) : "";
  {
    // Makes the firmware text the current last response, in the same place where later stages find
    // the reader's answers.
    platform::MutexLock lock(mutex_);
    lastResponse_ = firmware;
  }
  const std::string host = keyInjectionHost();
  struct Stage {
    const char* name;
    bool withIdentity;
  };
  // Each stage posts the reader's answer to the previous stage's command and gets the next command.
  constexpr std::array<Stage, 4> kSequence = {{{kStageAuthorize, true}, {kStageStep1, false}, {kStageStep2, true},
                                               {kStageStep3, true}}};
  for (size_t i = 0; i < kSequence.size(); ++i) {
    const Stage& stage = kSequence[i];
    std::string url;
    if (i == 0) url = keyServiceUrl(host, stage.name, identity, firmware);
    else if (stage.withIdentity) url = keyServiceUrl(host, stage.name, identity, lastResponse());
    else url = keyServiceUrl(host, stage.name, lastResponse());
    // An empty host skips the request and ends the same way as a service that does not answer.
    const auto body = host.empty() ? std::nullopt : contactHost(url);
    if (!body) return kRcNoKeyService;
    std::string command, error;
    if (!getJsonData(body, stage.name, &command, &error)) return serviceErrorResult(error);
    // The last stage's reply must still parse, but its command is not relayed: four requests lead
    // to three commands for the reader.
    if (i + 1 == kSequence.size()) return kRcSuccess;
    scope.relayAsAudioReader();
    if (const uint32_t result = relayKeyInjectionCommand(command)) return result;
  }
  return kRcSuccess;
}

uint32_t DUV_Device::loadDUKPTKey(int32_t keyType, const std::string& ksn, const std::string& initialKey) {
  if (!servesKeyLoad(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  // Length is checked first and content below, where text that is not hex fails in fromHex with
  // the same code.
  if (ksn.size() != kKsnHexChars || initialKey.size() != kKeyHexChars) return kRcInvalidParameter;
  const auto typeByte = keyTypeByte(keyType);
  const auto ksnBytes = platform::fromHex(ksn);
  const auto keyBytes = platform::fromHex(initialKey);
  if (!typeByte || !ksnBytes || !keyBytes) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  DUV_DUKPT_Lib2 lib2;
  // All three frames are prepared before anything is sent, so a failure here leaves the reader
  // untouched.
  if (!lib2.ready_KEY_KSN_ForInject(*keyBytes, *ksnBytes)) return kRcFailed;
  const auto step1 = lib2.getData_CMD1();
  const auto step2 = lib2.getData_CMD2();
  const auto step3 = lib2.getData_CMD3();
  if (!step1 || !step2 || !step3) return kRcFailed;
  std::optional<Bytes> answer;
  // Announces the load and its key type: key type 16 sends 78 46 10 10. A refusal returns at once,
  // as key-load mode has not been entered yet.
  uint32_t result = transmitPacket_RT2(preparePacket(Bytes{0x78, 0x46, 0x10, *typeByte}), &answer);
  if (result != kRcSuccess) return result;
  // Key-load mode: the reader takes its time over each step and answers in its own text frames.
  RezIdo::isKeyLoad(true);
  setEventType(kEventKeyLoad);
  // The frames go out as the library made them, without preparePacket, and in this order.
  for (const Bytes* frame : {&*step1, &*step2, &*step3}) {
    minWaitTime(kKeyLoadMinWait);
    result = transmitPacket_RT2(*frame, &answer);
    // Leaves the loop instead of returning, so that the event type, key-load mode and minimum wait
    // are reset below after a failed step as well.
    if (result != kRcSuccess) break;
  }
  setEventType(kEventNone);
  RezIdo::isKeyLoad(false);
  minWaitTime(0.0f);
  return result;
}

}  // namespace morvask
