#pragma once
// The result of a magnetic-stripe read, as the device core fills it in. A plain record: every field is public and
// setting it only stores; `clear` empties it except for its tag dictionaries.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT DUVMSRData {
 public:
  // One record for the whole process, made on first use; never cleared by this call.
  static DUVMSRData& sharedController();
  void clear();

  int32_t event = 0;               // kind of stripe event
  int32_t captureEncodeType = 0;   // encoding of the captured card data
  int32_t captureEncryptType = 0;  // encryption of the captured card data
  std::optional<platform::Bytes> cardData;  // the whole card data block as received
  std::optional<std::string> track1;
  std::optional<std::string> track2;
  std::optional<std::string> track3;
  int32_t track1Length = 0;
  int32_t track2Length = 0;
  int32_t track3Length = 0;
  std::optional<platform::Bytes> encTrack1;
  std::optional<platform::Bytes> encTrack2;
  std::optional<platform::Bytes> encTrack3;
  std::optional<platform::Bytes> hashTrack1;
  std::optional<platform::Bytes> hashTrack2;
  std::optional<platform::Bytes> hashTrack3;
  std::optional<std::string> RSN;      // reader serial number
  std::optional<platform::Bytes> KSN;  // key serial number of the DUKPT key
  std::optional<platform::Bytes> sessionID;
  uint8_t readStatus = 0;
  int32_t errorCode = 0;
  bool iccPresent = false;  // a chip card sits in the slot
  std::optional<platform::Dictionary> unencryptedTags;
  std::optional<platform::Dictionary> encryptedTags;
  std::optional<platform::Dictionary> maskedTags;
};

}  // namespace morvask
