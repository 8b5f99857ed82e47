/*
 * Creates the shared scratch record and resets chosen groups of its fields, so that one group can
 * be cleared while the others keep their values.
 */
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CmdTempData.h"

namespace drennik {

ZazEvezov3_EmvSwOldProtocl_CmdTempData& ZazEvezov3_EmvSwOldProtocl_CmdTempData::sharedInstance() {
  // Never deleted, so the record stays usable while other static objects are destroyed at exit.
  static auto* record = new ZazEvezov3_EmvSwOldProtocl_CmdTempData();
  return *record;
}

// The last received command identifier, its resend byte and tempAckData are also left as they
// were.
void ZazEvezov3_EmvSwOldProtocl_CmdTempData::clearCmdTempData() {
  isReceivedAck = false;
  isJustSendAck = false;
  numOfApplicationList = 0;
  resentCmdCount = 0;
  currCmdBlockNum_OldProtocol = 0;
  tlvHexString.clear();
  currReceivedCmdName.clear();
  currCmdName.clear();
  selectApplicationArray.clear();
  currCmdID = 0;
  currCmdData.clear();
  getDeviceInfoFlag_isDeviceHere = false;
  getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = false;
}

void ZazEvezov3_EmvSwOldProtocl_CmdTempData::clearPresetAmountData() {
  // Only these two entries go; other amount data stays.
  amountDataDict.erase(kPresetAmountDict);
  amountDataDict.erase(kIsRequestSetAmountByDevice);
  tempTerminalTime.clear();
}

void ZazEvezov3_EmvSwOldProtocl_CmdTempData::clearunifiedDeviceInfoDict() {
  // Overwrites the entries instead of erasing them, so the three keys remain present.
  unifiedDeviceInfoDict["commandFormat"] = -1;
  unifiedDeviceInfoDict["productID"] = "";
  unifiedDeviceInfoDict["productName"] = "";
}

void ZazEvezov3_EmvSwOldProtocl_CmdTempData::clearBatchDataTempValue() {
  totalNumberOfBatch = 0;
  currNumOfSentBatch = 0;
  currNumOfReceicedBatch = 0;
  currKeyOfSentBatch.clear();
  batchDataDict.clear();
  batchResponseResultDict.clear();
}

}  // namespace drennik
