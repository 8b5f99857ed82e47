/*
 * Resets the shared record to its defaults, then sets both codes to -1, as the default 0 would
 * read as approved.
 */
#include "drivers/corvane/sdk/DUVEMVData.h"

namespace morvask {

DUVEMVData& DUVEMVData::sharedController() {
  static DUVEMVData shared;
  return shared;
}

void DUVEMVData::clear() {
  *this = DUVEMVData{};
  resultCode = -1;
  resultCodeV2 = -1;
  cardData = std::make_shared<DUVMSRData>();
}

}  // namespace morvask
