/*
 * Keeps one function-local static answer record; clear leaves both its byte fields without a
 * value.
 */
#include "drivers/corvane/sdk/APDUResponse.h"

namespace morvask {

APDUResponse& APDUResponse::sharedController() {
  static APDUResponse shared;
  return shared;
}

void APDUResponse::clear() {
  response.reset();
  ksn.reset();
}

}  // namespace morvask
