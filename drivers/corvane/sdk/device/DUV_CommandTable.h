#pragma once
// The shape of the reader's setting and information commands as table rows, and the one path that runs a row:
// the checks in the row's order (T device type served, C reader connected, A argument in range, B no pending
// event), the body framed for the device type, the exchange, and for a read the answer-length rule before its
// decoding. Internal to the device core.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/Value.h"

namespace morvask {
class DUV_Device;
}

namespace morvask::duv {

using TypeSet = uint32_t;
constexpr TypeSet typeSet(std::initializer_list<int> types) {
  TypeSet s = 0;
  for (int t : types) s |= 1u << t;
  return s;
}
inline constexpr TypeSet kAllTypes = 0xFFFFFFFFu;
inline constexpr TypeSet kRevoTypes = typeSet({8, 9, 14, 15, 16});
inline constexpr TypeSet kRezIdoTypes = typeSet({3, 4});
inline constexpr TypeSet kVovAdiTypes = typeSet({5, 6});
inline constexpr TypeSet kBleLegacyTypes = typeSet({0, 1, 2});

enum class AnswerSize : uint8_t { Any, Exactly, AtLeast };
enum class WrongSize : uint8_t { PartialReply, ExchangeResult };

struct CommandRow {
  std::string_view name;
  TypeSet types = kAllTypes;
  std::string_view checks;  // letters T, C, A, B in the order they run
  std::array<uint8_t, 6> body{};
  uint8_t bodySize = 0;
  int32_t min = 0;  // argument range of the A check
  int32_t max = 0;
  AnswerSize answer = AnswerSize::Any;
  uint8_t answerSize = 0;
  WrongSize wrongSize = WrongSize::PartialReply;
  bool noWaitCode = true;        // blocking off gives 0FFE after the send
  bool decodeAnyResult = false;  // the answer is decoded whatever the exchange result
};

// The row of that name; rows are looked up by the methods that own them, so a missing one is a build fault.
[[nodiscard]] const CommandRow& rowOf(std::span<const CommandRow> table, std::string_view name);
[[nodiscard]] inline bool inRange(const CommandRow& row, int64_t v) { return v >= row.min && v <= row.max; }

// The row's checks; 0 when all pass.
[[nodiscard]] uint32_t checkRow(DUV_Device& device, const CommandRow& row, bool argumentOk);
// Checks, then sends the body (the row's, or `body` when given) followed by `value`. The result is the first
// failed check, 0FFE when blocking is off (where the row says so), or the exchange result.
[[nodiscard]] uint32_t sendRow(DUV_Device& device, const CommandRow& row, std::span<const uint8_t> value,
                               bool argumentOk, std::optional<platform::Bytes>* answer,
                               std::optional<platform::Bytes> body = std::nullopt);
// Whether the answer's size meets the row's rule.
[[nodiscard]] bool answerFits(const CommandRow& row, const std::optional<platform::Bytes>& answer);

// A read: sends, then decodes a fitting answer (decode(answer)) when the result allows; a misfit gives FF02 or
// the exchange result, as the row says.
template <typename Decode>
[[nodiscard]] uint32_t readRow(DUV_Device& device, const CommandRow& row, Decode&& decode) {
  std::optional<platform::Bytes> answer;
  const uint32_t result = sendRow(device, row, {}, true, &answer);
  if (result == kRcNoWait || result == kRcNotAvailable) return result;
  if (result != kRcSuccess && !row.decodeAnyResult) return result;
  if (!answerFits(row, answer)) return row.wrongSize == WrongSize::PartialReply ? kRcPartialReply : result;
  decode(*answer);
  return result;
}

}  // namespace morvask::duv
