// Arbitrary bytes through the four TLV readers, and as text through hexToData. What the plain reader gives must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "drivers/corvane/sdk/DUVUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvask::DUVUtility;
  const std::span<const uint8_t> input(data, size);
  const auto flat = DUVUtility::TLVtoDICT(input);
  (void)DUVUtility::TLVtoDICT_HEX_ASCII(input);
  (void)DUVUtility::processTLVUnencrypted(input);
  const auto split = DUVUtility::processTLV(input);
  if (split.size() != 3) std::abort();

  if (!flat.empty()) {
    const auto written = DUVUtility::DICTotTLV(flat);
    if (!written || DUVUtility::TLVtoDICT(*written) != flat) std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = DUVUtility::hexToData(text);
  if (bytes.has_value() != !text.empty() || (bytes && bytes->size() != (size + 1) / 2)) std::abort();
  return 0;
}
