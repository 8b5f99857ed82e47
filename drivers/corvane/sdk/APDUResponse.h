#pragma once
// The answer of a contact card to one command APDU (ISO 7816-4 5.1): data and status word. A plain record.
#include <cstdint>
#include <optional>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT APDUResponse {
 public:
  // One record for the whole process, made on first use; never cleared by this call.
  static APDUResponse& sharedController();
  // Drops the response data and the KSN only; flags, status bytes and length stay.
  void clear();

  bool hasKSN = false;
  bool hasEncryption = false;
  std::optional<platform::Bytes> response;  // data without the status word
  std::optional<platform::Bytes> ksn;       // key serial number when hasKSN
  uint8_t SW1 = 0;
  uint8_t SW2 = 0;
  int32_t apduLength = 0;
};

}  // namespace morvask
