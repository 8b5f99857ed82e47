#pragma once
// A simulated Corvane reader on the far side of the phone's links, speaking the reader's three framings byte for
// byte (ReVOdank2 with CRC-16, the reply's CRC high byte first; legacy STX/ETX with LRC and SUM; uKel):
//   - Bluetooth LE: a type-8 reader ("VU-..." on service "1820", characteristic "2A80" written and notified) or a
//     type-16 reader ("470Q..." on either of its two services);
//   - accessory (Bluetooth classic): one per protocol suffix ("RIZuv 200" legacy, "reader" and "RIZaz" uKel);
//   - headphone jack: through the reader side of tools/corvane/audio (jack()); attaching it turns the phone's
//     system volume up to kJackSystemVolume, as the reader needs (a test of the SDK's low-volume refusal lowers
//     it afterwards); plug the jack in and give the reader a transaction script (SimCorvaneTransactionScript)
//     before a card read;
//   - bypass: a peer the device object hands frames to (bypassPeer()), answering through processBypassResponse.
// It records every request, answers from a script (by default: status 00 / ACK / ACK and "000"), sends unsolicited blocks, and
// injects the faults below into the next answer. Its work runs on a serial queue of its own, on virtual time under a
// platform::sim::Simulation or on real threads without one. The radio, jack and simulation must outlive it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_Device_Delegate.h"
#include "platform/Value.h"
#include "platform/accessory/sim/SimAccessory.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/ble/sim/SimPeripheral.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Time.h"
#include "tools/corvane/audio/SimRezIdoReader.h"

namespace corvane_sim {

enum class CorvaneFraming { Revo, Legacy, UKel };
// Jack: frames go out through the attached RezIdo jack reader.
enum class CorvaneLink { Ble, Accessory, Bypass, Jack };

struct CorvaneRequest {
  CorvaneLink link = CorvaneLink::Ble;
  CorvaneFraming framing = CorvaneFraming::Revo;
  platform::Bytes frame;
  uint8_t command = 0;     // ReVOdank2 only
  uint8_t subCommand = 0;  // ReVOdank2 only
  platform::Bytes body;    // ReVOdank2 data, legacy data, uKel body
  bool checksumOk = false;
};

enum class CorvaneFault {
  Silence,           // no answer
  BadChecksum,       // CRC / LRC / SUM of the answer wrong
  Nak,               // a legacy NAK 15 12 34 in place of the answer
  Chunked,           // the answer goes out in 5-byte pieces
  TwoFrames,         // the answer twice, in one notification or write
  Surplus,           // the answer and 3 stray bytes in one notification or write
  Notice,            // the 4-byte notice 02 01 6B 4C, then the answer
  LateSecondHalf,    // half the answer, the rest 1 s later
  LinkLossMidFrame,  // half the answer, then the link is lost
};

class SimCorvaneReader {
 public:
  // The answer frame for a request (use the framing helpers); nothing for silence.
  using Script = std::function<std::optional<platform::Bytes>(const CorvaneRequest&)>;

  SimCorvaneReader();
  ~SimCorvaneReader();
  SimCorvaneReader(const SimCorvaneReader&) = delete;
  SimCorvaneReader& operator=(const SimCorvaneReader&) = delete;

  // --- Links ---
  // type 8: "VU-3300 SIM" on "1820"; type 16: "470Q SIM" on the first service, or the second when `leService`.
  // The reader advertises the service it is reached on.
  std::shared_ptr<platform::sim::Peripheral> attachBle(platform::sim::Radio& radio, int type = 8,
                                                       std::optional<std::string> name = std::nullopt,
                                                       bool leService = false);
  // An accessory offering the vendor's protocols with these suffixes (the first one decides the framing heard).
  platform::sim::Accessory& attachAccessory(const std::vector<std::string>& suffixes);
  static constexpr float kJackSystemVolume = 1.0f;
  SimRezIdoReader& attachJack(platform::sim::HeadphoneJack& jack);
  SimRezIdoReader* jack() const { return jackReader_.get(); }
  // The delegate to hand the device object as its bypass delegate; answers inside bypassData unless delayed.
  std::shared_ptr<morvask::DUV_Device_Delegate> bypassPeer();
  std::shared_ptr<platform::sim::Peripheral> blePeripheral() const { return peripheral_; }
  platform::sim::Accessory* accessory() const { return accessory_.get(); }

  // --- Behaviour ---
  void setScript(Script script);
  // Answers in order, before the script is asked.
  void queueAnswer(platform::Bytes frame);
  void queueFault(CorvaneFault fault);
  // A fault for the answer to the next ReVOdank2 request of (command, sub-command) only; it goes before the queue.
  void queueFaultFor(uint8_t command, uint8_t subCommand, CorvaneFault fault);
  void setReplyDelay(platform::Duration delay);
  // A reader gone silent on every link: it hears and records every request and says nothing, neither answers nor
  // the frames it had still to send (on the jack, what it had already queued on the line goes out).
  void setSilent(bool silent);
  // Bypass answers inside bypassData (true, the default) or after the reply delay.
  void setBypassImmediate(bool immediate);
  // Called with every request the reader hears before it answers (on the jack: those its transaction script
  // answers), on the reader's thread; nothing: no longer called.
  using RequestObserver = std::function<void(const CorvaneRequest&)>;
  void setRequestObserver(RequestObserver observer);
  void observe(const CorvaneRequest& request) const;
  // Sends bytes unasked on a link, as they are.
  void sendUnsolicited(CorvaneLink link, const platform::Bytes& bytes);

  std::vector<CorvaneRequest> requests() const;
  std::size_t requestCount() const;
  void clearRequests();

  // --- Framing helpers ---
  static platform::Bytes revoReply(uint8_t command, uint8_t status, const platform::Bytes& data = {});
  static platform::Bytes legacyReply(const platform::Bytes& data);
  static platform::Bytes uKelReply(const platform::Bytes& data, bool ack = true);
  // A request as the reader hears it on a link (02 frames taken as legacy frames).
  static CorvaneRequest request(CorvaneLink link, platform::Bytes frame);
  // The answer when no script or queue says otherwise.
  static std::optional<platform::Bytes> defaultAnswer(const CorvaneRequest& request);

 private:
  class BypassPeer;
  void onBytes(CorvaneLink link, const platform::Bytes& bytes);
  void answer(const CorvaneRequest& request);
  void transmit(CorvaneLink link, platform::Bytes wire, std::optional<CorvaneFault> fault);
  void put(CorvaneLink link, const platform::Bytes& bytes);
  void loseLink(CorvaneLink link);

  mutable platform::Mutex mutex_;
  std::unique_ptr<platform::SerialQueue> queue_;
  Script script_;
  std::shared_ptr<RequestObserver> observer_;
  std::deque<platform::Bytes> answers_;
  std::deque<CorvaneFault> faults_;
  std::map<std::pair<uint8_t, uint8_t>, std::deque<CorvaneFault>> commandFaults_;
  platform::Duration replyDelay_ = std::chrono::milliseconds(20);
  bool silent_ = false;
  bool bypassImmediate_ = true;
  std::vector<CorvaneRequest> requests_;
  platform::Bytes blePending_;
  platform::Bytes accessoryPending_;
  CorvaneFraming accessoryFraming_ = CorvaneFraming::Legacy;
  std::string notifyCharacteristic_;
  std::shared_ptr<platform::sim::Peripheral> peripheral_;
  std::unique_ptr<platform::sim::Accessory> accessory_;
  std::unique_ptr<SimRezIdoReader> jackReader_;
  std::shared_ptr<BypassPeer> bypass_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane_sim
