#pragma once
// The tags a contactless start adds to the caller's: amount (9F02) and transaction type (9C) when absent, and on
// the reader that offers every interface itself (type 16) the interfaces (DFEF37) and the poll flag with the
// time-out (DFEF3C). Internal to the device core.
#include <cstdint>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

struct ContactlessTags {
  platform::Dictionary tags;
  bool usedAllInterfaces = false;  // DFEF37 was chosen as 07
  bool usedStripeOnly = false;     // DFEF37 was chosen as 01
};

// `amountDigits` is the 12-digit amount text. The caller's entries are kept as given.
MORVASK_EXPORT ContactlessTags contactlessTags(platform::Dictionary tags, const std::string& amountDigits,
                                               int32_t type, int32_t timeout, bool allInterfacesReader,
                                               bool allInterfaces, bool stripeOnly);

}  // namespace morvask::duv
