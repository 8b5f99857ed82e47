#pragma once
// Small companions of the scratch record: the command enums in flight, a command held back for the secure-PIN
// bridge, and options of the call under way that the reply decoder needs.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace drennik {

// One frame the host sends: a command (or one block of it) or an acknowledgement, with the fields the channel
// layer frames. The channel layer takes it as its dictionary (channelDictionary()); every other step reads the
// named fields.
struct DRENNIK_EXPORT ZazEvezov3_OutFrame {
  int apiCommandName = 0;         // the acknowledgement's enum; 0 for a command
  std::string apiCommandID;       // four hex digits, "" for a channel acknowledgement
  platform::Bytes apiCommandData;  // what this send carries: the whole payload, or the current block
  int intChannelStatus = 0;       // 0, or the status of a channel acknowledgement (NACK 1 … 7)
  int currentBlockIndex = 0;
  int maxBlockIndex = 0;
  bool isResend = false;
  bool isAudioCommand = false;
  bool isEnabledChannelEncryption = false;
  std::string sessionToken;
  bool isLogChannelCommand = true;
  // Bluetooth LE write options, set as the frame goes out.
  double writeValueDelay = 0.0;
  bool isWithResponse = true;

  // The channel layer's dictionary of this frame.
  platform::Dictionary channelDictionary() const;
};

// The command under way: the frame of its current send, its whole channel payload when split into blocks, and
// whether the send about to run starts the command's time-out. Owned by the controller's owner loop.
struct DRENNIK_EXPORT ZazEvezov3_OutCommand {
  ZazEvezov3_OutFrame frame;
  platform::Bytes wholePayload;  // empty unless the command goes in blocks
  bool isStartNewTimer = false;
  // Whether the command was split and has block `index`.
  bool hasBlock(int index) const { return !wholePayload.empty() && index >= 0 && index <= frame.maxBlockIndex; }
  void clear() { *this = ZazEvezov3_OutCommand{}; }
};

// Owned by the controller; touched only on its owner loop.
struct DRENNIK_EXPORT ZazEvezov3_CmdQueue {
  uint64_t CmdNameAfterInitCmd = 0;  // command to issue once an init handshake completes
  uint64_t currSentCmdName = 0;      // last command loaded for sending
  uint64_t currReceivedCmdName = 0;  // last reply decoded
  void clearCurrCmdQueueData() { CmdNameAfterInitCmd = currSentCmdName = currReceivedCmdName = 0; }
};

struct DRENNIK_EXPORT ZazEvezov3_CmdObject {
  std::string commandType;
  std::string functionName;
  platform::Dictionary functionParameterDictionary;
  std::string objDeviceInfoDOL;
  uint64_t objDeviceInfoType = 0;
  void resetProperty() { *this = ZazEvezov3_CmdObject{}; }
};

class DRENNIK_EXPORT ZazEvezov3_InputOption {
 public:
  static ZazEvezov3_InputOption& sharedInstance() {
    static ZazEvezov3_InputOption* instance = new ZazEvezov3_InputOption();
    return *instance;
  }
  bool updateCAPKOption_isRemoveCAPK = false;
  bool displayPromptOption_isDisplayOnly = false;
  std::string readTerminalSetting_inputTag;

 private:
  ZazEvezov3_InputOption() = default;
};

}  // namespace drennik
