#pragma once
// Hexadecimal fixtures in tests: bytes written as hex text (spaces allowed between digits, for readability) and
// bytes shown as hex in expectations. A malformed fixture fails the test that uses it, rather than quietly
// turning into other bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Hex.h"
#include "platform/Value.h"

namespace test_support {

inline platform::Bytes hexBytes(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  auto bytes = platform::fromHex(digits);
  if (!bytes) {
    ADD_FAILURE() << "not a hex fixture: \"" << text << "\"";
    return {};
  }
  return std::move(*bytes);
}

inline std::string hexText(std::span<const uint8_t> bytes) { return platform::toHex(bytes); }

}  // namespace test_support
