#pragma once
// The audio reader's frame formats: the legacy package (02, length low, length high, data, XOR, SUM, 03), the
// checks of the reader's replies (legacy, ReVOdank2 and key-load), the ACK trim of settings replies, the texts of
// the reader's error replies, and the hex conversions of the command layer. Every check reads through one bounded
// cursor and yields no value for anything malformed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/rezido/RezIdoResult.h"
#include "platform/Value.h"

namespace morvask::rezido {

inline constexpr uint8_t kPackageStart = 0x02;
inline constexpr uint8_t kPackageEnd = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
// The package is built in a buffer of this size: data of at most 2042 bytes.
inline constexpr std::size_t kPackageBufferSize = 2048;
inline constexpr std::size_t kPackageOverhead = 6;

// The legacy package around `data`; no value when the data does not fit the package buffer.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> Get_NGA_Package(std::span<const uint8_t> data);
// Key-load frames travel unpackaged.
[[nodiscard]] MORVASK_EXPORT platform::Bytes Get_LoadKey_Package(std::span<const uint8_t> data);

// A legacy reply's data, or no value when the frame is not a well-formed package.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> CheckLegacyResponse(std::span<const uint8_t> frame);
// A ReVOdank2 reply's status byte followed by its data, or no value when the frame is short, not "ReVO", its
// length runs past the frame or its CRC (carried high byte first) does not match.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> CheckCMD_Response_VM(std::span<const uint8_t> frame);
// The whole reply when it is a key-load answer (06 02 'F' 'F' ... 03 ..), else no value.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> CheckCMD_LoadKey_Response(std::span<const uint8_t> frame);
// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, no final XOR).
[[nodiscard]] MORVASK_EXPORT uint16_t CalculateCRC(std::span<const uint8_t> bytes);

// {0, 06 + the last n bytes} for an ACKed reply of at least two bytes; anything else unchanged.
[[nodiscard]] MORVASK_EXPORT RezIdoResult DealResult(const RezIdoResult& result, std::size_t n);
// The text for a 3-byte error reply (15 code code).
[[nodiscard]] MORVASK_EXPORT std::string comn_GetErrorString(const std::optional<platform::Bytes>& reply);

// Upper-case hex, two digits a byte; no value for no bytes.
[[nodiscard]] MORVASK_EXPORT std::optional<std::string> hexlify(const std::optional<platform::Bytes>& bytes);
// No value for odd length or a character that is not a hex digit.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> unhexlify(std::string_view hex);
// Upper-case hex of the text's bytes.
[[nodiscard]] MORVASK_EXPORT std::string str2hexStr(std::string_view text);
// 0...15 for a hex digit of either case, else -1.
[[nodiscard]] MORVASK_EXPORT int char2hex(char c) noexcept;

}  // namespace morvask::rezido
