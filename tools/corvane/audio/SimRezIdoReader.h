#pragma once
// The reader's side of the headphone jack for a Corvane audio reader: hears the phone's command waves, answers
// in the reader's burst code after a short delay, and sends unsolicited frames (card-slot notices, swipes).
// Answers: the legacy probe and the firmware-version package get ACK packages, the ReVOdank2 ping its fixed
// answer, other commands the next scripted reply or, without one, the responder's answer to a ReVOdank2 command
// (when one is set), an ACK (legacy) or a status-0 ReVOdank2 reply.
// A silent reader hears everything and answers nothing.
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
#include "tools/corvane/audio/RezIdoReaderModem.h"

namespace corvane_sim {

class SimRezIdoReader {
 public:
  static constexpr const char* kLegacyProbe = "0207007D530141023408505003";
  static constexpr const char* kFirmwareProbe = "0203007846013FBF03";
  static constexpr const char* kPing = "5265564F64616E6B3200180100007EB8";
  static constexpr const char* kFirmwareText = "RezIdo FW 1.0";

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
  // Sends a frame now, unasked; false when nothing on the phone records.
  bool sendFrame(const platform::Bytes& frame);
  bool sendCardNotice(uint8_t status) { return sendFrame(legacyPackage({'N', status})); }

  // Every command text heard, in order.
  std::vector<std::string> commandsHeard() const;
  // Frames written to the line so far.
  int framesSent() const;

  static platform::Bytes legacyPackage(const platform::Bytes& data);
  // "ReVOdank2" 00 18, status, big-endian length, data, CRC-16 high byte first.
  static platform::Bytes revoReply(uint8_t status, const platform::Bytes& data = {});

 private:
  void onCommand(const std::string& hex);
  void answerLater(platform::Bytes frame);

  platform::sim::HeadphoneJack& jack_;
  mutable platform::Mutex mutex_;
  RezIdoCommandDemodulator demodulator_;
  bool silent_ GUARDED_BY(mutex_) = false;
  BurstOptions burst_ GUARDED_BY(mutex_);
  std::chrono::milliseconds delay_ GUARDED_BY(mutex_){30};
  std::deque<platform::Bytes> scripted_ GUARDED_BY(mutex_);
  Responder responder_ GUARDED_BY(mutex_);
  std::vector<std::string> heard_ GUARDED_BY(mutex_);
  int sent_ GUARDED_BY(mutex_) = 0;
  std::unique_ptr<platform::SerialQueue> line_;
};

}  // namespace corvane_sim
