#pragma once
// The result of an EMV transaction step (contact or contactless), as the device core fills it in. A plain record:
// every field is public and setting it only stores.
#include <cstdint>
#include <memory>
#include <optional>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUVMSRData.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT DUVEMVData {
 public:
  // One record for the whole process, made on first use; never cleared by this call.
  static DUVEMVData& sharedController();
  // Result codes to -1, an empty stripe record in cardData, everything else empty.
  void clear();

  int32_t resultCode = 0;    // result of the step as the device core reports it
  int32_t resultCodeV2 = 0;  // result in the newer scheme, the one the driver adapter acts on
  bool hasAdvise = false;
  bool hasReversal = false;
  int32_t encryptionMode = 0;
  int32_t cardType = 0;  // 0 contact, 1 contactless
  std::optional<platform::Dictionary> unencryptedTags;
  std::optional<platform::Dictionary> encryptedTags;
  std::optional<platform::Dictionary> maskedTags;
  std::optional<platform::Bytes> KSN;    // key serial number of the DUKPT key that encrypted the data
  std::shared_ptr<DUVMSRData> cardData;  // stripe data that came with the transaction
};

}  // namespace morvask
