#pragma once
// The process-wide scratch record of the command under way, shared by the current and the legacy protocol
// controllers.
//
// Ownership: the record belongs to the run loop of the channel layer's "sendAndDecodeThread" (or, when the
// channel runs no worker thread, to whoever drives the controller). It has no lock. The current-protocol
// controller reads and writes it only on that loop: its public calls hop there first. The legacy controllers
// follow the same rule: every read or write of this record runs on "sendAndDecodeThread" (post the work there with
// the channel's addToThread("sendAndDecodeThread", ...), or wait for it with RunLoop::postAndWait when an answer
// is needed at once); none keeps a reference to a field across a post.
#include "drivers/halvek/DrennikExport.h"
#include <algorithm>
#include <deque>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Exchange.h"
#include "platform/Value.h"
#include "platform/core/Time.h"

namespace drennik {

// Blocks of a multi-block reply accepted so far, in order from block 0.
struct DRENNIK_EXPORT ZazEvezov3_ReassemblyRecord {
  // A reply has at most 16 blocks (four bits of block index on the wire); more is never accepted.
  static constexpr int kMaxBlocks = 16;
  int maxBlockIndex = 0;
  int currMaxReceivedIndex = -1;
  std::map<int, platform::Bytes> blocks;
  bool empty() const { return blocks.empty(); }
  void clear() {
    maxBlockIndex = 0;
    currMaxReceivedIndex = -1;
    blocks.clear();
  }
};

// What each transaction owes: a card asks for one authorisation per transaction (EMV Book 3, 10.9). A start of
// EMV owes one online request; a request equal to one already taken is the reader sending that one again, whichever
// transaction runs now, and any further request in a transaction that has had its own is a repeat too.
struct ZazEvezov3_OnlineRequests {
  void transactionStarted() { owed = true; }
  [[nodiscard]] bool isRepeat(const platform::Bytes& request) const {
    return !owed || std::find(taken.begin(), taken.end(), request) != taken.end();
  }
  void take(const platform::Bytes& request) {
    owed = false;
    taken.push_back(request);
    if (taken.size() > kKept) taken.pop_front();
  }
  // The requests of the last transactions, which the reader may still send again.
  static constexpr std::size_t kKept = 4;
  bool owed = true;
  std::deque<platform::Bytes> taken;
};

class DRENNIK_EXPORT ZazEvezov3_CmdTempData {
 public:
  static ZazEvezov3_CmdTempData& sharedInstance();
  // Back to the values of a fresh record (tests only).
  void resetForTesting();

  int callbackType = -1;
  int numOfApplicationList = 0;
  int totalRemainingSendCount = 0;
  int currCmdBlockNum_OldProtocol = 0;
  // The exchange with the reader and its command time-out; the controller changes it, on its owner loop.
  ZazEvezov3_Exchange exchange;
  bool isDeviceRequireLowOutputFreq = false;
  int autoConnectCounter = 0;
  std::string setAmountErrorMessage;
  platform::Dictionary tempConnectingPeripheral;
  bool isReleasedAudioResource = false;
  int totalNumberOfBatch = 0;
  int currNumOfSentBatch = 0;
  int currNumOfReceicedBatch = 0;
  int64_t currKeyOfSentBatch = 0;
  platform::Dictionary batchDataDict;
  platform::Dictionary batchResponseResultDict;
  platform::Dictionary BLEAutoConfigDictionary;
  // The command under way, field by field.
  ZazEvezov3_OutCommand outCommand;
  // Options of the call under way that its reply needs ("kZazEvezov3_outCmdDictionaryKey_..." flags) and the last
  // write options, for the modules that read them by key.
  platform::Dictionary outCmdDictionary;
  ZazEvezov3_ReassemblyRecord allReceivedDataDict;
  platform::Dictionary currDeviceInfoDictionary;
  platform::Dictionary amountDataDict;
  ZazEvezov3_OutFrame currAckData;
  platform::Array commandHistoryArray_Sent;
  platform::Array commandHistoryArray_Received;
  std::string currApiCore;
  int receivedInvalidCommandCounter = 0;
  int oneTimeTestingCounter = 1;
  platform::Dictionary printerCommandDataDict;
  platform::Bytes printerCurrPrintData;
  platform::Dictionary connectBTv4TimerDict;
  platform::Array emvTransactionLogResultArray;
  int continuousNackCounter = 0;
  platform::Dictionary oneTimeCallbackDict;
  platform::Dictionary injectMasterKeyInputDict;
  platform::Dictionary printModeDict;
  bool isEnableBluetoothByAudio = true;
  bool isStateChangeDebugLogEnabled = false;
  bool isEnableBluetoothByAudio_AutoEnableAudio = false;
  bool isWaitingStopNfcDetectionAck = false;
  bool isWaitingForceDisconnectResult = false;
  std::string previousCallbackName;
  platform::Array tempGetCapkListResultArray;
  platform::Dictionary BTConnectionRecoveryDict;
  bool isAllowToTriggerOnBTDisconnected = false;
  std::optional<platform::Dictionary> callbackReplacementDictionary;
  std::string SubAction_connectBT_deviceSerialNumber;
  std::string tempDeviceInfoDOL;
  std::string currDeviceInfoDOL;
  uint64_t tempDeviceInfoType = 0;
  uint64_t currDeviceInfoType = 0;
  bool IsInitCompleted = false;
  // The online requests the reader raised, by transaction.
  ZazEvezov3_OnlineRequests onlineRequests;

  void clearCmdTempData();
  void clearPresetAmountData();
  void clearVirarBatchExApduTempData();
  void clearCommandHistory();
  void clearCurrDeviceInfoDictionary();
  std::optional<platform::Value> getCurrDeviceInfoDictionaryWithKey(const std::string& key) const;
  void setCurrDeviceInfoDictionaryWithKey(const std::string& key, platform::Value data);
  void removeObjectFromCurrDeviceInfoDictionaryWithKey(const std::string& key);

 private:
  ZazEvezov3_CmdTempData() = default;
};

}  // namespace drennik
