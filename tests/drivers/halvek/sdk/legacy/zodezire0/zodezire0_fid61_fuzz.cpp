// Fuzz target: the ZodEzire0 data decoders (FID 61 check and layouts, device information, key serial numbers) on
// arbitrary bytes, and on the same bytes framed as a well-formed FID 61 block.
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"
#include "platform/Hex.h"
#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using D = drennik::ZazEvezov3_EmvSwOldProtocl_CardData;
  const platform::Bytes bytes(data, data + size);
  const std::string hex = platform::toHex(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)D::validateFormat61(hex);
  (void)D::validateFormat61("FF61" + hex);
  (void)D::validateFormat61(text);
  (void)D::decodeFID61_EMV(hex);
  (void)D::decodeFID61_Track(hex);
  (void)D::decodeFID61_EMV(text);
  (void)D::decodeDeviceInfo(bytes);
  (void)D::decodeKsn(bytes);
  // A well-formed block gives back exactly its value.
  if (size <= 0xFFFF) {
    const std::string block = platform::toHex(halvek_sim::ZodEzire0LegacyResponder::fid61(bytes));
    if (D::validateFormat61(block) != hex && block.size() >= 10) __builtin_trap();
  }
  return 0;
}
