#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"

#include <mutex>

namespace drennik {

ZazEvezov3_CmdTempData& ZazEvezov3_CmdTempData::sharedInstance() {
  static ZazEvezov3_CmdTempData* instance = new ZazEvezov3_CmdTempData();  // lives for the process
  return *instance;
}

void ZazEvezov3_CmdTempData::resetForTesting() {
  std::lock_guard g(mutex_);
  ZazEvezov3_CmdTempData fresh;
  // Copy every field but the mutex.
  callbackType = fresh.callbackType;
  numOfApplicationList = 0;
  totalRemainingSendCount = 0;
  currCmdBlockNum_OldProtocol = 0;
  timerInfoDict = {};
  isDeviceRequireLowOutputFreq = false;
  autoConnectCounter = 0;
  setAmountErrorMessage.clear();
  tempConnectingPeripheral.clear();
  isReleasedAudioResource = false;
  totalNumberOfBatch = currNumOfSentBatch = currNumOfReceicedBatch = 0;
  currKeyOfSentBatch = 0;
  batchDataDict.clear();
  batchResponseResultDict.clear();
  BLEAutoConfigDictionary.clear();
  outCmdDictionary.clear();
  allReceivedDataDict.clear();
  currDeviceInfoDictionary.clear();
  amountDataDict.clear();
  currCmdChannelPayloadData.clear();
  currAckDataDictionary.clear();
  commandHistoryArray_Sent.clear();
  commandHistoryArray_Received.clear();
  currApiCore.clear();
  receivedInvalidCommandCounter = 0;
  oneTimeTestingCounter = 1;
  printerCommandDataDict.clear();
  printerCurrPrintData.clear();
  connectBTv4TimerDict.clear();
  emvTransactionLogResultArray.clear();
  continuousNackCounter = 0;
  oneTimeCallbackDict.clear();
  injectMasterKeyInputDict.clear();
  printModeDict.clear();
  isEnableBluetoothByAudio = true;
  isStateChangeDebugLogEnabled = false;
  isEnableBluetoothByAudio_AutoEnableAudio = false;
  isWaitingStopNfcDetectionAck = false;
  isWaitingForceDisconnectResult = false;
  previousCallbackName.clear();
  tempGetCapkListResultArray.clear();
  BTConnectionRecoveryDict.clear();
  isAllowToTriggerOnBTDisconnected = false;
  callbackReplacementDictionary.reset();
  SubAction_connectBT_deviceSerialNumber.clear();
  tempDeviceInfoDOL.clear();
  currDeviceInfoDOL.clear();
  tempDeviceInfoType = currDeviceInfoType = 0;
  IsInitCompleted = false;
}

void ZazEvezov3_CmdTempData::clearCmdTempData() {
  std::lock_guard g(mutex_);
  numOfApplicationList = 0;
  totalRemainingSendCount = 0;
  currCmdBlockNum_OldProtocol = 0;
}

void ZazEvezov3_CmdTempData::clearPresetAmountData() {
  std::lock_guard g(mutex_);
  amountDataDict.erase("kZazEvezov3_AmountDataDict_PresetAmountDict");
  amountDataDict.erase("kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice");
}

void ZazEvezov3_CmdTempData::clearVirarBatchExApduTempData() {
  std::lock_guard g(mutex_);
  totalNumberOfBatch = currNumOfSentBatch = currNumOfReceicedBatch = 0;
  currKeyOfSentBatch = 0;
  batchDataDict.clear();
  batchResponseResultDict.clear();
}

void ZazEvezov3_CmdTempData::clearCommandHistory() {
  std::lock_guard g(mutex_);
  commandHistoryArray_Sent.clear();
  commandHistoryArray_Received.clear();
}

void ZazEvezov3_CmdTempData::clearCurrDeviceInfoDictionary() {
  std::lock_guard g(mutex_);
  currDeviceInfoDictionary.clear();
  isDeviceRequireLowOutputFreq = false;
}

std::optional<platform::Value> ZazEvezov3_CmdTempData::getCurrDeviceInfoDictionaryWithKey(
    const std::string& key) const {
  std::lock_guard g(mutex_);
  const platform::Value* v = platform::lookup(currDeviceInfoDictionary, key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void ZazEvezov3_CmdTempData::setCurrDeviceInfoDictionaryWithKey(const std::string& key, platform::Value data) {
  std::lock_guard g(mutex_);
  currDeviceInfoDictionary[key] = std::move(data);
}

void ZazEvezov3_CmdTempData::removeObjectFromCurrDeviceInfoDictionaryWithKey(const std::string& key) {
  std::lock_guard g(mutex_);
  currDeviceInfoDictionary.erase(key);
}

}  // namespace drennik
