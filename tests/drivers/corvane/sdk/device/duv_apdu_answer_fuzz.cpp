// Arbitrary exchange answers under every device type: byte 0 picks the type, the rest is the answer. No read may
// leave the answer, and a filled record holds only bytes the answer carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  if (size < 1) return 0;
  const int32_t type = data[0] % 18;
  const std::span<const uint8_t> answer(data + 1, size - 1);
  morvask::APDUResponse rec;
  if (duv::decodeApduAnswer(type, answer, &rec) == duv::ApduDecode::Filled) {
    const size_t n = (rec.response ? rec.response->size() : 0) + (rec.ksn ? rec.ksn->size() : 0);
    if (n > answer.size()) std::abort();
    if (rec.hasKSN && (!rec.ksn || rec.ksn->size() != 10)) std::abort();
  }
  if (const auto contents = duv::recordTemplateContents(answer)) {
    if (contents->data() < answer.data() || contents->data() + contents->size() > answer.data() + answer.size()) {
      std::abort();
    }
  }
  platform::Bytes copy(answer.begin(), answer.end());
  if (duv::rewriteCID82(copy) && copy.size() != answer.size()) std::abort();
  return 0;
}
