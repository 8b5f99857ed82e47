/*
 * Plays the reader's side of each link, from raw bytes to a timed reply. Bluetooth and accessory
 * handlers post what they receive to queue_, where onBytes joins it into whole frames; bypass
 * frames are handled on the caller's thread. answer() then logs the request and picks a reply and
 * a fault, transmit() cuts the reply into timed pieces, and put() writes them to the link. mutex_
 * guards the settings, queues, log and partial input, and is released before scripts, observers or
 * links are called. Posted work holds a weak reference to alive_ and does nothing once the
 * destructor has reset it.
 */
#include "tools/corvane/SimCorvaneReader.h"

#include <algorithm>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "platform/audio/AudioSession.h"

namespace corvane_sim {

using platform::Bytes;
using Lock = platform::MutexLock;
namespace duv = morvask::duv;

namespace {

constexpr std::size_t kChunkedPiece = 5;
constexpr auto kPieceInterval = std::chrono::milliseconds(5);
constexpr auto kLateHalf = std::chrono::seconds(1);
const Bytes kNotice{0x02, 0x01, 0x6B, 0x4C};
const Bytes kStray{0xAA, 0xBB, 0xCC};
const Bytes kNakBody{0x15, 0x12, 0x34};

std::string protocolFor(std::string_view suffix) {
  return std::string(duv::kAccessoryProtocolPrefix) + std::string(suffix);
}

// The size of the request frame at the start of `b` (0 while incomplete), given how 02 frames are framed.
std::size_t requestSize(const Bytes& b, CorvaneFraming stxFraming) {
  if (b.empty()) return 0;
  if (b[0] == 'R') {
    if (b.size() < 14) return 0;
    // The length is high byte first here and low byte first in the legacy frame below: 300 data
    // bytes are 01 2C here and 2C 01 there. The constant added covers what surrounds the data.
    const std::size_t n = (static_cast<std::size_t>(b[12]) << 8 | b[13]) + duv::kRevoMinFrame;
    return b.size() >= n ? n : 0;
  }
  if (stxFraming == CorvaneFraming::Legacy) {
    if (b.size() < 3) return 0;
    const std::size_t n = (static_cast<std::size_t>(b[2]) << 8 | b[1]) + duv::kLegacyEnvelope;
    return b.size() >= n ? n : 0;
  }
  // A uKel frame carries no length, so its end is the first ETX followed by the LRC of everything
  // up to and including that ETX. An 03 within the data is passed over when the next byte does not
  // match. A frame whose LRC is wrong therefore does not count as complete.
  for (std::size_t i = 1; i + 1 < b.size(); ++i) {
    if (b[i] == duv::kEtx && duv::lrc(std::span<const uint8_t>(b).first(i + 1)) == b[i + 1]) return i + 2;
  }
  return 0;
}

// Expects one whole frame. A bad checksum does not reject the request; it is only noted in
// checksumOk, so the frame still gets logged and answered. Since f is a view of the frame's bytes,
// the frame may be moved into the result only after the last use of f.
CorvaneRequest parse(CorvaneLink link, CorvaneFraming stxFraming, Bytes frame) {
  CorvaneRequest r;
  r.link = link;
  const std::span<const uint8_t> f(frame);
  if (!frame.empty() && frame[0] == 'R' && frame.size() >= duv::kRevoMinFrame) {
    r.framing = CorvaneFraming::Revo;
    r.command = frame[10];
    r.subCommand = frame[11];
    r.body.assign(frame.begin() + 14, frame.end() - 2);
    const uint16_t crc = duv::crc16(f.first(frame.size() - 2));
    // Requests carry the CRC low byte first, the reverse of revoReply: a CRC of 0x1234 arrives as
    // 34 12 and is sent as 12 34.
    r.checksumOk = frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
  } else if (stxFraming == CorvaneFraming::Legacy) {
    r.framing = CorvaneFraming::Legacy;
    r.checksumOk = duv::legacyFrameIsValid(f);
    if (auto d = duv::legacyData(f)) r.body = *d;
  } else {
    r.framing = CorvaneFraming::UKel;
    if (frame.size() >= 3) {
      r.body.assign(frame.begin() + 1, frame.end() - 2);
      r.checksumOk = duv::lrc(f.first(frame.size() - 1)) == frame.back();
    }
  }
  r.frame = std::move(frame);
  return r;
}

}  // namespace

CorvaneRequest SimCorvaneReader::request(CorvaneLink link, Bytes frame) {
  return parse(link, CorvaneFraming::Legacy, std::move(frame));
}

class SimCorvaneReader::BypassPeer final : public morvask::DUV_Device_Delegate {
 public:
  explicit BypassPeer(SimCorvaneReader& reader) : reader_(reader) {}
  bool implementsBypassData() const override { return true; }
  // Runs on the thread of whoever calls bypassData, not on queue_. That is what lets an immediate
  // answer go out before this call returns.
  void bypassData(const Bytes& frame) override { reader_.onBytes(CorvaneLink::Bypass, frame); }

 private:
  SimCorvaneReader& reader_;
};

SimCorvaneReader::SimCorvaneReader() : queue_(std::make_unique<platform::SerialQueue>("SimCorvaneReader")) {}

SimCorvaneReader::~SimCorvaneReader() {
  // On real threads a link's handler may be running: clearing it waits for that call, which may still post here.
  if (peripheral_) peripheral_->onWrite(nullptr);
  if (accessory_) accessory_->onReceive(nullptr);
  // Expires the token before the queue goes, so that a job still run while the queue shuts down
  // finds it gone and leaves the reader's members alone.
  alive_.reset();
  queue_.reset();
  if (accessory_) accessory_->disconnect();
  jackReader_.reset();
}

std::shared_ptr<platform::sim::Peripheral> SimCorvaneReader::attachBle(platform::sim::Radio& radio, int type,
                                                                       std::optional<std::string> name,
                                                                       bool leService) {
  using platform::ble::kPropertyNotify;
  using platform::ble::kPropertyWrite;
  using platform::ble::kPropertyWriteWithoutResponse;
  // Notify is included because the type-8 service has one characteristic that serves both
  // directions.
  const uint32_t writeProps = kPropertyWrite | kPropertyWriteWithoutResponse | kPropertyNotify;
  platform::sim::GattService service;
  std::string write;
  if (type == 16 && leService) {
    service = {"01fffee7-ba5e-f4ee-5ca1-eb1e5e4b1ce0",
               {{"01fffec8-ba5e-f4ee-5ca1-eb1e5e4b1ce0", writeProps}, {"01fffec6-ba5e-f4ee-5ca1-eb1e5e4b1ce0", kPropertyNotify}}};
    write = "01fffec8-ba5e-f4ee-5ca1-eb1e5e4b1ce0";
    notifyCharacteristic_ = "01fffec6-ba5e-f4ee-5ca1-eb1e5e4b1ce0";
  } else if (type == 16) {
    service = {"49535343-FE7D-4AE5-8FA9-9FAFD205E455",
               {{"49535343-8841-43F4-A8D4-ECBE34729BB3", writeProps}, {"49535343-1E4D-4BD9-BA61-23C647249616", kPropertyNotify}}};
    write = "49535343-8841-43F4-A8D4-ECBE34729BB3";
    notifyCharacteristic_ = "49535343-1E4D-4BD9-BA61-23C647249616";
  } else {
    service = {"1820", {{"2A80", writeProps}}};
    write = "2A80";
    notifyCharacteristic_ = "2A80";
  }
  peripheral_ = radio.addPeripheral(name.value_or(type == 16 ? "470Q SIM" : "VU-3300 SIM"));
  // A reader advertises the service it is reached on, so that scans filtered by service find it.
  peripheral_->setAdvertisedServices({service.uuid}).addService(service);
  if (type == 16) peripheral_->setNotifyChunkSize(150);
  std::weak_ptr<bool> alive = alive_;
  const auto writeId = platform::ble::uuid(write);
  peripheral_->onWrite([this, alive, writeId](const platform::ble::UUID& c, const Bytes& value, platform::ble::WriteType) {
    // Writes to other characteristics are ignored. The token is tested here and again in the
    // posted job, because the reader may be torn down between the two.
    if (alive.expired() || c != writeId) return;
    queue_->async([this, alive, value] {
      if (!alive.expired()) onBytes(CorvaneLink::Ble, value);
    });
  });
  return peripheral_;
}

platform::sim::Accessory& SimCorvaneReader::attachAccessory(const std::vector<std::string>& suffixes) {
  platform::accessory::AccessoryInfo info;
  info.name = "Corvane Reader";
  info.manufacturer = "Corvane";
  info.serialNumber = "SIMCRV01";
  for (const auto& s : suffixes) info.protocolStrings.push_back(protocolFor(s));
  {
    Lock g(mutex_);
    // With no suffixes the framing falls back to legacy. Later suffixes are offered to the phone
    // but have no say in how 02 frames are read.
    accessoryFraming_ = !suffixes.empty() && suffixes[0] != duv::kSuffixBTKora ? CorvaneFraming::UKel
                                                                               : CorvaneFraming::Legacy;
  }
  accessory_ = std::make_unique<platform::sim::Accessory>(info);
  std::weak_ptr<bool> alive = alive_;
  // The handler goes in before connect(), so that bytes sent as soon as the link is up find a
  // receiver.
  accessory_->onReceive([this, alive](const Bytes& bytes) {
    if (alive.expired()) return;
    queue_->async([this, alive, bytes] {
      if (!alive.expired()) onBytes(CorvaneLink::Accessory, bytes);
    });
  });
  accessory_->connect();
  return *accessory_;
}

SimRezIdoReader& SimCorvaneReader::attachJack(platform::sim::HeadphoneJack& jack) {
  // The reader is powered from the phone's output, and its users are told to turn the volume all the way up:
  // below 0.8 the SDK refuses to connect (low volume).
  platform::audio::AudioSession::sharedInstance().setSystemVolume(kJackSystemVolume);
  jackReader_ = std::make_unique<SimRezIdoReader>(jack);
  return *jackReader_;
}

std::shared_ptr<morvask::DUV_Device_Delegate> SimCorvaneReader::bypassPeer() {
  // Made on first use and shared afterwards. The peer refers to the reader without owning it, so
  // the reader must outlive any call to bypassData.
  if (!bypass_) bypass_ = std::make_shared<BypassPeer>(*this);
  return bypass_;
}

void SimCorvaneReader::setScript(Script script) {
  Lock g(mutex_);
  script_ = std::move(script);
}
void SimCorvaneReader::queueAnswer(Bytes frame) {
  Lock g(mutex_);
  answers_.push_back(std::move(frame));
}
void SimCorvaneReader::queueFault(CorvaneFault fault) {
  Lock g(mutex_);
  faults_.push_back(fault);
}
void SimCorvaneReader::queueFaultFor(uint8_t command, uint8_t subCommand, CorvaneFault fault) {
  Lock g(mutex_);
  commandFaults_[{command, subCommand}].push_back(fault);
}
void SimCorvaneReader::setRequestObserver(RequestObserver observer) {
  Lock g(mutex_);
  // Kept behind a shared_ptr so that observe() can take its own reference under the lock and call
  // it afterwards. An observer replaced during a call stays alive until that call ends, which also
  // means the old one may still be running when this returns.
  observer_ = observer ? std::make_shared<RequestObserver>(std::move(observer)) : nullptr;
}
void SimCorvaneReader::observe(const CorvaneRequest& request) const {
  std::shared_ptr<RequestObserver> observer;
  {
    Lock g(mutex_);
    observer = observer_;
  }
  if (observer) (*observer)(request);
}
void SimCorvaneReader::setReplyDelay(platform::Duration delay) {
  Lock g(mutex_);
  replyDelay_ = delay;
}
void SimCorvaneReader::setSilent(bool silent) {
  SimRezIdoReader* jack = nullptr;
  {
    Lock g(mutex_);
    silent_ = silent;
    // The pointer is read under the lock but used after it, so mutex_ is not held while the jack
    // reader does its own work.
    jack = jackReader_.get();
  }
  if (jack != nullptr) jack->setSilent(silent);
}
void SimCorvaneReader::setBypassImmediate(bool immediate) {
  Lock g(mutex_);
  bypassImmediate_ = immediate;
}

std::vector<CorvaneRequest> SimCorvaneReader::requests() const {
  Lock g(mutex_);
  return requests_;
}
std::size_t SimCorvaneReader::requestCount() const {
  Lock g(mutex_);
  return requests_.size();
}
void SimCorvaneReader::clearRequests() {
  SimRezIdoReader* jack = nullptr;
  {
    Lock g(mutex_);
    // Clears the log alone: partial input, queued answers and queued faults stay as they are.
    requests_.clear();
    jack = jackReader_.get();
  }
  // The jack reader's own log of what it heard grows with every command too.
  if (jack != nullptr) jack->forgetCommandsHeard();
}

Bytes SimCorvaneReader::revoReply(uint8_t command, uint8_t status, const Bytes& data) {
  Bytes frame = duv::revoFrame(command, status, data);
  // Readers send the CRC high byte first.
  std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);
  return frame;
}

Bytes SimCorvaneReader::legacyReply(const Bytes& data) { return duv::legacyFrame(data); }

Bytes SimCorvaneReader::uKelReply(const Bytes& data, bool ack) {
  Bytes frame;
  if (ack) frame.push_back(duv::kAck);
  frame.push_back(duv::kStx);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(duv::kEtx);
  frame.push_back(duv::lrc(data));
  return frame;
}

std::optional<Bytes> SimCorvaneReader::defaultAnswer(const CorvaneRequest& r) {
  switch (r.framing) {
    case CorvaneFraming::Revo:
      return revoReply(r.command, 0x00);
    case CorvaneFraming::Legacy:
      return legacyReply({duv::kAck});
    case CorvaneFraming::UKel:
      return uKelReply({'0', '0', '0'});
  }
  return std::nullopt;
}

void SimCorvaneReader::onBytes(CorvaneLink link, const Bytes& bytes) {
  if (link == CorvaneLink::Bypass) {
    // A bypass call must bring exactly one whole frame, as nothing is kept for the next call. No
    // suffix tells the framing here, so an 02 frame that is valid as legacy is taken as legacy,
    // and another as uKel.
    CorvaneFraming stx = duv::legacyFrameIsValid(bytes) ? CorvaneFraming::Legacy : CorvaneFraming::UKel;
    answer(parse(link, stx, bytes));
    return;
  }
  std::vector<CorvaneRequest> found;
  {
    Lock g(mutex_);
    Bytes& pending = link == CorvaneLink::Ble ? blePending_ : accessoryPending_;
    const CorvaneFraming stx = link == CorvaneLink::Ble ? CorvaneFraming::Legacy : accessoryFraming_;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    // One block may hold several frames, or part of one. Leading bytes that cannot start a frame
    // are dropped, complete frames are cut off, and an unfinished rest waits for the next block.
    // The frames are answered after the lock is released, because answer() takes mutex_ itself.
    for (;;) {
      while (!pending.empty() && pending[0] != 'R' && pending[0] != duv::kStx) pending.erase(pending.begin());
      const std::size_t n = requestSize(pending, stx);
      if (n == 0) break;
      found.push_back(parse(link, stx, Bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n))));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  for (const auto& r : found) answer(r);
}

void SimCorvaneReader::answer(const CorvaneRequest& request) {
  observe(request);
  std::optional<Bytes> wire;
  std::optional<CorvaneFault> fault;
  Script script;
  {
    Lock g(mutex_);
    requests_.push_back(request);
    // A silent reader leaves here with the request logged but no fault or queued answer used up,
    // so these still apply once it speaks again.
    if (silent_) return;
    auto own = commandFaults_.find({request.command, request.subCommand});
    // Limited to ReVOdank2 because other framings leave command and sub-command at 0 and would
    // match a fault queued for {0, 0}. A fault found here leaves the general queue untouched.
    if (request.framing == CorvaneFraming::Revo && own != commandFaults_.end() && !own->second.empty()) {
      fault = own->second.front();
      own->second.pop_front();
    } else if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
    if (!answers_.empty()) {
      wire = std::move(answers_.front());
      answers_.pop_front();
    }
    script = script_;
  }
  // The script is not asked when a queued answer exists. With a Silence fault the answer is still
  // fetched and then dropped, so it uses up a queued answer. When there is no answer, a Nak fault
  // sends nothing either.
  if (!wire) wire = script ? script(request) : defaultAnswer(request);
  if (fault == CorvaneFault::Silence || !wire) return;
  transmit(request.link, std::move(*wire), fault);
}

void SimCorvaneReader::transmit(CorvaneLink link, Bytes wire, std::optional<CorvaneFault> fault) {
  if (fault == CorvaneFault::Nak) wire = legacyReply(kNakBody);
  if (fault == CorvaneFault::BadChecksum && wire.size() >= 3) {
    // The last byte of a ReVOdank2 or uKel answer is its check; a legacy one ends in SUM, 03.
    const bool legacy = wire[0] == duv::kStx && wire.back() == duv::kEtx;
    // Inverting the byte guarantees a mismatch. A legacy answer is changed one byte before its
    // end, so that its closing 03 stays intact and only the SUM is wrong.
    wire[legacy ? wire.size() - 2 : wire.size() - 1] ^= 0xFF;
  }
  std::vector<std::pair<platform::Duration, Bytes>> pieces;
  const auto half = static_cast<std::ptrdiff_t>(wire.size() / 2);
  // Silence merely stands for no fault here, since answer() has already returned on a real one. It
  // shares the default branch with Nak and BadChecksum, whose changes to the bytes are already
  // made.
  switch (fault.value_or(CorvaneFault::Silence)) {
    case CorvaneFault::Chunked:
      // A 12-byte answer becomes pieces of 5, 5 and 2 bytes. Even the first has a gap, so on the
      // bypass link too they go through the queue.
      for (std::size_t at = 0; at < wire.size(); at += kChunkedPiece) {
        const std::size_t n = std::min(kChunkedPiece, wire.size() - at);
        pieces.emplace_back(kPieceInterval, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(at),
                                                  wire.begin() + static_cast<std::ptrdiff_t>(at + n)));
      }
      break;
    case CorvaneFault::TwoFrames: {
      Bytes two = wire;
      two.insert(two.end(), wire.begin(), wire.end());
      pieces.emplace_back(platform::Duration{}, std::move(two));
      break;
    }
    case CorvaneFault::Surplus: {
      Bytes more = wire;
      more.insert(more.end(), kStray.begin(), kStray.end());
      pieces.emplace_back(platform::Duration{}, std::move(more));
      break;
    }
    case CorvaneFault::Notice:
      pieces.emplace_back(platform::Duration{}, kNotice);
      pieces.emplace_back(kPieceInterval, wire);
      break;
    case CorvaneFault::LateSecondHalf:
      pieces.emplace_back(platform::Duration{}, Bytes(wire.begin(), wire.begin() + half));
      pieces.emplace_back(kLateHalf, Bytes(wire.begin() + half, wire.end()));
      break;
    case CorvaneFault::LinkLossMidFrame:
      pieces.emplace_back(platform::Duration{}, Bytes(wire.begin(), wire.begin() + half));
      // An empty piece is the signal to drop the link, so a piece meant as data must hold at least
      // one byte.
      pieces.emplace_back(kPieceInterval, Bytes{});  // empty: the link goes
      break;
    default:
      pieces.emplace_back(platform::Duration{}, std::move(wire));
      break;
  }
  platform::Duration delay;
  bool immediate = false;
  {
    Lock g(mutex_);
    delay = replyDelay_;
    immediate = link == CorvaneLink::Bypass && bypassImmediate_;
  }
  std::weak_ptr<bool> alive = alive_;
  for (auto& [gap, bytes] : pieces) {
    if (immediate && gap == platform::Duration{}) {
      put(link, bytes);
      continue;
    }
    // Gaps add up on top of the reply delay: with 20 ms, a late second half goes out at 1020 ms.
    // In immediate bypass mode the first half is sent at once, and the second still waits 1020 ms.
    delay += gap;
    queue_->asyncAfter(delay, [this, alive, link, bytes = std::move(bytes)] {
      if (alive.expired()) return;
      if (bytes.empty()) {
        loseLink(link);
      } else {
        put(link, bytes);
      }
    });
  }
}

void SimCorvaneReader::sendUnsolicited(CorvaneLink link, const Bytes& bytes) {
  std::weak_ptr<bool> alive = alive_;
  // Skips the reply delay and the faults, but goes through put(), so a silent reader sends nothing
  // here either.
  queue_->async([this, alive, link, bytes] {
    if (!alive.expired()) put(link, bytes);
  });
}

void SimCorvaneReader::put(CorvaneLink link, const Bytes& bytes) {
  {
    Lock g(mutex_);
    // Tested at the moment of sending, which also stops pieces scheduled before the reader went
    // silent. The lock ends before the link is called, since a bypass response may lead to a new
    // request that needs mutex_.
    if (silent_) return;
  }
  switch (link) {
    case CorvaneLink::Ble:
      if (peripheral_) (void)peripheral_->notify(notifyCharacteristic_, bytes);
      break;
    case CorvaneLink::Accessory:
      if (accessory_) (void)accessory_->peerWrite(bytes);
      break;
    case CorvaneLink::Bypass:
      morvask::DUV_Device::sharedController().processBypassResponse(bytes);
      break;
    case CorvaneLink::Jack:
      if (jackReader_) (void)jackReader_->sendFrame(bytes);
      break;
  }
}

void SimCorvaneReader::loseLink(CorvaneLink link) {
  // Bypass and jack have no link to drop here, so on them a mid-frame loss is just an answer that
  // stops halfway.
  if (link == CorvaneLink::Ble && peripheral_) peripheral_->dropLink();
  if (link == CorvaneLink::Accessory && accessory_) accessory_->injectError();
}

}  // namespace corvane_sim
