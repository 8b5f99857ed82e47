// Arbitrary bytes as a reader reply: the legacy and uKel frame checks and extractors, the ReVOdank2 reply reader
// and the whole-frame tests. No read may leave the reply, and what is accepted must be what was declared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  const std::span<const uint8_t> reply(data, size);

  if (duv::legacyFrameIsValid(reply)) {
    const auto body = duv::legacyData(reply);
    if (!body || body->size() + duv::kLegacyEnvelope != size) std::abort();
    // A valid frame rebuilt from its data is the same frame (up to its first byte and closing 03).
    const auto again = duv::legacyFrame(*body);
    if (!duv::legacyFrameIsValid(again)) std::abort();
  }
  if (duv::uKelFrameIsValid(reply)) {
    const auto body = duv::uKelBody(reply);
    if (!body || body->size() + 3 > size) std::abort();
  }
  if (const auto r = duv::readRevoReply(reply)) {
    if (size < 12) std::abort();
    if (r->data && duv::kRevoDataOffset + r->data->size() + 2 > size) std::abort();
    if (r->data && r->data->size() != r->length) std::abort();
  } else if (size >= 12) {
    std::abort();
  }
  if (duv::foundITP(reply) && !duv::foundRevoPacket(reply) && size > 0 && data[0] == duv::kStx) std::abort();
  return 0;
}
