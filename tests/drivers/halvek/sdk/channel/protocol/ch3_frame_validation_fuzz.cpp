// Feeds arbitrary bytes through every received-frame check of the validator.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  // A new object for each input, so nothing held in it carries over to the next.
  drennik::CH3_ValidateSignalResult v;
  v.setStateObserver([](bool, int) {});
  v.decodeReceivedChannelData_C05(input);
  v.decodeReceivedChannelData_C11(input);
  v.decodeReceivedWholeChannelData_C11(input);
  // Tying the integer argument to the input length, in the range 0 to 63, makes a stored input
  // reproduce the same call.
  v.decodeReceivedChannelData_C05_WithoutSpecialChecking(static_cast<int>(size % 64), input);
  (void)drennik::CH3_ValidateSignalResult::getExpectedCommandLength_C11(input);
  (void)v.isOldCommandProtocolPrefix(input);
  (void)v.isValidOldCommandProtocol(input);
  (void)v.removeByteStuffing(input);
  return 0;
}
