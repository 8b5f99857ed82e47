// Arbitrary prompt-file text: byte 0 picks the message number, the rest is the file. A prompt found is never longer
// than half the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/corvane/sdk/device/DUV_PromptFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
  if (const auto prompt = morvask::duv::promptFromXml(xml, data[0] % 32)) {
    if (prompt->size() > xml.size() / 2 + 1) std::abort();
  }
  return 0;
}
