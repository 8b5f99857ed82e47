#pragma once
// Bluetooth UUIDs: 16-, 32- and 128-bit forms. Short forms stand for the Bluetooth base UUID
// 0000xxxx-0000-1000-8000-00805F9B34FB (Bluetooth Core Specification, Vol 3, Part B, 2.5.1), so "FFA0" and
// "0000FFA0-0000-1000-8000-00805F9B34FB" are equal. A UUID keeps the width it was made with: data() and
// UUIDString() give that form, as the platform's Bluetooth UUID objects do.
#include "platform/PlatformExport.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace platform::ble {

class PLATFORM_EXPORT UUID {
 public:
  // The all-zero 128-bit UUID.
  UUID() = default;

  // Parses "FFA0", "0xFFA0", "0000FFA0", "0x0000FFA0" or the hyphenated 8-4-4-4-12 form, in any case.
  // Anything else (including 32 digits without hyphens) is nullopt.
  [[nodiscard]] static std::optional<UUID> fromString(std::string_view text);
  // 2, 4 or 16 bytes, most significant first; nullopt for other lengths.
  [[nodiscard]] static std::optional<UUID> fromData(const Bytes& data);
  static UUID from16(uint16_t value);
  static UUID from128(const std::array<uint8_t, 16>& bytes);

  // The bytes of the form it was made with (2, 4 or 16), most significant first.
  Bytes data() const;
  // "FFA0" for a 16-bit UUID, "0000FFA0" for a 32-bit one, upper-case 8-4-4-4-12 otherwise.
  std::string UUIDString() const;
  // Always the upper-case 8-4-4-4-12 form (the base UUID expanded).
  std::string fullString() const;
  const std::array<uint8_t, 16>& bytes128() const { return bytes_; }
  int bitWidth() const { return width_; }

  friend bool operator==(const UUID& a, const UUID& b) { return a.bytes_ == b.bytes_; }
  friend bool operator!=(const UUID& a, const UUID& b) { return !(a == b); }
  friend bool operator<(const UUID& a, const UUID& b) { return a.bytes_ < b.bytes_; }

 private:
  std::array<uint8_t, 16> bytes_{};
  int width_ = 128;
};

// Parses a literal that the caller knows is well formed (constants in code); an invalid text gives the zero UUID.
PLATFORM_EXPORT UUID uuid(std::string_view text);

// The printed form of a UUID list, "(FFA0, 1820)".
PLATFORM_EXPORT std::string describe(const std::vector<UUID>& uuids);

}  // namespace platform::ble
