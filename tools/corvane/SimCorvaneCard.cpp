/*
 * Answers a reader's contact-card requests from tables filled in beforehand. The function returned
 * by script() passes a request to answer(), which sorts it by framing, looks the C-APDU up and
 * wraps the result in the same framing. No value from answer() means that the request is not one
 * for the card, and the fallback takes it. One mutex is held for the whole of answer(), so seating
 * or removing the card cannot change the state halfway through a request.
 */
#include "tools/corvane/SimCorvaneCard.h"

#include <algorithm>

namespace corvane_sim {

using platform::Bytes;
using Lock = platform::MutexLock;

namespace {

constexpr uint8_t kCmdIcc = 0x2C, kSubPowerOn = 0x12, kSubExchange = 0x13, kSubPowerOff = 0x18;
constexpr uint8_t kCmdSlot = 0x60, kSubSlotStatus = 0x14;
constexpr uint8_t kAck = 0x06, kNak = 0x15;
const Bytes kUnknownInstruction{0x6D, 0x00};  // ISO 7816-4: instruction not supported

bool legacyIcc(const Bytes& body, uint8_t code) {
  return body.size() >= 3 && body[0] == 0x72 && body[1] == 0x46 && body[2] == code;
}

// The C-APDU of a legacy exchange body: after 72 46 xx, a KSN length and KSN for 63, the RezIdo variant byte
// (and KSN when encrypted) for 64.
Bytes legacyCapdu(const Bytes& body) {
  // Callers check legacyIcc first, so body[2] exists. For 72 46 63 02 AA BB 00 A4, at goes from 3
  // to 6 and the C-APDU is 00 A4. A KSN length that runs past the end gives an empty C-APDU.
  size_t at = 3;
  if (body[2] == 0x63 && body.size() > at) at += 1 + body[at];
  if (body[2] == 0x64 && body.size() > at) ++at;
  return at <= body.size() ? Bytes(body.begin() + static_cast<std::ptrdiff_t>(at), body.end()) : Bytes{};
}

}  // namespace

void SimCorvaneCard::setSeated(bool seated) {
  Lock g(mutex_);
  seated_ = seated;
}
bool SimCorvaneCard::seated() const {
  Lock g(mutex_);
  return seated_;
}
void SimCorvaneCard::setAtr(Bytes atr) {
  Lock g(mutex_);
  atr_ = std::move(atr);
}
void SimCorvaneCard::setAnswer(const Bytes& capdu, Bytes rapdu) {
  Lock g(mutex_);
  answers_[capdu] = std::move(rapdu);
}
void SimCorvaneCard::setLegacyAnswer(const Bytes& capdu, Bytes data) {
  Lock g(mutex_);
  legacyAnswers_[capdu] = std::move(data);
}
std::vector<Bytes> SimCorvaneCard::capdus() const {
  Lock g(mutex_);
  return capdus_;
}

SimCorvaneReader::Script SimCorvaneCard::script(SimCorvaneReader::Script fallback) {
  // The card must be owned by a shared_ptr, or this pointer is empty and the fallback gets every
  // request. Being weak, it lets the card go while a reader still holds the script.
  std::weak_ptr<SimCorvaneCard> self = weak_from_this();
  return [self, fallback](const CorvaneRequest& r) -> std::optional<Bytes> {
    if (auto card = self.lock()) {
      if (auto a = card->answer(r)) return a;
    }
    return fallback ? fallback(r) : SimCorvaneReader::defaultAnswer(r);
  };
}

std::optional<Bytes> SimCorvaneCard::answer(const CorvaneRequest& r) {
  Lock g(mutex_);
  if (r.framing == CorvaneFraming::Revo) {
    if (r.command == kCmdSlot && r.subCommand == kSubSlotStatus) {
      return SimCorvaneReader::revoReply(r.command, 0x00, Bytes{static_cast<uint8_t>(seated_ ? 0x03 : 0x01)});
    }
    if (r.command != kCmdIcc) return std::nullopt;
    if (r.subCommand == kSubPowerOn) {
      return seated_ ? SimCorvaneReader::revoReply(r.command, 0x00, atr_)
                     : SimCorvaneReader::revoReply(r.command, kNoCardStatus);
    }
    if (r.subCommand == kSubPowerOff) return SimCorvaneReader::revoReply(r.command, 0x00);
    if (r.subCommand == kSubExchange && r.body.size() > 1) {
      const Bytes capdu(r.body.begin() + 1, r.body.end());
      // Logged before the seated check, so capdus() also shows what was sent to an empty slot.
      capdus_.push_back(capdu);
      if (!seated_) return SimCorvaneReader::revoReply(r.command, kNoCardStatus);
      const auto it = answers_.find(capdu);
      return SimCorvaneReader::revoReply(r.command, 0x00, it != answers_.end() ? it->second : kUnknownInstruction);
    }
    return std::nullopt;
  }
  if (r.framing != CorvaneFraming::Legacy) return std::nullopt;
  const Bytes& body = r.body;
  if (legacyIcc(body, 0x6E)) {
    if (!seated_) return SimCorvaneReader::legacyReply(Bytes{kNak, 0x00, kNoCardStatus});
    // Filling with ACK and copying the ATR in from index 1 leaves the ACK in front: 3B 02 14 50
    // goes out as 06 3B 02 14 50.
    Bytes data(atr_.size() + 1, kAck);
    std::copy(atr_.begin(), atr_.end(), data.begin() + 1);
    return SimCorvaneReader::legacyReply(data);
  }
  if (legacyIcc(body, 0x4D)) return SimCorvaneReader::legacyReply(Bytes{kAck});
  if (legacyIcc(body, 0x24)) return SimCorvaneReader::legacyReply(Bytes{kAck, static_cast<uint8_t>(seated_ ? 0x03 : 0x01)});
  if (legacyIcc(body, 0x61) || legacyIcc(body, 0x63) || legacyIcc(body, 0x41) || legacyIcc(body, 0x64)) {
    const Bytes capdu = legacyCapdu(body);
    capdus_.push_back(capdu);
    if (!seated_) return SimCorvaneReader::legacyReply(Bytes{kNak, 0x00, kNoCardStatus});
    // The legacy table wins over answers_ for the same C-APDU, and its bytes go out without the
    // leading 00 added below.
    if (const auto it = legacyAnswers_.find(capdu); it != legacyAnswers_.end()) {
      return SimCorvaneReader::legacyReply(it->second);
    }
    const auto it = answers_.find(capdu);
    const Bytes& rapdu = it != answers_.end() ? it->second : kUnknownInstruction;
    Bytes data(rapdu.size() + 1, 0x00);
    std::copy(rapdu.begin(), rapdu.end(), data.begin() + 1);
    return SimCorvaneReader::legacyReply(data);
  }
  return std::nullopt;
}

}  // namespace corvane_sim
