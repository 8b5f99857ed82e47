#pragma once
// The reply decoders of the DadiDar0 controller, behind DadiDar0DecodeCommandData: the front (naming, session
// decryption, acknowledgement, repeats), the reader's acknowledgements, start-up and init messages, numbered-block
// assembly, and the transaction replies. Internal to the controller.
#include <string>

#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"

namespace drennik {

class ZazEvezov3_PPOldProtocl_Intake {
 public:
  using Controller = ZazEvezov3_PPOldProtocl_MainController;
  using Frame = Controller::ReceivedFrame;

  explicit ZazEvezov3_PPOldProtocl_Intake(Controller& c) : c_(c) {}
  void decode(const platform::Dictionary& frame);

  // Transaction replies (one message each) and block replies once joined; false when the name is not theirs.
  bool decodeTransactionReply(const Frame& f);
  bool decodeJoinedBlocks(const Frame& f, const std::string& joined);

 private:
  void handleAck(const Frame& f);
  bool handleStartUpOrInit(const Frame& f);
  void assembleBlocks(const Frame& f);
  void dataLengthNotMatch(uint8_t id);
  void checkCardResult(const Frame& f, const platform::Bytes& data);
  void selectApplicationMessage(const Frame& f, const platform::Bytes& data);
  void deviceReturnAmount(const Frame& f);
  void setAmountRequest(const Frame& f);

  Controller& c_;
};

}  // namespace drennik
