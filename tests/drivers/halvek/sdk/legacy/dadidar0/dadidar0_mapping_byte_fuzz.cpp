// Fuzz target: replies in the mapping-byte format, arbitrary bytes under every reply name the decoder knows.
//
// Input: byte 0 picks the reply name (bit 7: an amount was prepared before, for the set-amount request); the rest
// is the payload from the header byte on.
#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MappingByte.h"
#include "platform/core/RunLoop.h"

namespace {

using drennik::ZazEvezov3_PPOldProtocl_MainController;
using platform::Bytes;

class Sink final : public drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate {};

ZazEvezov3_PPOldProtocl_MainController& ctl() { return ZazEvezov3_PPOldProtocl_MainController::sharedController(); }

constexpr std::array<const char*, 23> kNames = {
    "kCmdSet_Init_0x51", "kCmdSet_GetDeviceInfo_0x09", "kCmdSet_DeviceReturnAmount_0x57",
    "kCmdSet_UpdateTerminalSetting_0x47", "kCmdSet_ReadTerminalSetting_0x49", "kCmdSet_getEmvCardData_0x2D",
    "kCmdSet_GetPhoneNumber_0x73", "kCmdSet_AmountConfirm_0x30", "kCmdSet_OutputTransactionResult_0x11",
    "kCmdSet_CheckCardStatus_0x7B", "kCmdSet_SelectApplicationList_0x07", "kCmdSet_ReversalData_0x19",
    "kCmdSet_onRequestOnlineProcess_0x0F", "kCmdSet_onRequestAuthorisation_0x95",
    "kCmdSet_onRequestFinancialTransaction_0x97", "kCmdSet_BatchDataCapture_0x15",
    "kCmdSet_onReturnFinancialConfirmationMessage_0x93", "kCmdSet_onReturnFailureMessage_0x4D",
    "kCmdSet_SetAmount_0x05", "kCmdSet_RequestInsertCard_0x35", "kCmdSet_EnteringPin_0x0B",
    "kCmdSet_FinalConfirm_0x25", "kCmdSet_RequestCheckOnlineConnectivity_0x0D"};

void drain() {
  while (platform::RunLoop::main().runOnce(platform::now()) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink* sink = [] {
    drennik::CH3_GenericChannelController::tearDownForTesting();
    return new Sink();
  }();
  if (size == 0) return 0;
  ctl().resetForTesting();
  ctl().setDelegate(sink);
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("fuzz", 4);
  if ((data[0] & 0x80) != 0) {
    (void)ctl().setAmount({{"amount", "10.00"}, {"currencyCode", "840"}, {"transactionType", 107}});
    drain();
  }
  const Bytes payload(data + 1, data + size);
  ctl().decodeMappingByteCommandFormatData(kNames[(data[0] & 0x7F) % kNames.size()], payload);
  drain();
  // The same bytes twice: a reply in parts meets the part stored by the first.
  ctl().decodeMappingByteCommandFormatData(kNames[(data[0] & 0x7F) % kNames.size()], payload);
  drain();
  ctl().resetForTesting();
  platform::RunLoop::main().discardAll();
  return 0;
}
