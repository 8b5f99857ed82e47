/*
 * Plays a scripted reader: the constructor hooks onCommand into the simulated reader, and each
 * command that arrives is logged, matched to an answer and replied to through send. send turns
 * every frame into link bytes with wire, which enciphers non-acknowledgement frames while a
 * session token is set. The scripts, token, version bytes and logs are shared between the test's
 * calls and the callback, so mutex_ guards them. Because wire takes that mutex itself, onCommand
 * picks the answer under the lock and sends only after releasing it.
 */
#include "tools/halvek/legacy/DadiDar0LegacyResponder.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "platform/crypto/Crypto.h"

namespace halvek_sim {

using platform::Bytes;
using Lock = std::lock_guard<platform::Mutex>;

namespace {
constexpr std::size_t kChunk = 20;

// The current protocol's init carries TLV items of its own (DF852C, DF8303); the old one does not.
bool isCurrentProtocolInit(const Bytes& payload) {
  // Comparing i + 2 with the size, rather than i with size - 2, keeps the unsigned arithmetic from
  // wrapping, so a payload under three bytes simply yields false.
  for (std::size_t i = 0; i + 2 < payload.size(); ++i) {
    if (payload[i] == 0xDF && ((payload[i + 1] == 0x85 && payload[i + 2] == 0x2C) ||
                               (payload[i + 1] == 0x83 && payload[i + 2] == 0x03))) {
      return true;
    }
  }
  return false;
}

// Replies whose data end in the special check byte.
constexpr uint8_t kPowerOnIccReplyId = 0x27;
constexpr uint8_t kEncryptDataReplyId = 0x43;
bool endsWithCheckByte(uint8_t id) { return id == kPowerOnIccReplyId || id == kEncryptDataReplyId; }
}  // namespace

// The script captures this, so the responder must stay alive and at the same address for as long
// as the reader can still deliver commands.
DadiDar0LegacyResponder::DadiDar0LegacyResponder(SimHalvekReader& reader, ReaderLink link) : reader_(reader), link_(link) {
  reader_.setScript([this](const ReaderCommand& c) { return onCommand(c); });
}

void DadiDar0LegacyResponder::setAnswer(uint8_t commandId, Answer answer) {
  Lock g(mutex_);
  answers_[commandId] = std::move(answer);
}

void DadiDar0LegacyResponder::queueAnswer(uint8_t commandId, Answer answer) {
  Lock g(mutex_);
  // Answers for one ID form a first-in, first-out queue: onCommand takes from the front and erases
  // what it took.
  queued_[commandId].push_back(std::move(answer));
}

void DadiDar0LegacyResponder::setFirmwareVersion(uint8_t major, uint8_t minor) {
  Lock g(mutex_);
  major_ = major;
  minor_ = minor;
}

void DadiDar0LegacyResponder::setSessionToken(const Bytes& token) {
  Lock g(mutex_);
  sessionToken_ = token;
}

Bytes DadiDar0LegacyResponder::encipher(const Bytes& payload) const {
  Bytes plain = payload;
  // The CRC-8 is taken over the plain payload and enciphered with it. PKCS7 always adds 1 to 8
  // bytes, so an empty payload becomes one 8-byte block, while 7 bytes plus the CRC fill a block
  // and grow to 16.
  plain.push_back(drennik::CH3_crc8(payload));
  auto r = platform::crypto::cipher(platform::crypto::Operation::Encrypt, platform::crypto::Algorithm::DES,
                                    platform::crypto::kOptionPKCS7Padding, sessionToken_, {}, plain);
  return r.output;
}

std::optional<Bytes> DadiDar0LegacyResponder::decipher(const Bytes& payload) const {
  auto r = platform::crypto::cipher(platform::crypto::Operation::Decrypt, platform::crypto::Algorithm::DES,
                                    platform::crypto::kOptionPKCS7Padding, sessionToken_, {}, payload);
  // An empty output must be turned away here, since pop_back on an empty container is undefined.
  if (!r.ok() || r.output.empty()) return std::nullopt;
  r.output.pop_back();  // the CRC-8 check byte
  return r.output;
}

Bytes DadiDar0LegacyResponder::wire(const Frame& frame) const {
  Bytes body;
  // An acknowledgement has no length field and is never enciphered. Its payload is already [ID,
  // status], so accepting Init gives F1 50 00 and a CRC-8 over those three bytes; frame.status is
  // not used.
  if (frame.id == kAckId) {
    body = {kAckId};
    body.insert(body.end(), frame.payload.begin(), frame.payload.end());
    body.push_back(drennik::CH3_crc8(body));
  } else {
    Bytes data = frame.payload;
    uint8_t status = frame.status;
    {
      Lock g(mutex_);
      // The start-up frame stays in the clear even when a token is set.
      if (!sessionToken_.empty() && frame.id != kStartUpId) {
        if (endsWithCheckByte(frame.id)) {
          // The check byte belongs to the frame, not to the message: it stays in the clear and covers the
          // cipher text, which is what the link layer checks before the payload is deciphered.
          if (!data.empty()) data.pop_back();
          data = encipher(data);
          data.push_back(drennik::CH3_specialCrcCheckByte(data));
        } else {
          data = encipher(data);
        }
        // The bit is added to the status, so a resend marked 0x01 goes out as 0x41.
        status |= kEncryptedBit;
      }
    }
    body = SimHalvekReader::c05Frame(frame.id, status, data);
  }
  return link_ == ReaderLink::Jack ? body : SimHalvekReader::stuff(body);
}

void DadiDar0LegacyResponder::send(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    const Bytes w = wire(f);
    if (link_ == ReaderLink::Jack) {
      // On the jack a frame goes out whole, in a single call.
      reader_.sendRaw(link_, w);
      continue;
    }
    // Stuffing is done before the cut, so the pieces joined in order give back the stuffed frame.
    // A 45-byte frame leaves as 20, 20 and 5 bytes; the min stops the last piece at the end of the
    // data.
    for (std::size_t i = 0; i < w.size(); i += kChunk) {
      reader_.sendRaw(link_, Bytes(w.begin() + static_cast<std::ptrdiff_t>(i),
                                   w.begin() + static_cast<std::ptrdiff_t>(std::min(w.size(), i + kChunk))));
    }
  }
}

// The start-up message is the fixed record the reader sends, unstuffed, when its link comes up.
void DadiDar0LegacyResponder::sendStartUp() {
  // These bytes bypass wire, so neither the session token nor the chunking touches them.
  reader_.sendRaw(link_, Bytes{kStartUpId, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xBD});
}

std::vector<DadiDar0LegacyResponder::Frame> DadiDar0LegacyResponder::blocks(uint8_t id, const Bytes& data,
                                                                            std::size_t perBlock) {
  std::vector<Frame> out;
  // Rounds up, so 45 bytes at 20 per block make (45 + 19) / 20 = 3 blocks. Empty data still makes
  // one block, numbered 1 of 1 with no data. perBlock must not be zero, as it is the divisor.
  const std::size_t n = std::max<std::size_t>(1, (data.size() + perBlock - 1) / perBlock);
  for (std::size_t k = 0; k < n; ++k) {
    // Count and number take one byte each, so the data must fit into 255 blocks.
    Frame f{id, {static_cast<uint8_t>(n), static_cast<uint8_t>(k + 1)}, 0x00};
    const std::size_t from = k * perBlock;
    const std::size_t to = std::min(data.size(), from + perBlock);
    if (from < to) f.payload.insert(f.payload.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                                    data.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<Bytes> DadiDar0LegacyResponder::onCommand(const ReaderCommand& command) {
  // A command with a bad CRC gets no answer and is left out of the log.
  if (!command.crcOk) return std::nullopt;
  ReaderCommand c = command;
  Answer answer;
  {
    Lock g(mutex_);
    // Host acknowledgements are logged apart and end here; going further would acknowledge an
    // acknowledgement.
    if (c.commandId == kAckId) {
      hostAcks_.push_back(c.payload);
      return std::nullopt;
    }
    if ((c.status & kEncryptedBit) != 0 && !sessionToken_.empty()) {
      // When deciphering fails the payload stays as received, and the command is still logged and
      // answered.
      if (auto plain = decipher(c.payload)) c.payload = *plain;
    }
    commands_.push_back(c);
    // The order sets the priority: a current-protocol init beats any script and leaves queued
    // answers unused, then come the queue, the standing answer and the built-in Init reply. Other
    // commands keep the default Answer, a bare 0x00 acknowledgement. The test must follow
    // deciphering, because it searches the plain payload.
    if (c.framing == ReaderFraming::C11 || (c.commandId == kInitId && isCurrentProtocolInit(c.payload))) {
      // The current protocol's init: a reader on the old firmware answers "command not available" in old frames.
      answer.ackStatus = std::nullopt;
      // With ackStatus cleared, this refusal is the only frame sent, not a second acknowledgement
      // after a 0x00 one.
      answer.frames = {Frame{kAckId, {kInitId, 0xF1}}};
    } else if (auto q = queued_.find(c.commandId); q != queued_.end() && !q->second.empty()) {
      answer = q->second.front();
      q->second.erase(q->second.begin());
    } else if (auto a = answers_.find(c.commandId); a != answers_.end()) {
      answer = a->second;
    } else if (c.commandId == kInitId) {
      // Reached only when no answer is scripted for 0x50, so setAnswer on that ID replaces the
      // version reply as well.
      answer.frames = {Frame{kInitReplyId, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, major_, minor_}}};
    }
  }
  std::vector<Frame> frames;
  // The acknowledgement goes ahead of the scripted frames; without a status, those frames are sent
  // alone.
  if (answer.ackStatus) frames.push_back(Frame{kAckId, {c.commandId, *answer.ackStatus}});
  frames.insert(frames.end(), answer.frames.begin(), answer.frames.end());
  send(frames);
  return std::nullopt;
}

std::vector<ReaderCommand> DadiDar0LegacyResponder::commands() const {
  Lock g(mutex_);
  return commands_;
}

std::vector<Bytes> DadiDar0LegacyResponder::hostAcks() const {
  Lock g(mutex_);
  return hostAcks_;
}

std::size_t DadiDar0LegacyResponder::countOf(uint8_t commandId) const {
  Lock g(mutex_);
  return static_cast<std::size_t>(std::count_if(commands_.begin(), commands_.end(),
                                                [&](const ReaderCommand& c) { return c.commandId == commandId; }));
}

void DadiDar0LegacyResponder::clear() {
  // Only the logs are emptied; scripted answers, token and firmware version stay in force.
  Lock g(mutex_);
  commands_.clear();
  hostAcks_.clear();
}

}  // namespace halvek_sim
