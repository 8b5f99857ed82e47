// Fuzz target: arbitrary requests from the secure-PIN-on-glass library to the SDK's entry, with a library whose
// answers (verdict, update flag) the input picks, over a controller whose commands go to an inline channel.
// Input: [message type][library answers][data ...]; the data is a tree of exchange dictionaries whose keys are
// the library's codes, TLV tags or any text, and whose values are numbers, texts, bytes or nested dictionaries.
// A type byte with its top bit set sends the whole tree as the request instead of an envelope.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "platform/core/RunLoop.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovSpocFakes.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using platform::ExchangeDictionary;
using platform::Value;
namespace spoc = drennik::zaz3::spoc;

constexpr int64_t kCodes[] = {
    spoc::kType, spoc::kData, spoc::kKey_StatusFlag, spoc::kKey_StatusFlagValue, spoc::kKey_SubTaskCommand,
    spoc::kKey_PinAction, spoc::kKey_PinActionData, spoc::kKey_DeviceInfoDOL, spoc::kKey_ExecPermission,
    spoc::kKey_SpocErrorCode, spoc::kKey_SpocErrorMessage, spoc::kSubTask_DeviceInfo, spoc::kSubTask_Heartbeat,
    spoc::kSubTask_OtaCommand, spoc::kPin_Enter, spoc::kPin_Bypass, spoc::kPin_Cancel, spoc::kVerdict_Allowed,
    spoc::kVerdict_CacheCommand, spoc::kVerdict_DeviceBusy, spoc::kVerdict_SetupSecureSession, spoc::kVerdict_Reset,
    spoc::kFlag_SpocTransactionFlow, spoc::kFlag_OtaInProgress, 9771002, 0, -1, INT64_MAX};
constexpr int64_t kTypes[] = {
    spoc::kIn_SetStatusFlag,        spoc::kIn_GetCommMode,          spoc::kIn_GetControllerState,
    spoc::kIn_ResetControllerState, spoc::kIn_SubTask,              spoc::kIn_ExecPermissionVerdict,
    spoc::kIn_SpocError,            spoc::kIn_AttestationInProgress, spoc::kIn_ProvisioningCompleted,
    spoc::kIn_RandomAttestationStarted, spoc::kIn_RandomAttestationCompleted, spoc::kIn_TerminateTransaction};
constexpr const char* kTexts[] = {"DF2F", "DF01", "9F06", "DF28", "0102", "AA", "DF280101", "", "0G", "ABC", "DF2",
                                  "DF2F2F2F2F"};
constexpr int64_t kVerdicts[] = {spoc::kVerdict_Allowed, spoc::kVerdict_CacheCommand, spoc::kVerdict_DeviceBusy,
                                 spoc::kVerdict_SetupSecureSession, spoc::kVerdict_Allowed2, spoc::kVerdict_Reset};

// Reads the input once, front to back; past the end every read is zero.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> in) : in_(in) {}
  uint8_t next() { return at_ < in_.size() ? in_[at_++] : 0; }
  std::string raw(size_t length) {
    length = std::min(length, in_.size() - at_);
    std::string out(reinterpret_cast<const char*>(in_.data() + at_), length);
    at_ += length;
    return out;
  }
  bool done() const { return at_ >= in_.size(); }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

platform::ExchangeKey readKey(Cursor& c) {
  const uint8_t pick = c.next();
  if ((pick & 1) == 0) return kCodes[(pick >> 1) % std::size(kCodes)];
  if ((pick & 2) == 0) return std::string(kTexts[(pick >> 2) % std::size(kTexts)]);
  return c.raw(pick >> 4);
}

ExchangeDictionary readDictionary(Cursor& c, int depth);

Value readValue(Cursor& c, int depth) {
  const uint8_t pick = c.next();
  switch (pick % 8) {
    case 0: return Value();
    case 1: return kCodes[(pick >> 3) % std::size(kCodes)];
    case 2: {
      const std::string b = c.raw(4);
      int32_t n = 0;
      std::memcpy(&n, b.data(), std::min(b.size(), sizeof n));
      return n;
    }
    case 3: return c.raw(pick >> 3);
    case 4: return std::string(kTexts[(pick >> 3) % std::size(kTexts)]);
    case 5: {
      const std::string b = c.raw(pick >> 3);
      return platform::Bytes(b.begin(), b.end());
    }
    case 6: return depth < 3 ? Value(readDictionary(c, depth + 1)) : Value(true);
    default: {
      const std::string b = c.raw(8);
      double d = 0;
      std::memcpy(&d, b.data(), std::min(b.size(), sizeof d));
      return d;
    }
  }
}

ExchangeDictionary readDictionary(Cursor& c, int depth) {
  ExchangeDictionary d;
  const int entries = c.next() % 9;
  for (int i = 0; i < entries && !c.done(); ++i) {
    platform::ExchangeKey key = readKey(c);
    d[std::move(key)] = readValue(c, depth);
  }
  return d;
}

zaz_test::TestChannel& channel() {
  static auto* c = new zaz_test::TestChannel(false);
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_MainController;
  using drennik::ZazEvezov3_MainController_Spoc;
  if (size < 2) return 0;
  static zaz_test::Recorder recorder;
  recorder.clear();
  zaz_test::prepareController(&channel(), &recorder);
  ZazEvezov3_MainController_Spoc::resetForTesting();
  auto& side = *ZazEvezov3_MainController_Spoc::shared();
  auto library = std::make_shared<zaz_test::FakeSpocLibrary>();
  library->verdict = kVerdicts[(data[1] & 0x3F) % std::size(kVerdicts)];
  library->otaInProgress = (data[1] & 0x40) != 0;
  if (!side.setSPoCController(library, Value())) __builtin_trap();
  side.setOTAController(std::make_shared<zaz_test::FakeOtaObject>());
  side.genericDataExchange_SPoC(ExchangeDictionary{
      {spoc::kType, spoc::kIn_SetStatusFlag},
      {spoc::kData, ExchangeDictionary{{spoc::kKey_StatusFlag, spoc::kFlag_SpocTransactionFlow},
                                       {spoc::kKey_StatusFlagValue, (data[1] & 0x80) != 0}}}});

  Cursor cursor(std::span<const uint8_t>(data + 2, size - 2));
  Value request;
  if ((data[0] & 0x80) != 0) {
    request = readValue(cursor, 0);
  } else {
    request = ExchangeDictionary{{spoc::kType, kTypes[data[0] % std::size(kTypes)]},
                                 {spoc::kData, readDictionary(cursor, 0)}};
  }
  (void)side.genericDataExchange_SPoC(request);
  // A second request sees what the first left behind (a cached command, a resume under way).
  (void)side.genericDataExchange_SPoC(readValue(cursor, 0));
  // Resumed commands wait on the main run loop.
  while (platform::RunLoop::main().runOnce(platform::now()) > 0) {
  }
  const int state = ZazEvezov3_MainController::sharedController().getZazEvezovState();
  const int resume = drennik::ZazEvezov3_SpocCommController::sharedController().objSpocResumeStatus();
  if (state < 0 || state > 3 || resume < 0 || resume > 2) __builtin_trap();
  return 0;
}
