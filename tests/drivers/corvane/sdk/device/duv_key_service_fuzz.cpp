// Arbitrary key-injection service answers: every stage's parse either hands out a non-empty command or an error
// text, and an error never reads as success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drivers/corvane/sdk/device/DUV_RemoteKeyInjection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  const platform::Bytes body(data, data + size);
  for (const char* stage : {duv::kStageAuthorize, duv::kStageStep1, duv::kStageStep2, duv::kStageStep3}) {
    std::string command, error;
    if (duv::getJsonData(body, stage, &command, &error)) {
      if (command.empty()) std::abort();
    } else if (duv::serviceErrorResult(error) == 0) {
      std::abort();
    }
  }
  (void)duv::convertReturnCode(std::string(body.begin(), body.end()));
  return 0;
}
