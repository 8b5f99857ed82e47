#pragma once
// A simulated HALVEK reader on the far side of the phone's links, speaking the reader framing byte for byte:
//   - Bluetooth LE: service "FFA0" with "FFA1" (notify, replies), "FFA2" (write) and "FFA3" (write without
//     response); commands and replies are C11 frames (status, block byte, 2-byte length, payload, CRC-8), or
//     AABB-stuffed C05 frames when the reader is set up for them;
//   - accessory (Bluetooth classic): AABB-stuffed C05 frames (a C05 reader) or C11 frames (a current reader),
//     optionally behind an 8-byte transport header;
//   - headphone jack: the audio modem (commands heard in the phone's line code, replies sent as a Manchester wave),
//     C05 or C11 frames.
// Which framing a link takes unless its options say otherwise follows the reader's kind (ReaderKind): a bare
// reader is a C05 reader, SimHalvekPaymentReader's is a current one.
// It records every command, answers from a script (by default it echoes the payload back), and injects faults.
// Its work runs on a serial queue of its own, on virtual time under a platform::sim::Simulation or on real threads
// without one. The radio, jack and simulation it is attached to must outlive it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/accessory/sim/SimAccessory.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/ble/sim/SimPeripheral.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Time.h"

namespace halvek_sim {

enum class ReaderLink { Ble, Accessory, Jack };

// How a frame travels on a link.
enum class ReaderFraming {
  C11,         // status, block, length (2), payload, CRC-8
  C05,         // command, status, length (2), data, CRC-8
  StuffedC05,  // AA, C05 with AA/BB/CC escaped by CC, BB
};

struct ReaderCommand {
  ReaderLink link = ReaderLink::Ble;
  ReaderFraming framing = ReaderFraming::C11;
  platform::Bytes frame;    // the frame as received, unstuffed, without preamble
  uint8_t commandId = 0;    // C05: the command byte; C11: the status byte
  uint8_t status = 0;       // C05: the status byte; C11: the block byte
  platform::Bytes payload;  // C05 data or C11 payload
  bool crcOk = false;
  bool isStartUpProbe = false;  // the host's start-up probe, which the reader answers itself
  double heardRate = 0;         // jack: the bit rate the command wave decoded at
};

// The probe a host sends when a Bluetooth link comes up, and the reader's fixed answer to it.
inline const platform::Bytes& startUpProbe() {
  static const platform::Bytes probe{0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE};
  return probe;
}
inline const platform::Bytes& startUpAnswer() {
  static const platform::Bytes answer{0x66, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xBD};
  return answer;
}

// What goes wrong with the next reply (a command the script leaves unanswered leaves the fault queued, except
// Silence, which swallows the command itself).
enum class ReaderFault {
  Silence,             // no reply at all
  CorruptCrc,          // the reply's CRC byte is wrong
  DuplicateReply,      // the whole reply goes out twice
  DuplicateChunk,      // one chunk in the middle of the reply is sent twice
  DisconnectMidFrame,  // half the reply goes out, then the link is lost
};

struct ReaderBleOptions {
  std::string name = "HALVEK READER";
  ReaderFraming framing = ReaderFraming::C11;
  int rssi = -50;
  std::optional<platform::Bytes> manufacturerData = platform::Bytes{0x4E, 0x58, 0x10};
  std::vector<std::string> advertisedServices = {"FFA0"};
  bool offerSend = true;                 // "FFA2"
  bool offerSendWithoutResponse = true;  // "FFA3"
  bool offerReceive = true;              // "FFA1"
  bool receiveNotifies = true;           // "FFA1" offers notifications (else only reads)
};

// The kind of reader on the far side, which sets what an accessory or jack link takes when its options leave the
// framing (and, on the jack, the command rate) unset. Bluetooth LE is C11 for both.
enum class ReaderKind {
  // A reader of the C05 command generation, as the channel controller's older projects and the legacy
  // controllers speak to: stuffed C05 on the accessory; C05 on the jack, commands heard at 11025 bit/s.
  C05,
  // A current reader, as the card-reader manager's HALVEK driver speaks to (SimHalvekPaymentReader is one): C11
  // on every link (the host's init still goes stuffed or C05-framed, and is answered in C11); on the jack,
  // commands heard at 3000 bit/s, the rate the phone uses for a reader it has not heard yet.
  C11,
};

struct ReaderAccessoryOptions {
  std::string name = "HALVEK READER";
  std::string serialNumber = "SIM0001";
  // The vendor's protocol, which both the current driver and the channel controller look for.
  std::vector<std::string> protocolStrings = {"com.halvek.reader.protocol"};
  std::optional<ReaderFraming> framing;  // unset: the reader kind's
  bool transportHeader = false;          // replies carry 8 header bytes and a trailing byte
};

struct ReaderJackOptions {
  // C05 (readers on C05 jack frames), or C11 (commands carry a volume byte after the sync byte and a trailing
  // zero; replies are plain C11 frames); unset: the reader kind's.
  std::optional<ReaderFraming> framing;
  std::optional<double> commandRate;  // bit rate of the phone's command wave; unset: the reader kind's
  double alternateCommandRate = 0;  // C05: a second rate tried when a wave does not decode at the first (0: none)
  double replyRate = 7350;     // bit rate of the reader's reply wave
  int threshold = 3000;        // sample magnitude that counts as signal
};

class SimHalvekReader {
 public:
  // The reply payload for a command; std::nullopt for no reply.
  using Script = std::function<std::optional<platform::Bytes>(const ReaderCommand&)>;

  // A bare reader echoes every payload back; `kind` sets its accessory and jack defaults.
  explicit SimHalvekReader(ReaderKind kind = ReaderKind::C05);
  ~SimHalvekReader();
  SimHalvekReader(const SimHalvekReader&) = delete;
  SimHalvekReader& operator=(const SimHalvekReader&) = delete;

  // --- Links ---
  std::shared_ptr<platform::sim::Peripheral> attachBle(platform::sim::Radio& radio, const ReaderBleOptions& options = {});
  platform::sim::Accessory& attachAccessory(const ReaderAccessoryOptions& options = {});
  void attachJack(platform::sim::HeadphoneJack& jack, const ReaderJackOptions& options = {});
  std::shared_ptr<platform::sim::Peripheral> blePeripheral() const { return peripheral_; }
  platform::sim::Accessory* accessory() const { return accessory_.get(); }

  // --- Behaviour ---
  // Once this returns, the previous script is not running (unless this is called from inside it).
  void setScript(Script script);
  void queueFault(ReaderFault fault);
  // Replies go out in chunks of this size (Bluetooth LE notifications, accessory writes); 20 by default.
  void setChunkSize(std::size_t bytes);
  void setChunkInterval(platform::Duration interval);
  void setReplyDelay(platform::Duration delay);
  // Bit rate of the reader's later jack replies.
  void setJackReplyRate(double rate);

  // Sends a reply that answers no command (an unsolicited reader message) on the link given.
  void sendUnsolicited(ReaderLink link, const platform::Bytes& payload, uint8_t commandId = 0x00);
  // Puts raw bytes on a link as they are (no framing).
  void sendRaw(ReaderLink link, const platform::Bytes& bytes);
  // Sends a reply frame built by the caller (for scripts that answer later, on their own): as it is when no fault
  // is queued, otherwise with the next queued fault applied, as a scripted reply would have it.
  void sendReply(ReaderLink link, const platform::Bytes& frame);

  std::vector<ReaderCommand> commands() const;
  std::size_t commandCount() const;
  void clearCommands();

  // --- Framing helpers (shared with tests) ---
  static platform::Bytes c11Frame(uint8_t status, uint8_t block, const platform::Bytes& payload);
  static platform::Bytes c05Frame(uint8_t commandId, uint8_t status, const platform::Bytes& data);
  static platform::Bytes stuff(const platform::Bytes& frame);
  static platform::Bytes unstuff(const platform::Bytes& stuffed);  // AA ... BB in, frame out
  // The frame a reply payload becomes under `framing`.
  static platform::Bytes replyFrame(ReaderFraming framing, uint8_t commandId, const platform::Bytes& payload);

 private:
  struct LinkState {
    ReaderFraming framing = ReaderFraming::C11;
    platform::Bytes pending;  // received bytes not yet forming a frame
  };

  void onBytes(ReaderLink link, const platform::Bytes& bytes);
  void extractFrames(ReaderLink link);
  void handleCommand(ReaderCommand command);
  void transmit(ReaderLink link, const platform::Bytes& wire, std::optional<ReaderFault> fault);
  void putChunk(ReaderLink link, const platform::Bytes& chunk);
  void dropLink(ReaderLink link);
  void onJackOutput(const platform::sim::HeadphoneJack::Frame* frames, std::size_t count);
  void demodulateJackCommand(std::vector<int16_t> samples);
  // The first wave of `samples` made into a command and handled: where the wave ended, and whether it was a
  // command with a good check byte.
  struct JackWave {
    std::size_t end;
    bool clean;
  };
  JackWave takeJackWave(std::span<const int16_t> samples);
  LinkState& state(ReaderLink link);

  // Held (before mutex_) while the script runs, so that replacing it waits for that call.
  platform::RecursiveMutex scriptMutex_;
  mutable platform::Mutex mutex_;
  std::unique_ptr<platform::SerialQueue> queue_;
  Script script_;
  std::deque<ReaderFault> faults_;
  std::size_t chunkSize_ = 20;
  platform::Duration chunkInterval_ = std::chrono::milliseconds(15);
  platform::Duration replyDelay_ = std::chrono::milliseconds(20);
  std::vector<ReaderCommand> commands_;
  LinkState ble_;
  LinkState accessoryLink_;
  LinkState jackLink_{ReaderFraming::C05, {}};

  std::shared_ptr<platform::sim::Peripheral> peripheral_;
  std::unique_ptr<platform::sim::Accessory> accessory_;
  bool accessoryHeader_ = false;
  platform::sim::HeadphoneJack* jack_ = nullptr;
  ReaderKind kind_;
  ReaderJackOptions jackOptions_;  // framing and command rate always set once attached
  std::vector<int16_t> heard_;  // jack samples of the command being heard (audio thread)
  std::size_t quietRun_ = 0;
  int16_t previousSample_ = 0;
  bool hearing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace halvek_sim
