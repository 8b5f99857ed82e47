/*
 * Plays a card reader at the far end of a simulated headphone jack. Phone output passes through
 * the demodulator to onCommand(), which logs the command text, picks the answer and hands it to
 * answerLater(). From there queueOnLine() gives each frame its time on the serial queue, and
 * sendFrame() modulates it and writes it to the jack. Settings, scripts, logs and counters share
 * one mutex, which is released before the hearing, responder and wanted callbacks run and before
 * the jack is written.
 */
#include "tools/corvane/audio/SimRezIdoReader.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "platform/Hex.h"

namespace corvane_sim {

namespace {
// The reader whose responder runs on this thread: what it queues meanwhile waits for the command's answer.
thread_local const SimRezIdoReader* tAnswering = nullptr;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr const char* kRevoHead = "ReVOdank2";
constexpr const char* kRevoHeadHex = "5265564F";
constexpr std::size_t kRevoCommandOffset = 10;
// The phone's answers to the reader's own display and PIN requests: the reader takes them and says nothing.
constexpr uint8_t kRevoRequestAnswer = 0x61;

uint8_t xorOf(const uint8_t* begin, const uint8_t* end) {
  uint8_t x = 0;
  for (const uint8_t* p = begin; p != end; ++p) x ^= *p;
  return x;
}

// 02, length (low byte first), data, XOR and sum of the data, 03: nothing more, nothing less.
bool isLegacyPackage(const platform::Bytes& b) {
  // Six bytes is a package with no data: 02, two length bytes, XOR, sum and 03. These checks also
  // make the indexing below valid.
  if (b.size() < 6 || b[0] != 0x02 || b.back() != 0x03) return false;
  const std::size_t length = static_cast<std::size_t>(b[1] | (b[2] << 8));
  // In 02 01 00 06 06 06 03 the length is 1, so 7 bytes are due; the XOR and the sum of the single
  // data byte 06 are both 06.
  if (b.size() != length + 6) return false;
  uint8_t sum = 0;
  for (std::size_t i = 3; i < 3 + length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return b[3 + length] == xorOf(b.data() + 3, b.data() + 3 + length) && b[4 + length] == sum;
}

int base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with "=" padding; nothing for a broken text.
std::optional<platform::Bytes> fromBase64(const uint8_t* begin, const uint8_t* end) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  if (n == 0 || n % 4 != 0) return std::nullopt;
  platform::Bytes out;
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const uint8_t c = begin[i + static_cast<std::size_t>(k)];
      // Padding may stand only in the last two places of the last group, and nothing but padding
      // may follow it. "TQ==" gives the values 19, 16, 0, 0 and so the single byte 4D.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t bits = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

// 02 "FF", the Base64 payload (FF, group, size, command, data, XOR of all before), 0D 0A 03, and a check byte that
// is the XOR of every byte before it and 02.
bool isKeyLoadFrame(const platform::Bytes& b) {
  if (b.size() < 12 || b[0] != 0x02 || b[1] != 'F' || b[2] != 'F') return false;
  const std::size_t n = b.size();
  if (b[n - 4] != 0x0D || b[n - 3] != 0x0A || b[n - 2] != 0x03) return false;
  // The first byte is 02, so the extra 02 cancels it: the check byte covers everything from the
  // first F through the 03.
  if (b[n - 1] != (xorOf(b.data(), b.data() + n - 1) ^ 0x02)) return false;
  const auto payload = fromBase64(b.data() + 3, b.data() + n - 4);
  if (!payload || payload->size() < 5 || payload->front() != 0xFF) return false;
  // The payload carries its own check inside the frame's: for FF 13 01 02 EF, the XOR of the first
  // four bytes is EF.
  return payload->back() == xorOf(payload->data(), payload->data() + payload->size() - 1);
}

}  // namespace

SimRezIdoReader::SimRezIdoReader(platform::sim::HeadphoneJack& jack)
    : jack_(jack),
      demodulator_([this](const std::string& hex) { onCommand(hex); }),
      line_(std::make_unique<platform::SerialQueue>("SimRezIdoReader.line")) {
  // Registered in the body, once line_ exists, since a decoded command may queue an answer at
  // once. Only the left channel carries commands.
  jack_.onPhoneOutput([this](const platform::sim::HeadphoneJack::Frame* frames, std::size_t count, double) {
    std::vector<int16_t> left(count);
    for (std::size_t i = 0; i < count; ++i) left[i] = frames[i].left;
    demodulator_.feed(left);
  });
}

SimRezIdoReader::~SimRezIdoReader() {
  // The callback goes first because phone output leads to queueOnLine(), which uses line_. The
  // queue goes next, while the mutex and the other members its tasks use still exist.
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
    // Counted before the write, so frames for which peerWrite() returns false are included.
    ++sent_;
  }
  return jack_.peerWrite(RezIdoBurstModulator::modulate(frame, options));
}

std::vector<std::string> SimRezIdoReader::commandsHeard() const {
  platform::MutexLock lock(mutex_);
  return heard_;
}

void SimRezIdoReader::forgetCommandsHeard() {
  platform::MutexLock lock(mutex_);
  // Both logs are cleared together, because entry i of one belongs to entry i of the other.
  heard_.clear();
  heardAt_.clear();
}

std::vector<platform::TimePoint> SimRezIdoReader::commandTimes() const {
  platform::MutexLock lock(mutex_);
  return heardAt_;
}

int SimRezIdoReader::refused() const {
  platform::MutexLock lock(mutex_);
  return refused_;
}

platform::Bytes SimRezIdoReader::refusal() { return legacyPackage({kNak, 0x69, 0x00}); }

int SimRezIdoReader::framesSent() const {
  platform::MutexLock lock(mutex_);
  return sent_;
}

platform::Bytes SimRezIdoReader::legacyPackage(const platform::Bytes& data) {
  // A frame that cannot be built comes back empty.
  return morvask::rezido::Get_NGA_Package(data).value_or(platform::Bytes{});
}

platform::Bytes SimRezIdoReader::revoReply(uint8_t status, const platform::Bytes& data, uint8_t command) {
  // The head takes 14 bytes: nine of name, 00, command, status and two of length. 300 data bytes
  // give the length 01 2C; data must stay within 65535 bytes to fit. The CRC covers all of this
  // and is appended afterwards.
  platform::Bytes f(14 + data.size());
  std::copy(kRevoHead, kRevoHead + 9, f.begin());
  f[9] = 0x00;
  f[10] = command;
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

void SimRezIdoReader::setHearing(Hearing hearing) {
  platform::MutexLock lock(mutex_);
  hearing_ = std::move(hearing);
}

void SimRezIdoReader::onCommand(const std::string& hex) {
  platform::Bytes answer;
  Responder responder;
  // Text that fromHex() rejects becomes empty bytes, which pass neither frame check.
  const platform::Bytes bytes = platform::fromHex(hex).value_or(platform::Bytes{});
  const bool keyLoad = hex == kKeyLoadStatusRequest || isKeyLoadFrame(bytes);
  // A ReVOdank2 command is recognised by its first four bytes alone; the legacy and key-load
  // checks go through the whole frame.
  const bool sound = keyLoad || isLegacyPackage(bytes) || hex.rfind(kRevoHeadHex, 0) == 0 || hex == kVuzOduProbe;
  Hearing hearing;
  bool silent = false;
  {
    platform::MutexLock lock(mutex_);
    heard_.push_back(hex);
    heardAt_.push_back(platform::now());
    hearing = hearing_;
    silent = silent_;
  }
  // Called without the lock, so it may use this reader's methods. A reply scripted here can
  // already answer this command, because scripted_ is read further down.
  if (hearing) hearing(hex);
  if (silent) return;
  {
    platform::MutexLock lock(mutex_);
    if (!sound) {
      ++refused_;
      answer = refusal();
    } else if (hex == kLegacyProbe) {
      answer = legacyPackage({kAck});
    } else if (hex == kFirmwareProbe) {
      const std::string data = std::string(1, static_cast<char>(kAck)) + kFirmwareText;
      answer = legacyPackage(platform::Bytes(data.begin(), data.end()));
    } else if (hex == kPing) {
      answer = revoReply(0x00);
    } else if (hex.rfind(kRevoHeadHex, 0) == 0 && bytes.size() > kRevoCommandOffset &&
               bytes[kRevoCommandOffset] == kRevoRequestAnswer) {
      return;
    } else if (!scripted_.empty()) {
      answer = std::move(scripted_.front());
      scripted_.pop_front();
    } else if (keyLoad) {
      answer = platform::fromHex(kKeyLoadAcknowledgement).value_or(platform::Bytes{});
    } else if (hex.rfind("02", 0) == 0) {
      // Legacy packages end up here, and so does kVuzOduProbe, which also starts with 02.
      answer = legacyPackage({kAck});
    } else if (responder_) {
      // Only copied here; the call has to wait until the mutex is released.
      responder = responder_;
    } else {
      // The reply repeats the command's own code, or the ping's when the command is too short to
      // hold one.
      answer = revoReply(0x00, {}, bytes.size() > kRevoCommandOffset ? bytes[kRevoCommandOffset] : kPingCommand);
    }
  }
  if (responder) {
    // The responder may queue further frames on this reader: it runs without the lock. A reader answers the
    // command first and then says what follows from it, however late this thread gets to the answer.
    tAnswering = this;
    const auto frame = responder(platform::fromHex(hex).value_or(platform::Bytes{}));
    tAnswering = nullptr;
    if (frame) answerLater(*frame, true);
    // Held frames go out even when the responder gave no answer. They are swapped out first
    // because queueOnLine() takes the same mutex, and the swap leaves held_ empty for the next
    // command.
    std::vector<Held> held;
    {
      platform::MutexLock lock(mutex_);
      held.swap(held_);
    }
    for (Held& h : held) queueOnLine(std::move(h.frame), h.delay, std::move(h.wanted));
    return;
  }
  // The ping and the two probes are not ordinary and leave a waiting stray burst in place; a
  // refusal counts as ordinary and takes one.
  answerLater(std::move(answer), hex != kPing && hex != kLegacyProbe && hex != kFirmwareProbe);
}

void SimRezIdoReader::sendFrameLater(platform::Bytes frame, platform::Duration delay, std::function<bool()> wanted) {
  // True only on the thread running this reader's own responder; calls from other threads go
  // straight to the line. The delay of a held frame starts once the answer has been queued, not at
  // this call.
  if (tAnswering == this) {
    platform::MutexLock lock(mutex_);
    held_.push_back({std::move(frame), delay, std::move(wanted)});
    return;
  }
  queueOnLine(std::move(frame), delay, std::move(wanted));
}

void SimRezIdoReader::queueOnLine(platform::Bytes frame, platform::Duration delay, std::function<bool()> wanted) {
  {
    // One line, written in order: a short delay never overtakes a frame queued before it.
    platform::MutexLock lock(mutex_);
    const platform::TimePoint now = platform::now();
    // A frame queued at 0 ms with a delay of 30 ms is due at 30 ms. One queued at 10 ms with no
    // delay moves to 30.001 ms, so its delay becomes 20.001 ms. This orders the start times and
    // takes no account of how long a burst lasts.
    const platform::TimePoint at = std::max(now + delay, lineFreeAt_ + std::chrono::microseconds(1));
    lineFreeAt_ = at;
    delay = at - now;
  }
  line_->asyncAfter(delay, [this, frame = std::move(frame), wanted = std::move(wanted)] {
    // wanted is asked when the frame is due; a frame it turns down has still held its place on the
    // line.
    if (!wanted || wanted()) (void)sendFrame(frame);
  });
}

void SimRezIdoReader::strayBeforeNextAnswer(platform::Bytes burst, std::chrono::milliseconds lead) {
  platform::MutexLock lock(mutex_);
  strays_.push_back({std::move(burst), lead});
}

void SimRezIdoReader::answerLater(platform::Bytes frame, bool ordinary) {
  std::chrono::milliseconds delay;
  std::optional<Stray> stray;
  {
    platform::MutexLock lock(mutex_);
    delay = delay_;
    if (ordinary && !strays_.empty()) {
      stray = std::move(strays_.front());
      strays_.pop_front();
    }
  }
  if (stray) {
    // With a delay of 30 ms and a lead of 50 ms, the burst is due at 30 ms and the answer at 80
    // ms.
    queueOnLine(std::move(stray->burst), delay);
    delay += stray->lead;
  }
  queueOnLine(std::move(frame), delay);
}

}  // namespace corvane_sim
