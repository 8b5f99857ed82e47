#pragma once
// The scratch record of the DadiDar0 controller: the command in flight, its acknowledgement and resend
// bookkeeping, the response timer, and the data of exchanges that span several messages (amount, application list,
// numbered blocks, device facts). One per process. It has no lock of its own: the controller guards every read and
// write with its one mutex and never calls out while holding it.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"
#include "platform/core/Time.h"

namespace drennik {

// The response timer: when the first send went out, how many resends it allows, how long each wait is.
struct DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_TimerInfo {
  std::optional<platform::TimePoint> TimerDict_TimerStartTime;
  int TimerDict_maxResendCount = 0;
  std::optional<double> TimerDict_maxSecondToWait;
  void clear() { *this = {}; }
};

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_CmdTempData {
 public:
  static ZazEvezov3_PPOldProtocl_CmdTempData& sharedInstance();
  // Resets the command fields (the command identifier becomes 0, nothing to send).
  void clearCmdTempData();
  // Resets the amount answer prepared ahead of the reader's request.
  void clearPresetAmountData();
  // Back to a fresh record (tests).
  void resetForTesting() { *this = ZazEvezov3_PPOldProtocl_CmdTempData(); }

  bool isReceivedAck = false;
  bool isReceivedAckAndThisFwRequireAck = false;
  bool isRequestSetAmountByDevice = false;
  bool isJustSendAck = false;
  bool isSendApduWithPkcs7 = false;
  int32_t setAmountCommandFormatVersion = 0;
  int32_t numOfApplicationList = 0;
  int32_t resentCmdCount = 0;
  int32_t currCmdBlockNum_OldProtocol = 0;
  int32_t currCmdBlockNum_OldProtocolForSelectApplication = 0;
  platform::Bytes presetAmountCmdData;
  platform::Bytes presetAmountCmdDataWithCurrencyCharacters;
  std::string cmdPayloadString;
  platform::Array selectApplicationArray;
  std::string currReceivedCmdName;
  std::string currCmdName;
  uint8_t currCmdID = 0;
  platform::Bytes currCmdData;
  platform::Bytes tempAckData;
  ZazEvezov3_PPOldProtocl_TimerInfo timerInfoDict;
  platform::Dictionary deviceInfo;
  bool isMonitoringBTv2 = false;
  int32_t autoConnectCounter = 0;
  std::string setAmountErrorMessage;
  uint8_t currReceivedCmdID = 0;
  uint8_t currCmdResendByte = 0;
  platform::Dictionary tempConnectingPeripheral;
  int32_t currSendPrinterSplittedDataIndex = 0;
  platform::Array tempSplittedReceiptDataArray;
  int32_t currSendEncryptDataIndex = 0;
  platform::Array tempEncryptDataInputArray;
  std::string tempEncryptDataResult;
  std::string tempEncryptDataKsn;
  bool isReleasedAudioResource = false;
  bool isSpecialConnect = false;
  bool isConnectingBTv4Device = false;
  bool isRetryingConnectionBTv4 = false;
  int32_t connectRetryCountBTv4 = 0;
  platform::Dictionary tempTransactionResultData;
  platform::Dictionary tempCommandSeparatedDataDict;
  platform::Dictionary tempCommandGeneralDataDict;
  platform::Dictionary tempAmountDataDict;
  platform::Dictionary unifiedDeviceInfoDict;
  int32_t tempCheckCardTimeout = 120;
  bool isWaitingForCardInSwipeMode = false;
  platform::Dictionary tempCAPKResult;
  int32_t crcErrorCounter = 0;
};

}  // namespace drennik
