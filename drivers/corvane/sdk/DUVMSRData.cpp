#include "drivers/corvane/sdk/DUVMSRData.h"

namespace morvask {

DUVMSRData& DUVMSRData::sharedController() {
  static DUVMSRData shared;
  return shared;
}

void DUVMSRData::clear() {
  // Only the stripe fields are emptied; the tag dictionaries stay.
  const auto unencrypted = std::move(unencryptedTags);
  const auto encrypted = std::move(encryptedTags);
  const auto masked = std::move(maskedTags);
  *this = DUVMSRData{};
  unencryptedTags = unencrypted;
  encryptedTags = encrypted;
  maskedTags = masked;
}

}  // namespace morvask
