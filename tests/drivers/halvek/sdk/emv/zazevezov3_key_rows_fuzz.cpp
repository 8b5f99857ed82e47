// Fuzz target: arbitrary data in every key, key-exchange, CA public key and EMV report reply, each after the
// command it answers. Input: [row][variant][data...]. The variant's bits pick the prepared state: a removal under
// way, a stored master-key injection input, a CA public key list read page by page (USB).
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

zaz_test::TestChannel& channel() {
  static zaz_test::TestChannel* c = new zaz_test::TestChannel(false);
  return *c;
}

struct Row {
  const char* replyId;
  int sentEnum;
};
constexpr Row kRows[] = {
    {"0037", 141}, {"0045", 157}, {"0041", 155}, {"0307", 143}, {"0047", 145}, {"0C33", 147},
    {"0C37", 149}, {"0C3B", 151}, {"0C3F", 153}, {"0035", 211}, {"0281", 190}, {"0283", 192},
    {"0285", 194}, {"0287", 196}, {"0289", 198}, {"028B", 200},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_MainController;
  if (size < 2) return 0;
  static zaz_test::Recorder recorder;
  zaz_test::prepareController(&channel(), &recorder);
  auto& c = ZazEvezov3_MainController::sharedController();
  auto& scratch = drennik::ZazEvezov3_CmdTempData::sharedInstance();
  auto& option = drennik::ZazEvezov3_InputOption::sharedInstance();
  auto& keys = drennik::ZazEvezov3_KeyCommands::sharedInstance();
  const Row& row = kRows[data[0] % std::size(kRows)];
  const uint8_t variant = data[1];
  option.updateCAPKOption_isRemoveCAPK = (variant & 1) != 0;
  if ((variant & 2) != 0) {
    scratch.injectMasterKeyInputDict = {
        {"kZazEvezov3_Wrapper_DictData",
         platform::Dictionary{{"tsk", "0102"}, {"tkek", "0304"}, {"tcmack", "0506"}, {"keyBundle", "0708"}}}};
  }
  if ((variant & 4) != 0) {
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("fuzz", 4);
    keys.getCAPKList();
  }
  c.clearTempCommandDataAndDictionary();
  c.setOutCommandDictionary(row.sentEnum, {});
  c.updateControllerState("fuzz", ZazEvezov3_MainController::kState_WaitingForResponse);
  c.decodeTlvCommandFormat({{"apiCommandID", row.replyId}, {"apiCommandData", platform::Bytes(data + 2, data + size)}});
  const int state = c.getZazEvezovState();
  if (state < 0 || state > 3) __builtin_trap();
  // A paged read in progress ends with an empty page.
  (void)keys.addCapkListPage({});
  option.updateCAPKOption_isRemoveCAPK = false;
  scratch.injectMasterKeyInputDict.clear();
  c.setDelegate(nullptr);
  recorder.clear();
  channel().clearSent();
  return 0;
}
