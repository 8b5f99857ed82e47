// Base64 text through the decoder with an output room and limit taken from the input: it never writes past the
// room, and text it wrote itself decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "drivers/corvane/sdk/crypto/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = data[0] % 64;
  const size_t limit = data[1] % 80;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  // The room sits in a vector of exactly that size, so a write past it is caught by the address sanitizer.
  std::vector<uint8_t> out(room);
  const int n = morvask::from64tobits(out, text, limit);
  if (n > static_cast<int>(room) || (limit != 0 && n > static_cast<int>(limit))) std::abort();

  const std::span<const uint8_t> raw(data + 2, size - 2);
  std::vector<uint8_t> back(raw.size() + 3);
  const std::string encoded = morvask::to64frombits(raw);
  const int decoded = morvask::from64tobits(back, encoded, 0);
  if (!raw.empty() && (decoded != static_cast<int>(raw.size()) ||
                       !std::equal(raw.begin(), raw.end(), back.begin())))
    std::abort();
  return 0;
}
