#pragma once
// What a simulated ReVOdank2 or legacy Corvane reader says during transactions and configuration, and a script
// that plays a reader's side of a flow: answers by command and sub-command, and unsolicited results a little after
// a given answer (the EMV result after a start, the online request after an authentication, the final result after
// a completion, a contactless result after an activation). Told to stop (the cancel, 05-01), it drops the frames
// still to come, as a reader ends the transaction under way.
//
// Result frames carry the reader's own tags: DFEE25 (result code, 0100 advice, 0200 reversal), DFEE23 (a stripe
// block read by the contactless reader), FFEE12/DFEE12 (KSN); a length byte with bits A0 marks a masked item and
// C0 an encrypted one (the low bits count the length bytes that follow).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/Time.h"
#include "tools/corvane/SimCorvaneReader.h"

namespace corvane_sim {

// One TLV item; with `lengthFlags` (A0 masked, C0 encrypted) the length goes in the reader's long form
// (flags | 01, then one length byte).
platform::Bytes tlv(const platform::Bytes& tag, const platform::Bytes& value, uint8_t lengthFlags = 0);

// A ReVOdank2 result block: command (60 EMV, 02 contactless), status, attribute byte, DFEE25 when `result` is
// given, then `tags`.
platform::Bytes transactionResult(uint8_t command, uint8_t status, std::optional<uint16_t> result,
                                  const platform::Bytes& tags = {}, uint8_t attribute = 0x00);
inline platform::Bytes emvResult(std::optional<uint16_t> result, const platform::Bytes& tags = {}, uint8_t status = 0,
                                 uint8_t attribute = 0x00) {
  return transactionResult(0x60, status, result, tags, attribute);
}
inline platform::Bytes contactlessResult(uint8_t status, std::optional<uint16_t> result,
                                         const platform::Bytes& tags = {}, uint8_t attribute = 0x01) {
  return transactionResult(0x02, status, result, tags, attribute);
}
// The encrypted stripe block of a swipe: masked track 2 and its enciphered form (8-byte blocks) and a KSN.
platform::Bytes encryptedSwipeBlock(const std::string& maskedTrack2, const platform::Bytes& ksn);
// A contactless result whose card was swiped (R 0011) with the stripe block in DFEE23.
platform::Bytes contactlessSwipeResult(const platform::Bytes& swipeBlock, uint8_t status = 0x00);
// A legacy reader's EMV answer: 06, the reader's code (2 bytes), the attribute byte, the tags.
platform::Bytes legacyEmvAnswer(uint16_t code, uint8_t attribute, const platform::Bytes& tags);
// An auto-poll answer (03-40 or 03-00): a chip or contactless result (attribute, tags) ...
platform::Bytes autoPollChipAnswer(uint8_t status, uint8_t attribute, const platform::Bytes& tags,
                                   uint8_t subCommand = 0x40);
// ... or a stripe result (track 1, track 2, flag, tags).
platform::Bytes autoPollStripeAnswer(uint8_t status, const std::string& track1, const std::string& track2,
                                     const platform::Bytes& tags = {});

class SimCorvaneTransactionScript : public std::enable_shared_from_this<SimCorvaneTransactionScript> {
 public:
  // Plays on `reader`; unsolicited frames go out on `link` (on the jack: the reader's attached RezIdo reader).
  static std::shared_ptr<SimCorvaneTransactionScript> install(SimCorvaneReader& reader,
                                                               CorvaneLink link = CorvaneLink::Ble);
  explicit SimCorvaneTransactionScript(SimCorvaneReader& reader, CorvaneLink link);

  // The answers to (command, sub-command), in order; when they run out the last one given repeats. Nothing means
  // silence.
  void answer(uint8_t command, uint8_t subCommand, std::optional<platform::Bytes> frame);
  // The answers to (command, sub-command) from now on, in place of those not yet given and of the last one
  // repeating: what a new read finds, nothing left of the read before. None: the reader's own default answer.
  void answerFromNow(uint8_t command, uint8_t subCommand, std::vector<std::optional<platform::Bytes>> frames);
  // Unsolicited frames sent `delay` after each request of (command, sub-command), the first time only.
  void then(uint8_t command, uint8_t subCommand, platform::Bytes frame,
            platform::Duration delay = std::chrono::milliseconds(200));
  // The same, with the frame made from the request that caused it (a result that follows what the host said).
  using FrameFor = std::function<platform::Bytes(const CorvaneRequest&)>;
  void then(uint8_t command, uint8_t subCommand, FrameFor frame,
            platform::Duration delay = std::chrono::milliseconds(200));
  // A frame sent unasked after `delay`.
  void sendLater(platform::Bytes frame, platform::Duration delay);

  std::optional<platform::Bytes> respond(const CorvaneRequest& request);

 private:
  using Key = std::pair<uint8_t, uint8_t>;
  SimCorvaneReader& reader_;
  CorvaneLink link_;
  platform::SerialQueue queue_{"SimCorvaneTransactionScript"};
  mutable platform::Mutex mutex_;
  std::map<Key, std::vector<std::optional<platform::Bytes>>> answers_ GUARDED_BY(mutex_);
  std::map<Key, std::optional<platform::Bytes>> lastAnswers_ GUARDED_BY(mutex_);
  std::map<Key, std::vector<std::pair<FrameFor, platform::Duration>>> followUps_ GUARDED_BY(mutex_);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::atomic<uint64_t> stops_{0};
};

}  // namespace corvane_sim
