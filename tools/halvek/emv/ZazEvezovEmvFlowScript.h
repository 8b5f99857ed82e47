#pragma once
// A simulated reader walking the host through an EMV card read in the current command protocol: each host command
// it knows is answered with its reply, then the reader events that follow it in a card read (each after its own
// delay). Acknowledgements the host sends for events, and commands the script does not know, get no answer.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace halvek_sim {

class ZazEvezovEmvFlowScript {
 public:
  // A reader-initiated frame: its identifier and TLV data, sent `after` the previous frame.
  struct Event {
    std::string commandId;
    platform::Bytes tlv;
    std::chrono::milliseconds after{50};
  };
  struct Step {
    platform::Bytes replyTlv;  // the reply to the command (identifier: the command's, top bit cleared, plus one)
    std::vector<Event> events;
  };
  // A frame to send and how long after the previous one.
  struct Outgoing {
    platform::Bytes frame;
    std::chrono::milliseconds after;
  };

  ZazEvezovEmvFlowScript() = default;
  ZazEvezovEmvFlowScript(ZazEvezovEmvFlowScript&& other) noexcept;

  void on(const std::string& commandId, Step step);
  // The frames that answer one host frame, in order; none for acknowledgements and unknown commands.
  std::vector<Outgoing> respondToFrame(const platform::Bytes& frame);
  // The host commands received so far (not the channel acknowledgements).
  std::vector<ZazEvezovRequest> received() const;
  void clearReceived();

  // The steps of a whole start-EMV card read: start (reply, card wait, application list), application chosen
  // (PIN request), PIN sent (PIN result, online request), online result (final confirmation), confirmation
  // (approved transaction result, the last of the transaction).
  static ZazEvezovEmvFlowScript cardRead();

 private:
  mutable platform::Mutex m_;
  std::map<std::string, Step> steps_;
  std::vector<ZazEvezovRequest> received_;
};

}  // namespace halvek_sim
