#pragma once
// Turns fuzz bytes into a reply's tag dictionary: each item is a tag index byte (into `tags`, wrapping), a length
// byte and that many bytes. The value is their hexadecimal text, or, when the index byte's top bit is set, the bytes
// themselves as text (odd lengths, letters, anything a broken reader could put there).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Hex.h"
#include "platform/Value.h"

namespace zaz_fuzz {

inline platform::Dictionary tagDictionary(std::span<const uint8_t> in, std::span<const char* const> tags) {
  platform::Dictionary tlv;
  size_t i = 0;
  while (i + 2 <= in.size()) {
    const uint8_t pick = in[i];
    const size_t length = std::min<size_t>(in[i + 1], in.size() - i - 2);
    const auto value = in.subspan(i + 2, length);
    const char* tag = tags[(pick & 0x7F) % tags.size()];
    if (pick & 0x80) {
      tlv[tag] = std::string(value.begin(), value.end());
    } else {
      tlv[tag] = platform::toHex(value);
    }
    i += 2 + length;
  }
  return tlv;
}

}  // namespace zaz_fuzz
