#pragma once
// The scratch record of the ZodEzire0 controller: the command in flight, its acknowledgement and resend
// bookkeeping, the response timer, and the data of replies that span several frames (application list, TLV
// blocks, encrypted data, CA public keys, APDU batches). One per process. It has no lock of its own: the
// controller guards every read and write with its one mutex and never calls out while holding it.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"
#include "platform/core/Time.h"

namespace drennik {

// The response timer: when it started, how long each wait is, how many resends it allows. No wait: no timer.
struct DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_TimerInfo {
  std::optional<platform::TimePoint> TimerDict_TimerStartTime;
  std::optional<double> TimerDict_maxSecondToWait;
  int TimerDict_maxResendCount = 0;
  void clear() { *this = {}; }
  [[nodiscard]] bool empty() const { return !TimerDict_maxSecondToWait; }
};

class DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_CmdTempData {
 public:
  static constexpr const char* kPresetAmountDict = "kZazEvezov3_AmountDataDict_PresetAmountDict";
  static constexpr const char* kIsRequestSetAmountByDevice = "kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice";

  static ZazEvezov3_EmvSwOldProtocl_CmdTempData& sharedInstance();
  // Resets the command fields; the timer record, amounts, device facts and batch survive.
  void clearCmdTempData();
  void clearPresetAmountData();
  void clearunifiedDeviceInfoDict();
  void clearBatchDataTempValue();
  // Back to a fresh record (tests).
  void resetForTesting() { *this = ZazEvezov3_EmvSwOldProtocl_CmdTempData(); }

  bool isReceivedAck = false;
  bool isJustSendAck = false;
  int32_t numOfApplicationList = 0;
  int32_t resentCmdCount = 0;
  int32_t currCmdBlockNum_OldProtocol = 0;
  std::string tlvHexString;
  platform::Array selectApplicationArray;
  std::optional<uint8_t> currReceivedCmdID;
  std::string currReceivedCmdName;
  std::optional<uint8_t> currReceivedResendByte;
  std::string currCmdName;
  uint8_t currCmdID = 0;
  platform::Bytes currCmdData;
  platform::Bytes tempAckData;
  ZazEvezov3_EmvSwOldProtocl_TimerInfo timerInfoDict;
  platform::Dictionary cardDataDict;
  unsigned checkCardResult = 39;
  platform::Array ignoreCmdArray;
  std::string tempOnlineProcessResult;
  bool isCalledSendOnlineProcessResult = false;
  bool isUsingGetProductInfoFreq = false;
  bool getDeviceInfoFlag_isDeviceHere = false;
  bool getDeviceInfoFlag_isGetDeviceInfoWithGetKsn = false;
  bool isSendApduWithPkcs7 = false;
  bool isGeneratingAck = false;
  bool isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
  bool isDeviceRequireLowOutputFreq = false;
  unsigned setAmountErrorType = 51;
  std::string setAmountErrorMessage;
  platform::Dictionary tempTransactionResultData;
  platform::Dictionary tempDeviceInfoResultDict;
  platform::Dictionary tempKsnResultDict;
  int32_t currSendEncryptDataIndex = 0;
  platform::Array tempEncryptDataInputArray;
  std::string tempEncryptDataResult;
  std::string tempEncryptDataKsn;
  unsigned tempEmvOption = 37;
  std::string tempTerminalTime;
  platform::Dictionary unifiedDeviceInfoDict{{"commandFormat", -1}, {"productID", ""}, {"productName", ""}};
  std::string tempCmdNameAfterCheckedDeviceCommandFormat;
  bool isUsingNewCommandFormat = false;
  int32_t totalNumberOfBatch = 0;
  int32_t currNumOfSentBatch = 0;
  int32_t currNumOfReceicedBatch = 0;
  std::string currKeyOfSentBatch;
  platform::Dictionary batchDataDict;
  platform::Dictionary batchResponseResultDict;
  platform::Dictionary amountDataDict;
  int32_t tempCheckCardTimeout = 120;
  platform::Dictionary tempCAPKResult;
};

}  // namespace drennik
