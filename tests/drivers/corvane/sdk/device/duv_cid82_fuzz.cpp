// Arbitrary CVM lists and TVRs through the CID 82 restore: byte 0 splits the rest into tag 8E and tag 95. The
// TVR keeps its length, and only its third byte may change, by bit 40.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = data[0] <= size - 1 ? data[0] : size - 1;
  const platform::Bytes cvm(data + 1, data + 1 + split);
  const platform::Bytes tvr(data + 1 + split, data + size);
  auto emv = std::make_shared<morvask::DUVEMVData>();
  platform::Dictionary tags;
  tags["8E"] = cvm;
  if (!tvr.empty()) tags["95"] = tvr;
  emv->unencryptedTags = tags;
  emv = morvask::DUV_Device::checkCID82(emv);
  const auto after = emv->unencryptedTags->find("95");
  if (tvr.empty()) {
    if (after != emv->unencryptedTags->end()) std::abort();
    return 0;
  }
  const platform::Bytes& changed = *after->second.bytesValue();
  if (changed.size() != tvr.size()) std::abort();
  for (size_t i = 0; i < tvr.size(); ++i) {
    const uint8_t allowed = i == 2 ? 0x40 : 0x00;
    if ((changed[i] & ~allowed) != (tvr[i] & ~allowed)) std::abort();
  }
  return 0;
}
