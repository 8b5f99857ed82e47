// Fuzz target: arbitrary TLV data in every device, printer, NFC, VAS, VIRAR and settings reply, each after the
// command it answers (so the shared settings identifiers reach every row). Input: [row][variant][TLV data...].
// The variant's low bits pick the prepared state: print blocks stored, a VIRAR batch under way, a device-information
// type.
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceReplyRows.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

zaz_test::TestChannel& channel() {
  static zaz_test::TestChannel* c = new zaz_test::TestChannel(false);
  return *c;
}

struct Row {
  const char* replyId;
  int sentEnum;  // the command it answers (0: a reader event)
};
constexpr Row kRows[] = {
    {"0001", 27},  {"0251", 129}, {"0253", 131}, {"0255", 133}, {"0237", 135}, {"0112", 137}, {"0235", 176},
    {"0266", 178}, {"0265", 182}, {"0128", 178}, {"0109", 119}, {"010A", 123}, {"010C", 123}, {"0118", 123},
    {"0271", 159}, {"0271", 164}, {"0271", 168}, {"0271", 172}, {"0273", 161}, {"0273", 162}, {"0273", 166},
    {"0273", 170}, {"0273", 174},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_MainController;
  if (size < 2) return 0;
  static zaz_test::Recorder recorder;
  zaz_test::prepareController(&channel(), &recorder);
  auto& c = ZazEvezov3_MainController::sharedController();
  auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
  const Row& row = kRows[data[0] % std::size(kRows)];
  const uint8_t variant = data[1];
  {
    if ((variant & 1) != 0) {
      scratch.printerCommandDataDict["Printer_xByteDataStringArray"] =
          platform::Array{platform::Bytes(512, 1), platform::Bytes(10, 2)};
    }
    scratch.currDeviceInfoType = (variant >> 2) % 7;
    scratch.BLEAutoConfigDictionary["kZazEvezov3_BLEAutoConfigDictionary_SuccessReceivedCounter"] = (variant >> 5) * 2;
  }
  if ((variant & 2) != 0) {
    drennik::ZazEvezov3_DeviceReplyRows::startVirarBatch(
        {{"a", platform::Array{"1", "00", "00A4"}}, {"b", platform::Array{"2", "00", "00B0"}}});
    (void)drennik::ZazEvezov3_DeviceReplyRows::takeNextVirarBatchEntry();
  }
  c.clearTempCommandDataAndDictionary();
  c.setOutCommandDictionary(row.sentEnum, {});
  c.updateControllerState("fuzz", ZazEvezov3_MainController::kState_WaitingForResponse);
  c.decodeTlvCommandFormat({{"apiCommandID", row.replyId}, {"apiCommandData", platform::Bytes(data + 2, data + size)}});
  const int state = c.getZazEvezovState();
  if (state < 0 || state > 3) __builtin_trap();
  drennik::ZazEvezov3_DeviceReplyRows::clearVirarBatch();
  c.setDelegate(nullptr);
  recorder.clear();
  channel().clearSent();
  return 0;
}
