#pragma once
// Small companions of the scratch record: the command enums in flight, a command held back for the secure-PIN
// bridge, and options of the call under way that the reply decoder needs.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace drennik {

// Owned by the controller; read and written under the scratch record's mutex.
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
