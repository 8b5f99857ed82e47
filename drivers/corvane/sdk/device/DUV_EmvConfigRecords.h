#pragma once
// Fixed-layout records of the contact EMV kernel's configuration on the legacy readers, and the CA public key
// record both reader generations share. Each record is the reader's own byte layout (EMV Book 2 Annex A for the
// key fields); toBytes/fromBytes convert without interpreting the reader's settings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

// CA public key, 261 bytes: hash algorithm, key algorithm, RID (5), index, exponent length (1 or 3), modulus
// length, exponent (3, the used bytes first), modulus (248, the unused tail zero).
struct MORVASK_EXPORT CAPKRecord {
  static constexpr size_t kSize = 261;
  static constexpr size_t kMaxModulus = 248;
  uint8_t hashAlgorithm = 0x01;  // SHA-1
  uint8_t keyAlgorithm = 0x01;   // RSA
  std::array<uint8_t, 5> RID{};
  uint8_t index = 0;
  uint8_t exponentLength = 0;
  uint8_t modulusLength = 0;
  std::array<uint8_t, 3> exponent{};
  std::array<uint8_t, kMaxModulus> modulus{};

  platform::Bytes toBytes() const;
  // Nothing for fewer than 261 bytes.
  [[nodiscard]] static std::optional<CAPKRecord> fromBytes(std::span<const uint8_t> bytes);
};

// Certificate revocation list entry, 9 bytes: RID (5), CA key index, certificate serial number (3).
struct MORVASK_EXPORT CRLEntry {
  static constexpr size_t kSize = 9;
  std::array<uint8_t, 5> RID{};
  uint8_t index = 0;
  std::array<uint8_t, 3> serialNumber{};

  platform::Bytes toBytes() const;
  [[nodiscard]] static std::optional<CRLEntry> fromBytes(std::span<const uint8_t> bytes);
};

// A legacy reader's application record, 571 bytes, sent whole; only the AID (16 bytes at 6) and its length (22)
// are read here.
struct MORVASK_EXPORT LegacyAIDRecord {
  static constexpr size_t kSize = 571;
  static constexpr size_t kAIDOffset = 6;
  static constexpr size_t kAIDSize = 16;
  static constexpr size_t kAIDLengthOffset = 22;
  std::array<uint8_t, kSize> bytes{};
};

// A legacy reader's terminal record, 44 bytes, sent whole.
struct MORVASK_EXPORT LegacyTerminalRecord {
  static constexpr size_t kSize = 44;
  std::array<uint8_t, kSize> bytes{};
};

}  // namespace morvask
