// The reader's side of transactions: result frames and the flow script.
#include "tools/corvane/SimCorvaneTransactions.h"

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

namespace corvane_sim {

using platform::Bytes;

namespace {

// Builds the byte frames a simulated reader sends during a payment and plays them back from a
// script. The frame builders are stateless: each assembles its data and leaves the outer framing
// to the reader's reply functions. The script is installed as the reader's responder, so each
// incoming request reaches respond(), which picks the immediate reply and schedules at most one
// later frame. Answers and follow-ups are queued per command and sub-command under one mutex, so a
// test queues them before the request that should use them arrives.
const Bytes kTagResult = {0xDF, 0xEE, 0x25};
const Bytes kTagSwipeBlock = {0xDF, 0xEE, 0x23};
constexpr size_t kCipherBlock = 8;
constexpr uint8_t kCmdCancel = 0x05;
constexpr uint8_t kSubCancel = 0x01;
constexpr size_t kRevoCommandOffset = 10;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

// Picks the length form by size and flags. Without flags, 16 bytes give 10, 200 bytes give 81 C8
// and 300 bytes give 82 01 2C; with flags A0, 8 bytes give A1 08.
Bytes tlv(const Bytes& tag, const Bytes& value, uint8_t lengthFlags) {
  Bytes out = tag;
  if (value.size() < 0x80 && lengthFlags == 0) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (lengthFlags != 0 && value.size() < 0x100) {
    // The reader's long form: the flag bits, then the count of length bytes.
    out.push_back(static_cast<uint8_t>(lengthFlags | 0x01));
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  append(out, value);
  return out;
}

Bytes transactionResult(uint8_t command, uint8_t status, std::optional<uint16_t> result, const Bytes& tags,
                        uint8_t attribute) {
  Bytes data{attribute};
  // The test is for presence, not value, so result 0000 still sends its tag. Result 0011 becomes
  // DF EE 25 02 00 11, high byte first.
  if (result) append(data, tlv(kTagResult, {static_cast<uint8_t>(*result >> 8), static_cast<uint8_t>(*result)}));
  append(data, tags);
  return SimCorvaneReader::revoReply(command, status, data);
}

Bytes encryptedSwipeBlock(const std::string& maskedTrack2, const Bytes& ksn) {
  const size_t len = maskedTrack2.size();
  // Rounds up to whole cipher blocks: a 39-character track gives (39 + 7) / 8 * 8 = 40. The length
  // field above the data still carries 39, so a parser has to repeat this rounding to find where
  // the KSN starts.
  const size_t enciphered = (len + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  Bytes fields;
  fields.push_back(0x80);                       // encode type: ISO/ABA
  fields.push_back(0x00);                       // read status
  fields.push_back(0x00);                       // track 1 length
  fields.push_back(static_cast<uint8_t>(len));  // track 2 length
  fields.push_back(0x00);                       // track 3 length
  fields.push_back(0x02);                       // masked track 2
  fields.push_back(ksn.empty() ? 0x02 : 0x82);  // enciphered track 2, KSN
  fields.insert(fields.end(), maskedTrack2.begin(), maskedTrack2.end());
  // Filler of the right length, not real ciphertext; deciphering it does not give the track back.
  fields.insert(fields.end(), enciphered, 0xA5);
  append(fields, ksn);
  // 02, the length of what follows the length field less the 3-byte trailer, the fields, LRC, SUM, 03.
  Bytes block{0x02, static_cast<uint8_t>(fields.size()), static_cast<uint8_t>(fields.size() >> 8)};
  append(block, fields);
  // Both check bytes cover the fields only, not the leading 02 or the length.
  block.push_back(morvask::duv::lrc(fields));
  block.push_back(morvask::duv::sum8(fields));
  block.push_back(0x03);
  return block;
}

Bytes contactlessSwipeResult(const Bytes& swipeBlock, uint8_t status) {
  return contactlessResult(status, 0x0011, tlv(kTagSwipeBlock, swipeBlock), 0x01);
}

Bytes legacyEmvAnswer(uint16_t code, uint8_t attribute, const Bytes& tags) {
  // The code goes high byte first, so 0004 is sent as 00 04 between the acknowledge byte and the
  // attribute.
  Bytes data{morvask::duv::kAck, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), attribute};
  append(data, tags);
  return SimCorvaneReader::legacyReply(data);
}

Bytes autoPollChipAnswer(uint8_t status, uint8_t attribute, const Bytes& tags, uint8_t subCommand) {
  (void)subCommand;
  Bytes data{attribute};
  append(data, tags);
  return SimCorvaneReader::revoReply(0x03, status, data);
}

// Each track follows its own length byte, so an empty track still takes one zero byte. No track 1,
// track 2 "12" and no tags give 00 02 31 32 00.
Bytes autoPollStripeAnswer(uint8_t status, const std::string& track1, const std::string& track2, const Bytes& tags) {
  Bytes data{static_cast<uint8_t>(track1.size())};
  data.insert(data.end(), track1.begin(), track1.end());
  data.push_back(static_cast<uint8_t>(track2.size()));
  data.insert(data.end(), track2.begin(), track2.end());
  data.push_back(tags.empty() ? 0x00 : 0x01);
  append(data, tags);
  return SimCorvaneReader::revoReply(0x03, status, data);
}

std::shared_ptr<SimCorvaneTransactionScript> SimCorvaneTransactionScript::install(SimCorvaneReader& reader,
                                                                                  CorvaneLink link) {
  auto script = std::make_shared<SimCorvaneTransactionScript>(reader, link);
  // The reader's callback holds only a weak reference, so the caller must keep the returned script
  // for as long as it should play. Once it is gone, the callbacks fall back to plain replies.
  std::weak_ptr<SimCorvaneTransactionScript> weak = script;
  if (link == CorvaneLink::Jack && reader.jack() != nullptr) {
    // On the jack the RezIdo reader answers its own probes and hands the ReVOdank2 commands to the script.
    reader.jack()->setResponder([weak](const Bytes& command) -> std::optional<Bytes> {
      if (auto s = weak.lock()) return s->respond(SimCorvaneReader::request(CorvaneLink::Jack, command));
      // A command too short to hold a byte at offset 10 is answered as a ping, which avoids
      // reading past its end.
      return SimRezIdoReader::revoReply(0x00, {}, command.size() > kRevoCommandOffset ? command[kRevoCommandOffset]
                                                                                : SimRezIdoReader::kPingCommand);
    });
    return script;
  }
  reader.setScript([weak](const CorvaneRequest& r) -> std::optional<Bytes> {
    if (auto s = weak.lock()) return s->respond(r);
    return SimCorvaneReader::defaultAnswer(r);
  });
  return script;
}

SimCorvaneTransactionScript::SimCorvaneTransactionScript(SimCorvaneReader& reader, CorvaneLink link)
    : reader_(reader), link_(link) {}

void SimCorvaneTransactionScript::answer(uint8_t command, uint8_t subCommand, std::optional<Bytes> frame) {
  platform::MutexLock lock(mutex_);
  // An empty optional is queued like any frame: it uses up one request and then repeats as silence
  // if it was the last.
  answers_[{command, subCommand}].push_back(std::move(frame));
}

void SimCorvaneTransactionScript::answerFromNow(uint8_t command, uint8_t subCommand,
                                                std::vector<std::optional<Bytes>> frames) {
  platform::MutexLock lock(mutex_);
  const Key key{command, subCommand};
  answers_[key] = std::move(frames);
  // Without this, an empty list would leave the old last answer repeating instead of the reader's
  // default. Follow-ups already queued for the key stay.
  lastAnswers_.erase(key);
}

void SimCorvaneTransactionScript::then(uint8_t command, uint8_t subCommand, Bytes frame, platform::Duration delay) {
  // Wraps the fixed frame in a function that ignores the request, so both kinds share one queue
  // and keep their order. The lock is taken in the overload called here.
  then(command, subCommand, FrameFor([frame = std::move(frame)](const CorvaneRequest&) { return frame; }), delay);
}

void SimCorvaneTransactionScript::then(uint8_t command, uint8_t subCommand, FrameFor frame, platform::Duration delay) {
  platform::MutexLock lock(mutex_);
  // Each entry serves one request: two calls for the same key answer the first and second
  // requests, not both the first.
  followUps_[{command, subCommand}].emplace_back(std::move(frame), delay);
}

void SimCorvaneTransactionScript::sendLater(Bytes frame, platform::Duration delay) {
  std::weak_ptr<bool> alive = alive_;
  // Remembers the cancel count at scheduling time. A frame scheduled at count 0 is dropped if a
  // cancel has raised it to 1 by the time it is due, while frames scheduled after the cancel still
  // go out.
  const uint64_t stops = stops_.load();
  if (link_ == CorvaneLink::Jack && reader_.jack() != nullptr) {
    // On the jack's one line, behind the answer the reader gives first, however the machine schedules threads.
    reader_.jack()->sendFrameLater(std::move(frame), delay,
                                   [this, alive, stops] { return !alive.expired() && stops_.load() == stops; });
    return;
  }
  queue_.asyncAfter(delay, [this, alive, stops, frame = std::move(frame)] {
    // The alive check comes first so that a destroyed script's counter is not read through this.
    if (!alive.expired() && stops_.load() == stops) reader_.sendUnsolicited(link_, frame);
  });
}

std::optional<Bytes> SimCorvaneTransactionScript::respond(const CorvaneRequest& request) {
  // The cancel ends the transaction under way: nothing it was still to say goes out.
  if (request.command == kCmdCancel && request.subCommand == kSubCancel) ++stops_;
  // The jack's requests come here straight from the jack reader, not through the reader's own answer.
  if (request.link == CorvaneLink::Jack) reader_.observe(request);
  std::optional<Bytes> reply = SimCorvaneReader::defaultAnswer(request);
  std::vector<std::pair<FrameFor, platform::Duration>> follow;
  {
    platform::MutexLock lock(mutex_);
    const Key key{request.command, request.subCommand};
    // Requests in other framings keep the default answer and use up nothing from the script.
    if (request.framing == CorvaneFraming::Revo) {
      if (auto it = answers_.find(key); it != answers_.end() && !it->second.empty()) {
        reply = it->second.front();
        // Saved before the entry is erased, so the last answer given can repeat once the queue is
        // empty.
        lastAnswers_[key] = reply;
        it->second.erase(it->second.begin());
      } else if (auto last = lastAnswers_.find(key); last != lastAnswers_.end()) {
        reply = last->second;
      }
      // Independent of the reply chosen above: a request answered with silence still triggers its
      // follow-up, as a contactless activation does when the card's result comes later.
      if (auto it = followUps_.find(key); it != followUps_.end() && !it->second.empty()) {
        follow.push_back(std::move(it->second.front()));
        it->second.erase(it->second.begin());
      }
    }
  }
  // Runs after the lock is released, so a frame function may itself call answer() or then(). The
  // frame is built now, from this request; only its sending waits for the delay.
  for (auto& [frame, delay] : follow) sendLater(frame(request), delay);
  return reply;
}

}  // namespace corvane_sim
