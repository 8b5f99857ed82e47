#include "tools/corvane/audio/SimRezIdoReader.h"

#include <mutex>

#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "platform/Hex.h"

namespace corvane_sim {

namespace {
constexpr uint8_t kAck = 0x06;
constexpr const char* kRevoHead = "ReVOdank2";
}  // namespace

SimRezIdoReader::SimRezIdoReader(platform::sim::HeadphoneJack& jack)
    : jack_(jack),
      demodulator_([this](const std::string& hex) { onCommand(hex); }),
      line_(std::make_unique<platform::SerialQueue>("SimRezIdoReader.line")) {
  jack_.onPhoneOutput([this](const platform::sim::HeadphoneJack::Frame* frames, std::size_t count, double) {
    std::vector<int16_t> left(count);
    for (std::size_t i = 0; i < count; ++i) left[i] = frames[i].left;
    demodulator_.feed(left);
  });
}

SimRezIdoReader::~SimRezIdoReader() {
  jack_.onPhoneOutput(nullptr);
  line_.reset();
}

void SimRezIdoReader::setSilent(bool silent) {
  platform::MutexLock lock(mutex_);
  silent_ = silent;
}

void SimRezIdoReader::setBurstOptions(const BurstOptions& options) {
  platform::MutexLock lock(mutex_);
  burst_ = options;
}

void SimRezIdoReader::setAnswerDelay(std::chrono::milliseconds delay) {
  platform::MutexLock lock(mutex_);
  delay_ = delay;
}

void SimRezIdoReader::scriptReply(platform::Bytes frame) {
  platform::MutexLock lock(mutex_);
  scripted_.push_back(std::move(frame));
}

bool SimRezIdoReader::sendFrame(const platform::Bytes& frame) {
  BurstOptions options;
  {
    platform::MutexLock lock(mutex_);
    options = burst_;
    ++sent_;
  }
  return jack_.peerWrite(RezIdoBurstModulator::modulate(frame, options));
}

std::vector<std::string> SimRezIdoReader::commandsHeard() const {
  platform::MutexLock lock(mutex_);
  return heard_;
}

int SimRezIdoReader::framesSent() const {
  platform::MutexLock lock(mutex_);
  return sent_;
}

platform::Bytes SimRezIdoReader::legacyPackage(const platform::Bytes& data) {
  return morvask::rezido::Get_NGA_Package(data).value_or(platform::Bytes{});
}

platform::Bytes SimRezIdoReader::revoReply(uint8_t status, const platform::Bytes& data) {
  platform::Bytes f(14 + data.size());
  std::copy(kRevoHead, kRevoHead + 9, f.begin());
  f[9] = 0x00;
  f[10] = 0x18;
  f[11] = status;
  f[12] = static_cast<uint8_t>(data.size() >> 8);
  f[13] = static_cast<uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), f.begin() + 14);
  const uint16_t crc = morvask::rezido::CalculateCRC(f);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  return f;
}

void SimRezIdoReader::setResponder(Responder responder) {
  platform::MutexLock lock(mutex_);
  responder_ = std::move(responder);
}

void SimRezIdoReader::onCommand(const std::string& hex) {
  platform::Bytes answer;
  Responder responder;
  {
    platform::MutexLock lock(mutex_);
    heard_.push_back(hex);
    if (silent_) return;
    if (hex == kLegacyProbe) {
      answer = legacyPackage({kAck});
    } else if (hex == kFirmwareProbe) {
      const std::string data = std::string(1, static_cast<char>(kAck)) + kFirmwareText;
      answer = legacyPackage(platform::Bytes(data.begin(), data.end()));
    } else if (hex == kPing) {
      answer = revoReply(0x00);
    } else if (!scripted_.empty()) {
      answer = std::move(scripted_.front());
      scripted_.pop_front();
    } else if (hex.rfind("02", 0) == 0) {
      answer = legacyPackage({kAck});
    } else if (responder_) {
      responder = responder_;
    } else {
      answer = revoReply(0x00);
    }
  }
  if (responder) {
    // The responder may queue further frames on this reader: it runs without the lock.
    const auto frame = responder(platform::fromHex(hex).value_or(platform::Bytes{}));
    if (!frame) return;
    answer = *frame;
  }
  answerLater(std::move(answer));
}

void SimRezIdoReader::answerLater(platform::Bytes frame) {
  std::chrono::milliseconds delay;
  {
    platform::MutexLock lock(mutex_);
    delay = delay_;
  }
  line_->asyncAfter(delay, [this, frame = std::move(frame)] { (void)sendFrame(frame); });
}

}  // namespace corvane_sim
