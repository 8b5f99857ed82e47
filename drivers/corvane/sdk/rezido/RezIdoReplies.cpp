/*
 * Wraps outgoing data in the legacy package and takes reply frames apart again, handing back their
 * content or no value. The legacy check shares xorAndSum with the package builder, while the ReVO
 * check relies on CalculateCRC. DealResult and comn_GetErrorString work one step later, on content
 * already extracted: the first trims an ACKed reply to its tail, the second turns an error code
 * into text. No state is kept between calls except a CRC table built on first use.
 */
#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"

#include <array>
#include <utility>

#include "platform/ByteReader.h"
#include "platform/Hex.h"

namespace morvask {

// The status is used directly as an index, so the names must stay in the order of RDStatus. The
// range is tested while the value is still signed: -1 is refused instead of wrapping to a huge
// index, 10 gives the last name and 11 gives no value.
std::optional<const char*> RDStatus_lookup(int64_t status) {
  static constexpr std::array<const char*, 11> kNames = {
      "RETURN_CODE_DO_SUCCESS",     "RETURN_CODE_FAILED",     "RETURN_CODE_NOT_ATTACHED",
      "RETURN_CODE_SDK_BUSY_MSR",   "RETURN_CODE_MONO_AUDIO", "RETURN_CODE_CONNECTED",
      "RETURN_CODE_LOW_VOLUME",     "RETURN_CODE_ERR_DISCONNECT",
      "RETURN_CODE_ERR_INVALID_PARAMETER", "RETURN_CODE_CANCELED", "RETURN_CODE_ERR_TIMEDOUT"};
  if (status < 0 || status >= static_cast<int64_t>(kNames.size())) return std::nullopt;
  return kNames[static_cast<std::size_t>(status)];
}

namespace rezido {

namespace {

constexpr std::array<uint8_t, 4> kRevoMagic = {'R', 'e', 'V', 'O'};
constexpr std::array<uint8_t, 4> kLoadKeyHead = {0x06, 0x02, 'F', 'F'};
// "ReVO" + name and command (11 bytes), status, 2-byte length: the data starts at 14.
constexpr std::size_t kRevoStatusOffset = 11;
constexpr std::size_t kRevoHeaderSize = 14;
constexpr std::size_t kCrcSize = 2;

// Both checksums run over the data alone, not the start mark or length. The sum wraps at 256. For
// 78 46 01 the result is XOR 3F and SUM BF; empty data gives 0 and 0.
std::pair<uint8_t, uint8_t> xorAndSum(std::span<const uint8_t> data) {
  uint8_t x = 0;
  uint8_t s = 0;
  for (uint8_t b : data) {
    x ^= b;
    s = static_cast<uint8_t>(s + b);
  }
  return {x, s};
}

// Entry i is what eight shift steps make of byte i placed in the high half of the register, so
// entry 1 is 0x1021. The function-local static is initialised once, even when several threads call
// first.
const std::array<uint16_t, 256>& crcTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

// The length field counts only the data, low byte first. 78 46 01 becomes 02 03 00 78 46 01 3F BF
// 03, and 2042 bytes of data just fill the 2048-byte limit.
std::optional<platform::Bytes> Get_NGA_Package(std::span<const uint8_t> data) {
  if (data.size() + kPackageOverhead > kPackageBufferSize) return std::nullopt;
  const auto [x, s] = xorAndSum(data);
  platform::Bytes out;
  out.reserve(data.size() + kPackageOverhead);
  out.push_back(kPackageStart);
  out.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(x);
  out.push_back(s);
  out.push_back(kPackageEnd);
  return out;
}

platform::Bytes Get_LoadKey_Package(std::span<const uint8_t> data) { return {data.begin(), data.end()}; }

std::optional<platform::Bytes> CheckLegacyResponse(std::span<const uint8_t> frame) {
  // At least one data byte is required, so a package with length 0 is refused here although
  // Get_NGA_Package can build one.
  if (frame.size() < kPackageOverhead + 1) return std::nullopt;
  platform::ByteReader r(frame);
  if (r.u8() != kPackageStart) return std::nullopt;
  const auto lengthLow = r.u8();
  const auto lengthHigh = r.u8();
  if (!lengthLow || !lengthHigh) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(*lengthLow | (*lengthHigh << 8));
  // The length must match the frame exactly; a frame with bytes before or after the package is
  // refused rather than searched.
  if (length != frame.size() - kPackageOverhead) return std::nullopt;
  const auto data = r.take(length);
  const auto x = r.u8();
  const auto s = r.u8();
  const auto end = r.u8();
  // An empty optional compares unequal to kPackageEnd, so a missing end byte fails this test as
  // well as a wrong one.
  if (!data || !x || !s || end != kPackageEnd) return std::nullopt;
  const auto [wantX, wantS] = xorAndSum(*data);
  if (*x != wantX || *s != wantS) return std::nullopt;
  return platform::Bytes(data->begin(), data->end());
}

std::optional<platform::Bytes> CheckCMD_Response_VM(std::span<const uint8_t> frame) {
  // The smallest frame is 16 bytes: header and CRC with no data, which yields just the status
  // byte.
  if (frame.size() < kRevoHeaderSize + kCrcSize) return std::nullopt;
  platform::ByteReader r(frame);
  const auto magic = r.take(kRevoMagic.size());
  if (!magic || !std::equal(magic->begin(), magic->end(), kRevoMagic.begin())) return std::nullopt;
  if (!r.skip(kRevoStatusOffset - kRevoMagic.size())) return std::nullopt;
  const auto status = r.u8();
  // This length is high byte first, the reverse of the legacy package.
  const auto length = r.u16be();
  if (!status || !length) return std::nullopt;
  const auto data = r.take(*length);
  // The data need not reach right up to the CRC. The CRC is taken from the last two bytes of the
  // frame and covers everything before them, while only the stated length is returned.
  if (!data || !r.has(kCrcSize)) return std::nullopt;
  const auto body = frame.first(frame.size() - kCrcSize);
  const uint16_t carried =
      static_cast<uint16_t>((frame[frame.size() - 2] << 8) | frame[frame.size() - 1]);
  if (CalculateCRC(body) != carried) return std::nullopt;
  platform::Bytes out;
  out.reserve(1 + data->size());
  out.push_back(*status);
  out.insert(out.end(), data->begin(), data->end());
  return out;
}

std::optional<platform::Bytes> CheckCMD_LoadKey_Response(std::span<const uint8_t> frame) {
  // With six bytes the end mark sits at index 4, just behind the four head bytes, so a shorter
  // frame could not hold both. It also keeps the reads below inside the frame.
  if (frame.size() < 6) return std::nullopt;
  if (!std::equal(kLoadKeyHead.begin(), kLoadKeyHead.end(), frame.begin())) return std::nullopt;
  if (frame[frame.size() - 2] != kPackageEnd) return std::nullopt;
  return platform::Bytes(frame.begin(), frame.end());
}

// The high byte of the register, XORed with the input byte, selects the table entry. A single FF
// selects entry 0 and leaves 0xFF00; empty input returns the initial 0xFFFF.
uint16_t CalculateCRC(std::span<const uint8_t> bytes) {
  const auto& table = crcTable();
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

// With n = 1, a reply 06 02 01 03 becomes 06 03. A reply that starts with NAK passes through
// whole, so its error code can still be read.
RezIdoResult DealResult(const RezIdoResult& result, std::size_t n) {
  if (result.status != RETURN_CODE_DO_SUCCESS || !result.data || result.data->size() < 2 ||
      result.data->front() != kAck) {
    return result;
  }
  const platform::Bytes& d = *result.data;
  // Without this limit, an n larger than the reply would move the start iterator in front of the
  // buffer.
  const std::size_t keep = std::min(n, d.size());
  platform::Bytes out{kAck};
  out.insert(out.end(), d.end() - static_cast<std::ptrdiff_t>(keep), d.end());
  return {RETURN_CODE_DO_SUCCESS, std::move(out)};
}

std::string comn_GetErrorString(const std::optional<platform::Bytes>& reply) {
  struct Row {
    const char* code;
    const char* text;
  };
  // The codes must be written in lower case, because the reply is converted to lower-case hex and
  // compared as text.
  static constexpr Row kErrors[] = {
      {"0400", "Related Key was not loaded."},
      {"0702", "PAN is Error."},
      {"0f00", "Encryption Or Decryption Failed."},
      {"1000", "Low power, please charge the RezIdo"},
      {"30ff", "Security Chip is not connect."},
      {"3000", "Security Chip is deactivation & Device is In Removal Legally State."},
      {"3101", "Security Chip is activation & Device is In Removal Legally State."},
      {"5500", "No Admin DUKPT Key."},
      {"5501", "Admin DUKPT Key STOP."},
      {"5504", "Validate Authentication Code Error."},
      {"5505", "Encrypt Or Decrypt data failed."},
      {"5506", "Not Support the New Key Type."},
      {"5507", "New Key Index is Error."},
      {"5508", "Step Error."},
      {"5509", "Remote Key Injection Timeout (Latest Command is Timeout)."},
      {"550a", "MAC Error."},
      {"550b", "Key Usage Error."},
      {"550c", "Mode Of Use Error."},
      {"550f", "Other Error."},
      {"6000", "Save or Config Failed / Or Read Config Error."},
      {"6200", "No Serial Number."},
      {"6900", "Invalid Command - Protocol is right, but task ID is invalid."},
      {"6a00", "Unsupported Command - Protocol and task ID are right, but command is invalid."},
      {"6a01", "Unsupported Command - Protocol and task ID are right, but command is invalid - In this State."},
      {"6b00", "Unknown parameter in command - Protocol task ID and command are right, but parameter is invalid."},
      {"6c00",
       "Unknown parameter in command - Protocol task ID and command are right, but length is out of the "
       "requirement."},
      {"7300", "MSR/ICC/Admin DUKPT is STOP (21 bit 1)."},
      {"8100", "time out."},
      {"8200", "Wrong operate step."},
      {"8300", "No Card Data."},
      {"8400", "TriKelII no Response."},
      {"2c02", "No Microprocessor ICC seated."},
      {"2c06", "No card seated to request ATR."},
      {"8b10", "ICC error on power-up."},
      {"e313", "IO line low -- Card error after session start."},
      {"f002", "ICC communication timeout."},
      {"f003", "ICC communication Error."},
      {"f005", "ICC Encrypted C-APDU Data Structure Length Error Or Format Error."},
      {"f00f", "ICC Card seated and Highest Priority, disable MSR work request."},
  };
  if (!reply || reply->empty()) return "invalid data";
  // The code is bytes 1 and 2, so 15 81 00 looks up "8100" and gives "time out.". Replies of
  // another length are not searched.
  if (reply->size() != 3) return "no errorCode.";
  const std::string code = platform::toHex(std::span<const uint8_t>(*reply).subspan(1, 2), platform::HexCase::lower);
  for (const Row& row : kErrors) {
    if (code == row.code) return row.text;
  }
  return "unknown errorCode.";
}

std::optional<std::string> hexlify(const std::optional<platform::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return platform::toHex(*bytes);
}

std::optional<platform::Bytes> unhexlify(std::string_view hex) { return platform::fromHex(hex); }

std::string str2hexStr(std::string_view text) {
  // Viewing the characters as unsigned bytes keeps those above 0x7F from becoming negative; "A1"
  // gives "4131".
  return platform::toHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int char2hex(char c) noexcept { return platform::hexDigitValue(c); }

}  // namespace rezido
}  // namespace morvask
