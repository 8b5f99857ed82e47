#pragma once
// The reader's side of the headphone jack for a Corvane audio reader: hears the phone's command waves, answers
// in the reader's burst code after a short delay, and sends unsolicited frames (card-slot notices, swipes).
// Answers: the legacy probe and the firmware-version package get ACK packages, the ReVOdank2 ping its fixed
// answer, the answers to the reader's display and PIN requests (61-01, 61-02) nothing, other commands the next
// scripted reply or, without one, the responder's answer to a ReVOdank2 command
// (when one is set), an ACK (legacy) or a status-0 ReVOdank2 reply.
// A silent reader hears everything and answers nothing. The reader checks what it hears: a legacy package with a
// wrong length or checksum, a key-load frame with a broken envelope, payload or check byte, or anything that is
// none of the reader's frames is refused with a NAK (69 00) and never answered as asked. A sound key-load step
// (the status request, the KSN and the key frame) gets the next scripted reply or the key-load acknowledgement.
//
// Create it after the jack and destroy it before; it needs a running simulation.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"
#include "tools/corvane/audio/RezIdoReaderModem.h"

namespace corvane_sim {

class SimRezIdoReader {
 public:
  static constexpr const char* kLegacyProbe = "0207007D530141023408505003";
  static constexpr const char* kFirmwareProbe = "0203007846013FBF03";
  static constexpr const char* kPing = "5265564F64616E6B3200180100007EB8";
  static constexpr const char* kFirmwareText = "RezIdo FW 1.0";
  static constexpr const char* kVuzOduProbe = "02534101350327";
  // The key load's first step, the status request, as the reader knows it byte for byte.
  static constexpr const char* kKeyLoadStatusRequest = "1910348E410F205903995B2E7F175E";
  // 06, then 02 "FF" "/xMBAu8=" (the status payload FF 13 01 02 EF) 0D 0A 03 and the check byte.
  static constexpr const char* kKeyLoadAcknowledgement = "060246462F784D424175383D0D0A036B";
  // What a garbled command gets: NAK 69 00, invalid command.
  static platform::Bytes refusal();

  explicit SimRezIdoReader(platform::sim::HeadphoneJack& jack);
  ~SimRezIdoReader();
  SimRezIdoReader(const SimRezIdoReader&) = delete;
  SimRezIdoReader& operator=(const SimRezIdoReader&) = delete;

  void setSilent(bool silent);
  void setBurstOptions(const BurstOptions& options);
  void setAnswerDelay(std::chrono::milliseconds delay);
  // The frame to answer the next ordinary command with (queued in order).
  void scriptReply(platform::Bytes frame);
  // Answers ReVOdank2 commands that no scripted reply answers: the frame to send, or nothing for silence.
  using Responder = std::function<std::optional<platform::Bytes>(const platform::Bytes& command)>;
  void setResponder(Responder responder);
  // Told every command text the reader hears, silent or not, in order, on the reader's thread (a scripted reader
  // answers from here); nothing: no longer told.
  using Hearing = std::function<void(const std::string& hex)>;
  void setHearing(Hearing hearing);
  // Sends a frame now, unasked; false when nothing on the phone records.
  bool sendFrame(const platform::Bytes& frame);
  // Sends a frame `delay` from now on the reader's one line, in order with its answers, unless `wanted` (asked
  // then) says no. A reader writes its line in order: what it said first is heard first.
  void sendFrameLater(platform::Bytes frame, platform::Duration delay, std::function<bool()> wanted = {});
  bool sendCardNotice(uint8_t status) { return sendFrame(legacyPackage({'N', status})); }
  // A glitchy line: the answer to the next ordinary command (not the ping or a probe) goes out `lead` after a burst
  // of its own, sent when the answer would have gone (a frame cut short, a frame started twice). Queued in order.
  void strayBeforeNextAnswer(platform::Bytes burst, std::chrono::milliseconds lead);

  // Every command text heard, in order, and the time each was heard (since the last forgetCommandsHeard).
  std::vector<std::string> commandsHeard() const;
  std::vector<platform::TimePoint> commandTimes() const;
  // A long run keeps the log from growing.
  void forgetCommandsHeard();
  // Commands refused as garbled.
  int refused() const;
  // Frames written to the line so far.
  int framesSent() const;

  static platform::Bytes legacyPackage(const platform::Bytes& data);
  // "ReVOdank2" 00, the command code it answers (18: the ping), status, big-endian length, data, CRC-16 high
  // byte first.
  static constexpr uint8_t kPingCommand = 0x18;
  static platform::Bytes revoReply(uint8_t status, const platform::Bytes& data = {}, uint8_t command = kPingCommand);

 private:
  void onCommand(const std::string& hex);
  void answerLater(platform::Bytes frame, bool ordinary);
  // Puts a frame on the line `delay` from now, never before a frame put there earlier.
  void queueOnLine(platform::Bytes frame, platform::Duration delay, std::function<bool()> wanted = {});

  struct Held {
    platform::Bytes frame;
    platform::Duration delay;
    std::function<bool()> wanted;
  };

  struct Stray {
    platform::Bytes burst;
    std::chrono::milliseconds lead;
  };

  platform::sim::HeadphoneJack& jack_;
  mutable platform::Mutex mutex_;
  RezIdoCommandDemodulator demodulator_;
  bool silent_ GUARDED_BY(mutex_) = false;
  BurstOptions burst_ GUARDED_BY(mutex_);
  std::chrono::milliseconds delay_ GUARDED_BY(mutex_){30};
  std::deque<platform::Bytes> scripted_ GUARDED_BY(mutex_);
  std::deque<Stray> strays_ GUARDED_BY(mutex_);
  Responder responder_ GUARDED_BY(mutex_);
  Hearing hearing_ GUARDED_BY(mutex_);
  std::vector<std::string> heard_ GUARDED_BY(mutex_);
  std::vector<platform::TimePoint> heardAt_ GUARDED_BY(mutex_);
  int refused_ GUARDED_BY(mutex_) = 0;
  int sent_ GUARDED_BY(mutex_) = 0;
  // When the last frame put on the line goes out.
  platform::TimePoint lineFreeAt_ GUARDED_BY(mutex_){};
  // Frames the responder queued while it made a command's answer: they follow that answer.
  std::vector<Held> held_ GUARDED_BY(mutex_);
  std::unique_ptr<platform::SerialQueue> line_;
};

}  // namespace corvane_sim
