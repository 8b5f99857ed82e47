#pragma once
// Small reads over the SDK's bounded cursor for the dispatcher's fields: each gives nothing, and the caller drops
// the rule, when the field would run past the block.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drivers/corvane/sdk/DUVByteReader.h"

namespace morvask::duv {

inline std::optional<uint16_t> readLE16(DUVByteReader& r) {
  const auto b = r.take(2);
  if (!b) return std::nullopt;
  return static_cast<uint16_t>((*b)[0] | ((*b)[1] << 8));
}

inline std::optional<uint16_t> readBE16(DUVByteReader& r) {
  const auto b = r.take(2);
  if (!b) return std::nullopt;
  return static_cast<uint16_t>(((*b)[0] << 8) | (*b)[1]);
}

[[nodiscard]] inline bool skip(DUVByteReader& r, size_t n) { return r.take(n).has_value(); }

// A cursor placed at `offset`; nothing when the block is shorter than that.
inline std::optional<DUVByteReader> cursorAt(std::span<const uint8_t> block, size_t offset) {
  if (offset > block.size()) return std::nullopt;
  return DUVByteReader(block.subspan(offset));
}

inline std::string asciiText(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace morvask::duv
