// Arbitrary READ RECORD answers of an encrypting audio reader: an answer that does not end 90 00 comes back as it
// is, any other one is rebuilt; masked and encrypted values are copies of bytes the answer carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  const std::span<const uint8_t> answer(data, size);
  platform::Dictionary masked, encrypted;
  const platform::Bytes out = duv::reencodeReadRecord(answer, masked, encrypted);
  for (const auto* d : {&masked, &encrypted}) {
    for (const auto& [tag, value] : *d) {
      if (tag.empty() || tag.size() > 20 || !value.bytesValue() || value.bytesValue()->size() > size) std::abort();
    }
  }
  // An answer ending 90 00 is always rebuilt, beginning with the status 00.
  const bool complete = size >= 3 && data[size - 2] == 0x90 && data[size - 1] == 0x00;
  if (complete && (out.empty() || out[0] != 0x00)) std::abort();
  if (!complete && out != platform::Bytes(data, data + size)) std::abort();
  return 0;
}
