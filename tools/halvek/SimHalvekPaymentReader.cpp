#include "tools/halvek/SimHalvekPaymentReader.h"

#include <mutex>

#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace halvek_sim {

using namespace std::chrono_literals;
using platform::Bytes;
using R = ZazEvezovReaderResponder;

namespace {

// Host commands of a card read, and the reader events that answer them.
constexpr const char* kStartEmv = "8200";
constexpr const char* kOnlineResult = "8218";
constexpr const char* kConfirm = "822A";
constexpr const char* kDeviceInfo = "8000";
constexpr const char* kStopRead = "8010";  // the generic cancel; DF59 names what it cancels
constexpr const char* kCardWait = "0101";
constexpr const char* kCheckCardResult = "0102";
constexpr const char* kOnlineRequest = "0248";
constexpr const char* kFinalConfirm = "0228";
constexpr const char* kTxnResult = "0226";
constexpr const char* kInit = "50";
// How soon the reader sends a frame again after the host refused it.
constexpr auto kResendDelay = std::chrono::milliseconds(20);

// Authorisation response code "00" (ASCII "3030", EMV Book 4 A6) approves; DF2A 00 approved, 02 declined.
constexpr const char* kApprovedResponseCode = "3030";
constexpr const char* kResultApproved = "00";
constexpr const char* kResultDeclined = "02";

// POS entry mode 9F39: integrated circuit card, contactless chip, full magnetic stripe (ISO 8583 field 22).
constexpr const char* kEntryChip = "05";
constexpr const char* kEntryContactless = "07";
constexpr const char* kEntryMagneticStripe = "90";

// Check-card result DF50 of a swiped card; DF8221 01 marks a reply as the last of the transaction.
constexpr const char* kCardSwiped = "02";
constexpr const char* kLastOfTransaction = "01";

// The test card's application: Visa credit (EMV Book 3 Annex A: 4F AID, 9F12 preferred name).
constexpr const char* kAid = "A0000000031010";
constexpr const char* kPreferredName = "5649534120435245444954";  // "VISA CREDIT"

Bytes join(std::initializer_list<Bytes> items) {
  Bytes out;
  for (const Bytes& b : items) out.insert(out.end(), b.begin(), b.end());
  return out;
}

uint64_t amountOf(const ZazEvezovRequest& start) {
  const auto text = platform::stringFor(start.tlv, "9F02");
  if (!text || text->empty() || text->size() > 12) return 0;
  uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

SimHalvekPaymentReader::SimHalvekPaymentReader() : reader_(ReaderKind::C11) {
  // The init answer names the product and firmware, as a current reader's does.
  responder_.script(kInit, {ZazEvezovAction::reply(join({R::tlvHex("D3", "30353030"), R::tlvHex("D7", "312E302E30")}))});
  reader_.setScript([this](const ReaderCommand& command) -> std::optional<Bytes> {
    if (silent_) return std::nullopt;
    platform::Duration delay = 0ms;
    // The main run loop outlives this reader on the real back end: what is still pending when it goes is dropped.
    std::weak_ptr<bool> alive = alive_;
    if (const auto ack = R::parseFrame(command.frame); ack && ack->isChannelAck && ack->channelStatus != 0) {
      // The host refused the reader's last frame (it came garbled, noise on the line): the reader sends it again.
      platform::RunLoop::main().postAfter(kResendDelay, [this, alive, link = command.link] {
        if (alive.expired()) return;
        std::optional<Bytes> last;
        {
          std::lock_guard g(m_);
          if (const auto it = lastSent_.find(link); it != lastSent_.end()) last = it->second;
        }
        if (last) reader_.sendReply(link, *last);
      });
      return std::nullopt;
    }
    const auto outgoing = respondToFrame(command.frame);
    // What a stop voids: every frame of this answer that has not gone out when the next stop comes.
    const uint64_t stops = readsStopped_.load();
    for (const auto& o : outgoing) {
      delay += o.after;
      platform::RunLoop::main().postAfter(delay, [this, alive, stops, link = command.link, frame = o.frame] {
        if (alive.expired() || readsStopped_.load() != stops) return;
        {
          std::lock_guard g(m_);
          lastSent_[link] = frame;
        }
        reader_.sendReply(link, frame);
      });
    }
    return std::nullopt;
  });
}

SimHalvekPaymentReader::~SimHalvekPaymentReader() {
  reader_.setScript(nullptr);
  alive_.reset();
}

void SimHalvekPaymentReader::setReadTime(std::chrono::milliseconds time) {
  std::lock_guard g(m_);
  readTime_ = time;
}

void SimHalvekPaymentReader::presentCard(PresentedCard how) {
  std::lock_guard g(m_);
  presented_ = how;
}

SimHalvekPaymentReader::ReadRecord SimHalvekPaymentReader::lastRead() const {
  std::lock_guard g(m_);
  return last_;
}

std::vector<std::string> SimHalvekPaymentReader::commandsReceived() const {
  std::lock_guard g(m_);
  return commands_;
}

void SimHalvekPaymentReader::forgetHistory() {
  reader_.clearCommands();
  if (auto peripheral = reader_.blePeripheral()) peripheral->clearWrites();
  flow_.clearReceived();
  std::lock_guard g(m_);
  responder_.clearReceived();
  commands_.clear();
}

ZazEvezovEmvFlowScript::Step SimHalvekPaymentReader::startStep(const ZazEvezovRequest& start) {
  std::lock_guard g(m_);
  const Bytes ksn = card_.nextKSN();
  const Bytes wait = R::tlvHex("DF0E", "03");
  if (presented_ == PresentedCard::swipe) {
    // A swipe ends the card read: the check-card result carries the track-data packet and is the last reply.
    const auto swiped = card_.swipe(ksn);
    last_ = ReadRecord{platform::toHex(ksn), platform::toHex(swiped.track1Field), amountOf(start), ""};
    const Bytes result = join({R::tlvHex("DF50", kCardSwiped), R::tlv("DF41", swiped.packet),
                               R::tlvHex("9F39", kEntryMagneticStripe), R::tlvHex("DF8221", kLastOfTransaction)});
    return {R::tlvHex("DE", "00"), {{kCardWait, wait}, {kCheckCardResult, result, readTime_}}};
  }
  const Bytes enciphered = SimHalvekTestCard::encipher(ksn, card_.sensitiveTlv());
  pendingOnline_.clear();
  last_ = ReadRecord{platform::toHex(ksn), platform::toHex(enciphered), amountOf(start), ""};
  const bool tapped = presented_ == PresentedCard::tap;
  // The online request: KSN, enciphered card data, masked PAN, entry mode and the receipt tags.
  const Bytes online = join({R::tlv("C0", ksn), R::tlv("C2", enciphered), R::tlvHex("C4", card_.maskedPan()),
                             R::tlvHex("9F39", tapped ? kEntryContactless : kEntryChip),
                             R::tlvHex("9F26", "1122334455667788"), R::tlvHex("95", "0000008000"),
                             R::tlvHex("9B", "E800"), R::tlvHex("4F", kAid), R::tlvHex("9F12", kPreferredName)});
  pendingOnline_ = R::tlv("DF3B", online);
  return {R::tlvHex("DE", "00"), {{kCardWait, wait}, {kOnlineRequest, pendingOnline_, readTime_}}};
}

std::vector<ZazEvezovEmvFlowScript::Outgoing> SimHalvekPaymentReader::respondToFrame(const Bytes& frame) {
  const auto request = R::parseFrame(frame);
  if (!request || request->isChannelAck || silent_) return {};
  {
    std::lock_guard g(m_);
    commands_.push_back(request->commandId);
  }
  const std::string& id = request->commandId;
  if (id == kDeviceInfo && deviceInfoMisses_.load() > 0) {
    --deviceInfoMisses_;
    return {};
  }
  std::vector<ZazEvezovEmvFlowScript::Outgoing> crossing;
  if (id == kStopRead) {
    // A reader told to stop ends the read under way: no card wait, online request or result of it follows (unless
    // its online request was already on its way).
    ++readsStopped_;
    std::lock_guard g(m_);
    if (crossesStop_ && !pendingOnline_.empty()) {
      crossing.push_back({R::c11Frame(0, 0, 0, R::payload(kOnlineRequest, pendingOnline_)), 0ms});
    }
    pendingOnline_.clear();
    flow_.on(kStopRead, {join({R::tlvHex("DE", "00"), R::tlvHex("DF59", platform::stringFor(request->tlv, "DF59")
                                                                           .value_or(""))}),
                         {}});
  }
  if (id == kStartEmv) {
    flow_.on(kStartEmv, startStep(*request));
  } else if (id == kOnlineResult) {
    // The host's answer decides the result the reader gives after the confirmation.
    const std::string data = platform::toHex(request->data);
    const auto at = data.find("8A02");
    const std::string code = at == std::string::npos ? "" : data.substr(at + 4, 4);
    const std::string masked = [&] {
      std::lock_guard g(m_);
      last_.hostResponseCode = code;
      return card_.maskedPan();
    }();
    const Bytes ok = R::tlvHex("DE", "00");
    flow_.on(kOnlineResult, {ok, {{kFinalConfirm, {}}}});
    const Bytes batch = join({R::tlvHex("9F26", "AABBCCDDEEFF0011"), R::tlvHex("C4", masked),
                              R::tlvHex("4F", kAid), R::tlvHex("9F12", kPreferredName)});
    const char* result = code == kApprovedResponseCode ? kResultApproved : kResultDeclined;
    flow_.on(kConfirm, {ok,
                        {{kOnlineRequest, R::tlv("DF3C", batch)},
                         {kTxnResult, join({R::tlvHex("DF2A", result), R::tlvHex("DF8221", "01")}), 200ms}}});
  }
  if (id == kOnlineResult) {
    std::lock_guard g(m_);
    pendingOnline_.clear();
  }
  if (id == kStartEmv || id == kOnlineResult || id == kConfirm || id == kStopRead) {
    for (auto& o : flow_.respondToFrame(frame)) crossing.push_back(std::move(o));
    return crossing;
  }
  std::vector<ZazEvezovEmvFlowScript::Outgoing> out;
  std::lock_guard g(m_);
  for (const Bytes& f : responder_.respondToFrame(frame)) out.push_back({f, 20ms});
  return out;
}

}  // namespace halvek_sim
