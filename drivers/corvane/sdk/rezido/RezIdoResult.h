#pragma once
// The status codes of every audio-reader operation and the {status, data} pair its command methods return.
#include <cstdint>
#include <optional>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

// Status of an audio-reader operation; the values cross to the device core as plain integers.
enum RDStatus : int64_t {
  RETURN_CODE_DO_SUCCESS = 0,
  RETURN_CODE_FAILED = 1,
  RETURN_CODE_NOT_ATTACHED = 2,
  RETURN_CODE_SDK_BUSY_MSR = 3,
  RETURN_CODE_MONO_AUDIO = 4,
  RETURN_CODE_CONNECTED = 5,
  RETURN_CODE_LOW_VOLUME = 6,
  RETURN_CODE_ERR_DISCONNECT = 7,
  RETURN_CODE_ERR_INVALID_PARAMETER = 8,
  RETURN_CODE_CANCELED = 9,
  RETURN_CODE_ERR_TIMEDOUT = 10,
};

// The name of a status ("RETURN_CODE_FAILED"), or no value for a code outside 0...10.
[[nodiscard]] MORVASK_EXPORT std::optional<const char*> RDStatus_lookup(int64_t status);

struct MORVASK_EXPORT RezIdoResult {
  int64_t status = RETURN_CODE_FAILED;
  std::optional<platform::Bytes> data;  // no value: nil

  bool operator==(const RezIdoResult&) const = default;
};

}  // namespace morvask
