// Fuzz target: arbitrary frames from the reader into the protocol controller's receive path (input format in
// ZazEvezovReceiveInput.h); fails when the controller is left in a state it must never be in.
#include <cstddef>
#include <cstdint>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovReceiveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zaz_test::TestChannel* channel = new zaz_test::TestChannel(false);
  static zaz_test::Recorder recorder;
  if (!zaz_test::feedReceiveInput(data, size, *channel, recorder)) __builtin_trap();
  return 0;
}
