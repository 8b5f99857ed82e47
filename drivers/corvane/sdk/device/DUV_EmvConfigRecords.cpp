// Byte layouts of the EMV configuration records.
#include "drivers/corvane/sdk/device/DUV_EmvConfigRecords.h"

#include <algorithm>

#include "drivers/corvane/sdk/DUVByteReader.h"

namespace morvask {

namespace {

// Appends the whole array, unused tail included, which keeps the record's size fixed whatever its
// length fields say.
template <size_t N>
void put(platform::Bytes& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// Copies only when all N bytes were there; on short input the target array keeps its old content.
template <size_t N>
bool take(DUVByteReader& r, std::array<uint8_t, N>& a) {
  const auto s = r.take(N);
  if (!s) return false;
  std::copy(s->begin(), s->end(), a.begin());
  return true;
}

}  // namespace

// The sizes add up to kSize: 2 + 5 + 3 + 3 + 248 = 261. The order must match fromBytes, since the
// layout carries no field tags.
platform::Bytes CAPKRecord::toBytes() const {
  platform::Bytes out{hashAlgorithm, keyAlgorithm};
  put(out, RID);
  out.insert(out.end(), {index, exponentLength, modulusLength});
  put(out, exponent);
  put(out, modulus);
  return out;
}

// Each read moves the reader forward, so the statements must stay in layout order. The length
// fields are carried over as values and do not steer how much is read; bytes after the 261st are
// ignored.
std::optional<CAPKRecord> CAPKRecord::fromBytes(std::span<const uint8_t> bytes) {
  DUVByteReader r(bytes);
  CAPKRecord k;
  const auto hash = r.u8();
  const auto algorithm = r.u8();
  if (!hash || !algorithm || !take(r, k.RID)) return std::nullopt;
  const auto index = r.u8();
  const auto expLen = r.u8();
  const auto modLen = r.u8();
  if (!index || !expLen || !modLen || !take(r, k.exponent) || !take(r, k.modulus)) return std::nullopt;
  k.hashAlgorithm = *hash;
  k.keyAlgorithm = *algorithm;
  k.index = *index;
  k.exponentLength = *expLen;
  k.modulusLength = *modLen;
  return k;
}

platform::Bytes CRLEntry::toBytes() const {
  platform::Bytes out;
  put(out, RID);
  out.push_back(index);
  put(out, serialNumber);
  return out;
}

// Mirrors toBytes: 5 + 1 + 3 = 9 bytes, and input that ends earlier gives nothing.
std::optional<CRLEntry> CRLEntry::fromBytes(std::span<const uint8_t> bytes) {
  DUVByteReader r(bytes);
  CRLEntry e;
  if (!take(r, e.RID)) return std::nullopt;
  const auto index = r.u8();
  if (!index || !take(r, e.serialNumber)) return std::nullopt;
  e.index = *index;
  return e;
}

}  // namespace morvask
