/*
 * Turns an outgoing frame into the keyed dictionary the channel layer takes, and resets or edits
 * parts of the one process-wide command record. Each clear covers one group of fields and leaves
 * the rest alone, so a caller must pick the clears that match what has ended. Device info is
 * reached by key through small accessors that copy values out.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"

namespace drennik {

platform::Dictionary ZazEvezov3_OutFrame::channelDictionary() const {
  // A snapshot: fields changed afterwards, such as the write options, do not reach a dictionary
  // already built.
  return platform::Dictionary{{"apiCommandName", apiCommandName},
                              {"apiCommandID", apiCommandID},
                              {"apiCommandData", apiCommandData},
                              {"intChannelStatus", intChannelStatus},
                              {"currentBlockIndex", currentBlockIndex},
                              {"maxBlockIndex", maxBlockIndex},
                              {"isResend", isResend},
                              {"isAudioCommand", isAudioCommand},
                              {"isEnabledChannelEncryption", isEnabledChannelEncryption},
                              {"sessionToken", sessionToken},
                              {"kZazEvezov3_currDeviceInfoDictionary_IsLogChannelCommand", isLogChannelCommand},
                              {"writeValueDelay", writeValueDelay},
                              {"isWithResponse", isWithResponse}};
}

ZazEvezov3_CmdTempData& ZazEvezov3_CmdTempData::sharedInstance() {
  // Never deleted, so references to it stay valid during process exit.
  static ZazEvezov3_CmdTempData* instance = new ZazEvezov3_CmdTempData();  // lives for the process
  return *instance;
}

// Assigns over the existing object, so references from sharedInstance() remain usable.
void ZazEvezov3_CmdTempData::resetForTesting() { *this = ZazEvezov3_CmdTempData(); }

void ZazEvezov3_CmdTempData::clearCmdTempData() {
  numOfApplicationList = 0;
  totalRemainingSendCount = 0;
  currCmdBlockNum_OldProtocol = 0;
}

void ZazEvezov3_CmdTempData::clearPresetAmountData() {
  // Only these two keys go; other amount data stays.
  amountDataDict.erase("kZazEvezov3_AmountDataDict_PresetAmountDict");
  amountDataDict.erase("kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice");
}

void ZazEvezov3_CmdTempData::clearVirarBatchExApduTempData() {
  totalNumberOfBatch = currNumOfSentBatch = currNumOfReceicedBatch = 0;
  currKeyOfSentBatch = 0;
  batchDataDict.clear();
  batchResponseResultDict.clear();
}

void ZazEvezov3_CmdTempData::clearCommandHistory() {
  commandHistoryArray_Sent.clear();
  commandHistoryArray_Received.clear();
}

void ZazEvezov3_CmdTempData::clearCurrDeviceInfoDictionary() {
  currDeviceInfoDictionary.clear();
  // Reset with the dictionary, so the flag does not outlive the device info it accompanies.
  isDeviceRequireLowOutputFreq = false;
}

std::optional<platform::Value> ZazEvezov3_CmdTempData::getCurrDeviceInfoDictionaryWithKey(
    const std::string& key) const {
  // A missing key gives no value; a found one is copied, so later edits to the dictionary do not
  // affect the caller.
  const platform::Value* v = platform::lookup(currDeviceInfoDictionary, key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void ZazEvezov3_CmdTempData::setCurrDeviceInfoDictionaryWithKey(const std::string& key, platform::Value data) {
  currDeviceInfoDictionary[key] = std::move(data);
}

void ZazEvezov3_CmdTempData::removeObjectFromCurrDeviceInfoDictionaryWithKey(const std::string& key) {
  currDeviceInfoDictionary.erase(key);
}

}  // namespace drennik
