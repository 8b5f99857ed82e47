#pragma once
// What the audio reader reports to its delegate, the device core. Every hook is optional (empty by default).
// Events arrive on the main thread; RezIdo_ReceivedData on the receive loop's thread; VuzOdu messages and data on
// the thread that posted the VuzOdu notification.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT RezIdo_Delegate {
 public:
  virtual ~RezIdo_Delegate() = default;

  // A headset-type route appeared / went away.
  virtual void RezIdo_EventFunctionAttachment() {}
  virtual void RezIdo_EventFunctionDetachment() {}
  // An RDStatus: 5 connected, 1 failed, 9 cancelled, 2/3/4/6 refused, 7 disconnected.
  virtual void RezIdo_EventFunctionConnect(int64_t status) { (void)status; }
  virtual void RezIdo_EventFunctionMessage(const std::string& text) { (void)text; }
  // Swipe results: 0 with the received frame, 9 cancelled (no data), 10 timed out (the 3-byte reply).
  virtual void RezIdo_EventFunctionMSR(int64_t code, const std::optional<platform::Bytes>& card) {
    (void)code;
    (void)card;
  }
  // Contact-card status: 0x00/0x10/0x20 removed or absent, 0x01/0x11 inserted.
  virtual void RezIdo_EventFunctionICC(uint8_t status) { (void)status; }
  // A decoded reader frame.
  virtual void RezIdo_ReceivedData(const platform::Bytes& frame) { (void)frame; }

  // VuzOdu traffic, called only when implementsDataInOutMonitor() answers true.
  virtual bool implementsDataInOutMonitor() const { return false; }
  virtual void dataInOutMonitor(const platform::Bytes& data, bool incoming) {
    (void)data;
    (void)incoming;
  }
};

}  // namespace morvask
