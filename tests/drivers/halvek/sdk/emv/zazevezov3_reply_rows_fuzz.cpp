// Arbitrary tag dictionaries through every EMV transaction reply row and the status decoders. Reader data may be
// anything: it gives errors 51/57/62 (or a reader error status), empty fields or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"
#include "platform/Console.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovFuzzInput.h"

namespace {

// Passed to tagDictionary as the tags to build from. DF8221, DF822D, DF827C and DF8238 have to
// stay in the list, because the status decoders called at the end of the target read them.
constexpr const char* kTags[] = {
    "DF8221", "DF51", "DF50", "DF41", "D4",     "5F30",   "DF0B",   "DF11",   "C4",     "DF03",   "5A",
    "5F20",   "5F24", "DF07", "D0",   "D1",     "D2",     "DF8257", "DF8279", "DF827A", "DF827B", "DF8315",
    "DF00",   "DF01", "CA",   "DF12", "E1",     "DF826E", "DF834F", "DF821D", "9F39",   "C9",     "DF0E",
    "DF46",   "DF7E", "DF7F", "DF0D", "DE",     "9F02",   "9F03",   "DF861F", "5F2A",   "5F36",   "DF53",
    "BF0C",   "DF27", "DF8205", "CE", "DF05",   "DF5C",   "DF3B",   "DF3C",   "DF3D",   "DF47",   "DF2A",
    "DF825D", "DF822D", "DF827C", "DF56", "DF2D", "DF860E", "DF860C", "DF8524", "DF59",   "DF54",   "DF8238",
};

// A closed set: a row that raises a new error number aborts the run until the number is added
// here. 0 is outside the set, so an action without a code fails too.
bool isKnownError(int64_t type) {
  switch (type) {
    case 51: case 57: case 62: case 66: case 75: case 83: case 84: case 85: case 86: return true;
    default: return false;
  }
}

void check(const drennik::ZazEvezov3_ReplyActions& actions) {
  using Kind = drennik::ZazEvezov3_ReplyAction::Kind;
  for (const auto& a : actions) {
    switch (a.kind) {
      case Kind::ScheduleHandler:
      case Kind::CallHandler:
        // rfind with position 0 matches only at the start, which makes this a prefix test.
        if (a.name.rfind("PS_on", 0) != 0) std::abort();
        if (a.name == "PS_onError:" &&
            !isKnownError(platform::integerFor(a.wrapper, drennik::kZazWrapper_EnumValue1).value_or(0))) {
          std::abort();
        }
        break;
      case Kind::RaiseError:
        if (!isKnownError(a.number)) std::abort();
        break;
      // The negated comparison also rejects NaN, which `a.seconds <= 0` would let through.
      case Kind::StartResponseTimer:
        if (!(a.seconds > 0)) std::abort();
        break;
      // Other kinds carry no checked number; RaiseSPoCError, for one, holds 9771011, which
      // isKnownError does not accept.
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace drennik;
  // Broken packets are logged; the log is not what is under test.
  static const bool quiet = [] {
    platform::Console::setSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  ZazEvezov3_ReplyContext context;
  context.isGetEmvCardNumber = (data[0] & 1) != 0;
  context.isDisplayOnlyPrompt = (data[0] & 2) != 0;
  // Bit 2 switches the timeout on and the upper five bits give its value, 0 to 31: 0x2C gives 5.
  // Bit 3 is shared with the flag passed to the terminal settings decoder below.
  if (data[0] & 4) context.checkCardTimeout = data[0] >> 3;
  context.transactionLog = platform::Array{"R1"};
  const platform::Dictionary tlv = zaz_fuzz::tagDictionary(std::span<const uint8_t>(data + 1, size - 1), kTags);
  // Each row gets the same dictionary, whether or not its tags fit, so rows also meet missing and
  // foreign fields.
  for (const auto& row : ZazEvezov3_TransactionReplyRows::rows()) check(ZazEvezov3_TransactionReplyRows::decode(row.cmdEnum, tlv, context));

  ZazEvezov3_ReplyActions out;
  ZazEvezov3_ReplyStatus::TC_onErrorByDF822D(tlv, out);
  (void)ZazEvezov3_ReplyStatus::decodeReadUpdateTerminalSettingE0E1ErrorEnum(tlv, (data[0] & 8) != 0, out);
  (void)ZazEvezov3_ReplyStatus::isLastTransactionCommand(tlv);
  const platform::Dictionary gprs = ZazEvezov3_ReplyStatus::decodeDF8238Value(platform::stringFor(tlv, "DF8238"));
  // The result is either empty, for a missing value, or has all four keys: operator, apn, username
  // and password.
  if (!gprs.empty() && gprs.size() != 4) std::abort();
  return 0;
}
