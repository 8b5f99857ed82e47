/*
 * Hands out the single command record and resets two separate groups of its fields: the command in
 * flight, and the amount answer.
 */
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_CmdTempData.h"

namespace drennik {

ZazEvezov3_PPOldProtocl_CmdTempData& ZazEvezov3_PPOldProtocl_CmdTempData::sharedInstance() {
  // Allocated once and never deleted, so the record stays usable while other static objects are
  // destroyed at exit.
  static auto* record = new ZazEvezov3_PPOldProtocl_CmdTempData();
  return *record;
}

// isSendApduWithPkcs7, the encryption blocks and tempCAPKResult are left as they are.
void ZazEvezov3_PPOldProtocl_CmdTempData::clearCmdTempData() {
  isReceivedAck = false;
  isJustSendAck = false;
  setAmountCommandFormatVersion = 0;
  numOfApplicationList = 0;
  resentCmdCount = 0;
  currCmdBlockNum_OldProtocol = 0;
  currCmdBlockNum_OldProtocolForSelectApplication = 0;
  cmdPayloadString.clear();
  selectApplicationArray.clear();
  currReceivedCmdName.clear();
  currCmdName.clear();
  currCmdID = 0;
  currCmdData.clear();
}

void ZazEvezov3_PPOldProtocl_CmdTempData::clearPresetAmountData() {
  isRequestSetAmountByDevice = false;
  presetAmountCmdData.clear();
  presetAmountCmdDataWithCurrencyCharacters.clear();
}

}  // namespace drennik
