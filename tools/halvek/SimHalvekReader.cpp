/*
 * Plays the reader's end of a Bluetooth LE, accessory or headphone jack link: what the host sends
 * becomes a command, a script picks the payload, and the reply goes back in that link's framing.
 * The byte links gather into a buffer per link, which extractFrames cuts into frames; the jack
 * gathers samples into bursts that are demodulated. Both paths meet in handleCommand, which logs
 * the command, takes a queued fault and schedules transmit on the serial queue. mutex_ guards the
 * buffers, log and timing settings; scriptMutex_ is held while a script runs. A link carries
 * nothing until its attach method has been called.
 */
#include "tools/halvek/SimHalvekReader.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

namespace halvek_sim {

using platform::Bytes;
using Lock = std::lock_guard<platform::Mutex>;

namespace {

// A burst ends after this many quiet samples in a row, about 34 ms at 44100 samples per second.
// Shorter pauses stay inside the burst, which is how one burst can hold several waves.
constexpr std::size_t kQuietSamplesAfterCommand = 1500;
// Decides when a burst ends; its start is decided by jackOptions_.threshold, so the two levels can
// differ.
constexpr int kQuietLevel = 200;
// Twenty seconds at 44100 samples per second. A signal that never goes quiet is cut here, which
// bounds the memory heard_ takes.
constexpr std::size_t kMaxHeardSamples = 44100 * 20;

// Index one past the unescaped 0xBB that closes the stuffed frame starting at 0, or 0 while it is not there.
std::size_t stuffedFrameEnd(const Bytes& b) {
  // Begins after the opening 0xAA. In AA 50 CC BB 01 BB the 0xCC at index 2 makes the loop pass
  // over index 3, so the 0xBB at index 5 closes the frame and the result is 6.
  for (std::size_t i = 1; i < b.size(); ++i) {
    if (b[i] == 0xCC) {
      ++i;  // escaped byte follows
      continue;
    }
    if (b[i] == 0xBB) return i + 1;
  }
  // 0 cannot be mistaken for an end, as the earliest possible closing byte sits at index 1 and
  // gives 2.
  return 0;
}

// Gives nothing when the bytes are shorter than the frame they announce. A complete frame with a
// wrong CRC is still returned, with crcOk false, so the caller can log it or try another rate.
// Bytes after the frame are cut from c.frame.
std::optional<ReaderCommand> parseC05(const Bytes& frame) {
  if (frame.empty()) return std::nullopt;
  ReaderCommand c;
  c.frame = frame;
  c.commandId = frame[0];
  // 0xF1 opens a fixed frame of four bytes with no status or length: the byte itself, two payload
  // bytes and a CRC over those three.
  if (frame[0] == 0xF1) {
    if (frame.size() < 4) return std::nullopt;
    c.payload.assign(frame.begin() + 1, frame.begin() + 3);
    c.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(frame).first(3)) == frame[3];
    c.frame.resize(4);
    return c;
  }
  if (frame.size() < 5) return std::nullopt;
  c.status = frame[1];
  // The length is big-endian: 01 02 means 258 payload bytes, so the frame takes 263 with its four
  // header bytes and the CRC.
  const std::size_t len = static_cast<std::size_t>(frame[2]) * 256 + frame[3];
  if (frame.size() < len + 5) return std::nullopt;
  c.payload.assign(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(len));
  c.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(frame).first(len + 4)) == frame[len + 4];
  c.frame.resize(len + 5);
  return c;
}

// Command wave bit rates: the phone's first rate for a current reader it has not heard yet, and the C05 rate.
constexpr double kCurrentReaderCommandRate = 3000;
constexpr double kC05ReaderCommandRate = 11025;

// What each kind of reader takes on the accessory and the jack when the link's options leave it unset.
struct KindDefaults {
  ReaderFraming accessoryFraming;
  ReaderFraming jackFraming;
  double jackCommandRate;
};
KindDefaults defaultsOf(ReaderKind kind) {
  if (kind == ReaderKind::C11) return {ReaderFraming::C11, ReaderFraming::C11, kCurrentReaderCommandRate};
  return {ReaderFraming::StuffedC05, ReaderFraming::C05, kC05ReaderCommandRate};
}
}  // namespace

SimHalvekReader::SimHalvekReader(ReaderKind kind)
    : queue_(std::make_unique<platform::SerialQueue>("SimHalvekReader")), kind_(kind) {
  // Until setScript replaces it, the script echoes the command's payload, so a host gets a
  // well-formed reply without any set-up.
  script_ = [](const ReaderCommand& c) -> std::optional<Bytes> { return c.payload; };
  accessoryLink_.framing = defaultsOf(kind).accessoryFraming;
  jackLink_.framing = defaultsOf(kind).jackFraming;
}

SimHalvekReader::~SimHalvekReader() {
  *alive_ = false;
  if (jack_) jack_->onPhoneOutput(nullptr);
  if (peripheral_) {
    peripheral_->onWrite(nullptr);
  }
  if (accessory_) accessory_->onReceive(nullptr);
  // The callbacks are off by now, so the links bring no new work. The queue goes before the
  // accessory because its tasks write to the accessory through putChunk.
  queue_.reset();
  accessory_.reset();
}

// --- Framing ---------------------------------------------------------------------------------------------------

Bytes SimHalvekReader::c11Frame(uint8_t status, uint8_t block, const Bytes& payload) {
  // The header is status, block and a big-endian length, and the CRC added last covers all of it
  // and the payload. A two-byte payload gives the length 00 02 and a frame of seven bytes. The
  // length has 16 bits, so a payload must stay within 65535 bytes.
  Bytes f{status, block, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(drennik::CH3_crc8(f));
  return f;
}

Bytes SimHalvekReader::c05Frame(uint8_t commandId, uint8_t status, const Bytes& data) {
  Bytes f{commandId, status, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(drennik::CH3_crc8(f));
  return f;
}

// Escapes the three marker values inside the frame so that a bare 0xBB can only be the end: 50 BB
// 01 becomes AA 50 CC BB 01 BB.
Bytes SimHalvekReader::stuff(const Bytes& frame) {
  Bytes out{0xAA};
  for (uint8_t b : frame) {
    if (b == 0xAA || b == 0xBB || b == 0xCC) out.push_back(0xCC);
    out.push_back(b);
  }
  out.push_back(0xBB);
  return out;
}

// Drops the first and last byte without checking them, so the caller must pass one whole stuffed
// frame. Fewer than two bytes give an empty result, which parseC05 rejects.
Bytes SimHalvekReader::unstuff(const Bytes& stuffed) {
  Bytes out;
  if (stuffed.size() < 2) return out;
  for (std::size_t i = 1; i + 1 < stuffed.size(); ++i) {
    // The limit keeps the closing byte from being taken as an escaped one: in AA 50 CC BB nothing
    // but the closer follows the 0xCC, so the 0xCC is kept as data.
    if (stuffed[i] == 0xCC && i + 2 < stuffed.size()) {
      out.push_back(stuffed[++i]);
    } else {
      out.push_back(stuffed[i]);
    }
  }
  return out;
}

// A C11 frame has no command byte, so there commandId fills the status byte, without the mask that
// handleCommand applies to its replies.
Bytes SimHalvekReader::replyFrame(ReaderFraming framing, uint8_t commandId, const Bytes& payload) {
  switch (framing) {
    case ReaderFraming::C11: return c11Frame(commandId, 0x00, payload);
    case ReaderFraming::C05: return c05Frame(commandId, 0x00, payload);
    case ReaderFraming::StuffedC05: return stuff(c05Frame(commandId, 0x00, payload));
  }
  return {};
}

// --- Set-up ----------------------------------------------------------------------------------------------------

std::shared_ptr<platform::sim::Peripheral> SimHalvekReader::attachBle(platform::sim::Radio& radio,
                                                                      const ReaderBleOptions& options) {
  {
    // The framing is read under this lock while frames are handled on the queue. The lock is
    // released before the radio is called.
    Lock g(mutex_);
    ble_.framing = options.framing;
  }
  peripheral_ = radio.addPeripheral(options.name);
  std::vector<platform::sim::GattCharacteristic> characteristics;
  if (options.offerReceive) {
    characteristics.push_back(
        {"FFA1", options.receiveNotifies ? platform::ble::kPropertyNotify : platform::ble::kPropertyRead});
  }
  if (options.offerSend) {
    characteristics.push_back(
        {"FFA2", platform::ble::kPropertyWrite | platform::ble::kPropertyWriteWithoutResponse});
  }
  if (options.offerSendWithoutResponse) {
    characteristics.push_back({"FFA3", platform::ble::kPropertyWriteWithoutResponse});
  }
  peripheral_->setAdvertisedServices(options.advertisedServices)
      .setManufacturerData(options.manufacturerData)
      .setRSSI(options.rssi)
      .addService({"FFA0", characteristics});
  std::weak_ptr<bool> alive = alive_;
  // Writes to any characteristic feed the same buffer in order of arrival, as the UUID is ignored.
  // The bytes are copied into a task for the queue, and alive is tested again there because time
  // passes between the two.
  peripheral_->onWrite([this, alive](const platform::ble::UUID&, const Bytes& value, platform::ble::WriteType) {
    if (alive.expired()) return;
    queue_->async([this, alive, value] {
      if (!alive.expired()) onBytes(ReaderLink::Ble, value);
    });
  });
  return peripheral_;
}

platform::sim::Accessory& SimHalvekReader::attachAccessory(const ReaderAccessoryOptions& options) {
  {
    Lock g(mutex_);
    // An option given here wins over the default of the reader's kind, which the constructor had
    // already set.
    accessoryLink_.framing = options.framing.value_or(defaultsOf(kind_).accessoryFraming);
    accessoryHeader_ = options.transportHeader;
  }
  platform::accessory::AccessoryInfo info;
  info.name = options.name;
  info.manufacturer = "HALVEK";
  info.serialNumber = options.serialNumber;
  info.protocolStrings = options.protocolStrings;
  accessory_ = std::make_unique<platform::sim::Accessory>(info);
  std::weak_ptr<bool> alive = alive_;
  accessory_->onReceive([this, alive](const Bytes& bytes) {
    if (alive.expired()) return;
    queue_->async([this, alive, bytes] {
      if (!alive.expired()) onBytes(ReaderLink::Accessory, bytes);
    });
  });
  // Connects last, when the receive handler is in place, so that bytes sent right after the
  // connection are heard.
  accessory_->connect();
  return *accessory_;
}

void SimHalvekReader::attachJack(platform::sim::HeadphoneJack& jack, const ReaderJackOptions& options) {
  // The jack is kept as a plain pointer that the destructor still uses, so it must outlive this
  // reader.
  jack_ = &jack;
  jackOptions_ = options;
  const KindDefaults defaults = defaultsOf(kind_);
  if (!jackOptions_.framing) jackOptions_.framing = defaults.jackFraming;
  if (!jackOptions_.commandRate) jackOptions_.commandRate = defaults.jackCommandRate;
  {
    Lock g(mutex_);
    // Stuffing is not used on the jack: a StuffedC05 option is taken as plain C05.
    jackLink_.framing = jackOptions_.framing == ReaderFraming::C11 ? ReaderFraming::C11 : ReaderFraming::C05;
  }
  std::weak_ptr<bool> alive = alive_;
  // Samples are collected right here in the callback; a finished burst is what goes to the queue.
  jack.onPhoneOutput([this, alive](const platform::sim::HeadphoneJack::Frame* frames, std::size_t count, double) {
    if (!alive.expired()) onJackOutput(frames, count);
  });
}

void SimHalvekReader::setScript(Script script) {
  // handleCommand holds this mutex while a script runs, so a call from another thread waits for
  // that script to finish. It is recursive, so a script may itself call setScript.
  std::lock_guard<platform::RecursiveMutex> calling(scriptMutex_);
  Lock g(mutex_);
  // The swap leaves the old script in the parameter, so it and its captures are destroyed after
  // both locks are released. An empty script is allowed and means no reply.
  script_.swap(script);
}
// Faults are used in the order queued, one for each command handled or reply given to sendReply.
void SimHalvekReader::queueFault(ReaderFault fault) {
  Lock g(mutex_);
  faults_.push_back(fault);
}
void SimHalvekReader::setChunkSize(std::size_t bytes) {
  Lock g(mutex_);
  // transmit advances by the chunk size, so a size of zero would keep its loop from ever ending.
  chunkSize_ = bytes == 0 ? 1 : bytes;
}
void SimHalvekReader::setChunkInterval(platform::Duration interval) {
  Lock g(mutex_);
  chunkInterval_ = interval;
}
void SimHalvekReader::setReplyDelay(platform::Duration delay) {
  Lock g(mutex_);
  replyDelay_ = delay;
}
std::vector<ReaderCommand> SimHalvekReader::commands() const {
  Lock g(mutex_);
  return commands_;
}
std::size_t SimHalvekReader::commandCount() const {
  Lock g(mutex_);
  return commands_.size();
}
void SimHalvekReader::clearCommands() {
  Lock g(mutex_);
  commands_.clear();
}

// Returns a reference into guarded state without locking, so the caller must hold mutex_ while
// using it.
SimHalvekReader::LinkState& SimHalvekReader::state(ReaderLink link) {
  switch (link) {
    case ReaderLink::Ble: return ble_;
    case ReaderLink::Accessory: return accessoryLink_;
    case ReaderLink::Jack: return jackLink_;
  }
  return ble_;
}

// --- Receiving commands ----------------------------------------------------------------------------------------

void SimHalvekReader::onBytes(ReaderLink link, const Bytes& bytes) {
  {
    Lock g(mutex_);
    LinkState& s = state(link);
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
  }
  // Called with the lock released, because extractFrames takes it again for each frame.
  extractFrames(link);
}

// Each round cuts one frame from the buffer under the lock and handles it after the lock is
// released, since handleCommand locks mutex_ itself and a script may call back into the reader. An
// incomplete frame stays in the buffer until more bytes arrive.
void SimHalvekReader::extractFrames(ReaderLink link) {
  for (;;) {
    std::optional<ReaderCommand> command;
    {
      Lock g(mutex_);
      LinkState& s = state(link);
      Bytes& p = s.pending;
      if (p.empty()) return;
      // The dummy byte that follows a stuffed C05 frame's CRC belongs to no frame.
      if (s.framing != ReaderFraming::C11 && p.front() == 0x00) {
        // On a C11 link a leading 0x00 can be a real status byte, so it is not skipped there.
        p.erase(p.begin());
        continue;
      }
      const Bytes& probe = startUpProbe();
      // Compares just the bytes that have arrived, so the beginning of a probe waits for the rest
      // instead of being read as a frame header.
      const std::size_t probeHead = std::min(p.size(), probe.size());
      if (std::equal(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(probeHead), p.begin())) {
        // Its length field would announce a frame it is not: take it whole, as the reader's firmware does.
        if (p.size() < probe.size()) return;
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(probe.size()));
        ReaderCommand c;
        c.frame = probe;
        c.commandId = probe[0];
        c.crcOk = true;
        c.isStartUpProbe = true;
        command = c;
      } else if (p.front() == 0xAA) {
        const std::size_t end = stuffedFrameEnd(p);
        if (end == 0) return;
        const Bytes stuffed(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(end));
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(end));
        // The bytes have already left the buffer, so a closed frame that is too short to parse is
        // dropped and the loop goes on with what follows it.
        command = parseC05(unstuff(stuffed));
        if (command) command->framing = ReaderFraming::StuffedC05;
      } else {
        if (p.size() < 4) return;
        // Four header bytes, the payload and the CRC: a length of 00 03 gives a total of 8.
        const std::size_t total = static_cast<std::size_t>(p[2]) * 256 + p[3] + 5;
        if (p.size() < total) return;
        const Bytes frame(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(total));
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(total));
        ReaderCommand c;
        // This label tells how the command came in; the framing of the reply is taken from the
        // link's own setting in handleCommand.
        c.framing = ReaderFraming::C11;
        c.frame = frame;
        c.commandId = frame[0];
        c.status = frame[1];
        c.payload.assign(frame.begin() + 4, frame.end() - 1);
        // A wrong CRC does not hold the command back: it is logged and reaches the script, which
        // can look at crcOk.
        c.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(frame).first(total - 1)) == frame.back();
        command = c;
      }
    }
    if (command) {
      command->link = link;
      handleCommand(*command);
    }
  }
}

void SimHalvekReader::onJackOutput(const platform::sim::HeadphoneJack::Frame* frames, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Commands are taken from the left channel alone.
    const int16_t s = frames[i].left;
    const bool loud = std::abs(static_cast<int>(s)) >= jackOptions_.threshold;
    if (!hearing_) {
      if (!loud) {
        previousSample_ = s;
        continue;
      }
      hearing_ = true;
      quietRun_ = 0;
      heard_.clear();
      // The line codes open a symbol with a quiet sample: keep it, the receiver aligns on it.
      heard_.push_back(previousSample_);
    }
    heard_.push_back(s);
    // One sample at or above the quiet level starts the count again, so the quiet must be unbroken
    // to end the burst.
    quietRun_ = std::abs(static_cast<int>(s)) < kQuietLevel ? quietRun_ + 1 : 0;
    if (quietRun_ >= kQuietSamplesAfterCommand || heard_.size() >= kMaxHeardSamples) {
      hearing_ = false;
      std::weak_ptr<bool> alive = alive_;
      queue_->async([this, alive, samples = std::move(heard_)]() mutable {
        if (!alive.expired()) demodulateJackCommand(std::move(samples));
      });
      // The vector was moved into the task, which leaves its content unspecified, so it is made
      // empty again.
      heard_ = {};
    }
  }
}

namespace {
// The init command and the status byte that marks it (the reader's first exchange with a host).
constexpr uint8_t kJackInitCommand = 0x50;
constexpr uint8_t kJackInitMarker = 0x80;
}  // namespace

void SimHalvekReader::demodulateJackCommand(std::vector<int16_t> samples) {
  // One burst can carry several waves back to back (an acknowledgement and the command after it): the reader
  // takes each as it comes. A wave that does not make a clean command ends the burst, as it always has.
  std::span<const int16_t> rest(samples);
  while (!rest.empty()) {
    const JackWave wave = takeJackWave(rest);
    if (!wave.clean || wave.end == 0) break;  // nothing consumed: no further wave can be read
    // A subspan that starts past the end is undefined, so the end of the wave is limited to the
    // samples left.
    rest = rest.subspan(std::min(wave.end, rest.size()));
  }
}

// Handles the command of the first wave in the samples and reports where that wave ended and
// whether its CRC held. A garbled command is still passed to handleCommand, but clean stays false
// and the caller stops there.
SimHalvekReader::JackWave SimHalvekReader::takeJackWave(std::span<const int16_t> samples) {
  JackWave wave{samples.size(), false};
  // The rate is a double, so it is compared with a margin: 11025 selects the symbol code, and
  // another rate such as 3000 selects Manchester.
  const auto codeAt = [](double rate) {
    return rate > 11024 && rate < 11026 ? CommandLineCode::Symbols11025 : CommandLineCode::Manchester;
  };
  const double rate = jackOptions_.commandRate.value_or(0);
  const auto bits =
      HalvekAudioCommandReceiver::demodulateBits(samples, codeAt(rate), rate, jackOptions_.threshold, 2, &wave.end);
  const auto bytes = HalvekAudioCommandReceiver::frameAfterSync(bits);
  if (!bytes) return wave;
  // The host's init command goes out C05-framed on every line code; only the commands after it are C11.
  const bool initCommand = bytes->size() >= 2 && (*bytes)[0] == kJackInitCommand && (*bytes)[1] == kJackInitMarker;
  if (jackOptions_.framing == ReaderFraming::C11 && !initCommand) {
    // Volume byte, status, block, length (2), payload, CRC-8 (which covers the volume byte), trailing zero.
    if (bytes->size() < 6) return wave;
    const Bytes& b = *bytes;
    // The volume byte moves each field up by one. With a length of 2 the payload is at 5 and 6 and
    // the CRC at 7, and c.frame takes bytes 1 to 7, the same shape as a frame from a byte link.
    const std::size_t len = static_cast<std::size_t>(b[3]) * 256 + b[4];
    if (b.size() < len + 6) return wave;
    ReaderCommand c;
    c.link = ReaderLink::Jack;
    c.framing = ReaderFraming::C11;
    c.frame.assign(b.begin() + 1, b.begin() + static_cast<std::ptrdiff_t>(len + 6));
    c.commandId = b[1];
    c.status = b[2];
    c.payload.assign(b.begin() + 5, b.begin() + static_cast<std::ptrdiff_t>(len + 5));
    c.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(b).first(len + 5)) == b[len + 5];
    wave.clean = c.crcOk;
    handleCommand(c);
    return wave;
  }
  auto command = parseC05(*bytes);
  // Reads the same samples again at the second rate when the first reading has no good CRC. The
  // second reading replaces the first if its own CRC holds; otherwise a garbled first reading is
  // kept and reported.
  if ((!command || !command->crcOk) && jackOptions_.alternateCommandRate > 0) {
    const double alternate = jackOptions_.alternateCommandRate;
    std::size_t alternateEnd = samples.size();
    const auto altBits = HalvekAudioCommandReceiver::demodulateBits(samples, codeAt(alternate), alternate,
                                                                    jackOptions_.threshold, 2, &alternateEnd);
    if (const auto altBytes = HalvekAudioCommandReceiver::frameAfterSync(altBits)) {
      if (auto alt = parseC05(*altBytes); alt && alt->crcOk) {
        command = alt;
        command->heardRate = alternate;
        // The end must come from the reading that was accepted, because the next wave is looked
        // for from there.
        wave.end = alternateEnd;
      }
    }
  }
  if (!command) return wave;
  if (command->heardRate == 0) command->heardRate = rate;
  command->link = ReaderLink::Jack;
  command->framing = ReaderFraming::C05;
  wave.clean = command->crcOk;
  handleCommand(*command);
  return wave;
}

void SimHalvekReader::handleCommand(ReaderCommand command) {
  // Held until the script has returned, so scripts run one at a time. It is declared before the
  // script copy, so that copy is destroyed while the lock is still held.
  std::lock_guard<platform::RecursiveMutex> calling(scriptMutex_);
  Script script;
  std::optional<ReaderFault> fault;
  platform::Duration delay;
  ReaderFraming framing;
  {
    Lock g(mutex_);
    // Logged before any fault applies, so a command met with silence still appears in commands().
    commands_.push_back(command);
    script = script_;
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
    delay = replyDelay_;
    framing = state(command.link).framing;
  }
  if (fault == ReaderFault::Silence) return;
  if (command.isStartUpProbe) {
    std::weak_ptr<bool> alive = alive_;
    // The answer to the probe bypasses the script and is sent as it stands, with no frame built
    // around it.
    queue_->asyncAfter(delay, [this, alive, link = command.link] {
      if (!alive.expired()) transmit(link, startUpAnswer(), std::nullopt);
    });
    return;
  }
  const std::optional<Bytes> payload = script ? script(command) : std::nullopt;
  if (!payload) {
    // No reply now: the fault waits for the next one (a script may answer later through sendReply).
    if (fault) {
      Lock g(mutex_);
      // Put back at the front, so it stays ahead of faults queued after it.
      faults_.push_front(*fault);
    }
    return;
  }
  // C05 replies echo the command byte; C11 replies carry the reader's channel status.
  const uint8_t id = framing == ReaderFraming::C11 ? static_cast<uint8_t>(command.commandId & 0x07) : command.commandId;
  Bytes frame = framing == ReaderFraming::C11 ? c11Frame(id, 0x00, *payload) : c05Frame(id, 0x00, *payload);
  // Damaged before stuffing, so a stuffed frame still closes properly and just its CRC check
  // fails. XOR with a non-zero value changes every byte: 00 becomes 5A.
  if (fault == ReaderFault::CorruptCrc) frame.back() ^= 0x5A;
  if (framing == ReaderFraming::StuffedC05) frame = stuff(frame);
  const ReaderLink link = command.link;
  std::weak_ptr<bool> alive = alive_;
  queue_->asyncAfter(delay, [this, alive, link, frame, fault] {
    if (!alive.expired()) transmit(link, frame, fault);
  });
}

// --- Sending replies -------------------------------------------------------------------------------------------

void SimHalvekReader::sendUnsolicited(ReaderLink link, const Bytes& payload, uint8_t commandId) {
  ReaderFraming framing;
  {
    Lock g(mutex_);
    framing = state(link).framing;
  }
  // Uses the link's present framing and takes no fault from the queue.
  const Bytes frame = replyFrame(framing, commandId, payload);
  std::weak_ptr<bool> alive = alive_;
  queue_->async([this, alive, link, frame] {
    if (!alive.expired()) transmit(link, frame, std::nullopt);
  });
}

void SimHalvekReader::setJackReplyRate(double rate) {
  std::weak_ptr<bool> alive = alive_;
  // Changed on the queue because transmit and putChunk read the rate there without a lock.
  queue_->async([this, alive, rate] {
    if (!alive.expired()) jackOptions_.replyRate = rate;
  });
}

// Sends the bytes in one piece just as given: no framing, no chunking and no fault.
void SimHalvekReader::sendRaw(ReaderLink link, const Bytes& bytes) {
  std::weak_ptr<bool> alive = alive_;
  queue_->async([this, alive, link, bytes] {
    if (!alive.expired()) putChunk(link, bytes);
  });
}

void SimHalvekReader::sendReply(ReaderLink link, const Bytes& frame) {
  // The frame must come complete, as this method adds no framing. A fault that handleCommand put
  // back because the script gave no payload is picked up here.
  std::optional<ReaderFault> fault;
  {
    Lock g(mutex_);
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
  }
  if (!fault) {
    sendRaw(link, frame);
    return;
  }
  if (fault == ReaderFault::Silence) return;
  Bytes wire = frame;
  if (fault == ReaderFault::CorruptCrc && !wire.empty()) wire.back() ^= 0x5A;
  std::weak_ptr<bool> alive = alive_;
  queue_->async([this, alive, link, wire, fault] {
    if (!alive.expired()) transmit(link, wire, fault);
  });
}

void SimHalvekReader::transmit(ReaderLink link, const Bytes& frame, std::optional<ReaderFault> fault) {
  if (link == ReaderLink::Jack) {
    if (!jack_) return;
    ReplyModulatorOptions options;
    options.dataRate = jackOptions_.replyRate;
    // The whole frame becomes one wave, so the chunk size and interval do not apply to the jack.
    jack_->peerWrite(HalvekAudioReplyModulator::modulate(frame, options));
    if (fault == ReaderFault::DuplicateReply) jack_->peerWrite(HalvekAudioReplyModulator::modulate(frame, options));
    return;
  }
  Bytes wire = frame;
  if (link == ReaderLink::Accessory && accessoryHeader_) {
    // Eight header bytes, the last of them the frame's length, then the frame and a closing 0x03:
    // a frame of 7 bytes travels as 16. Chunks are cut afterwards, so a cut can fall inside this
    // wrapper.
    Bytes wrapped{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(frame.size() & 0xFF)};
    wrapped.insert(wrapped.end(), frame.begin(), frame.end());
    wrapped.push_back(0x03);
    wire = std::move(wrapped);
  }
  std::size_t chunkSize;
  platform::Duration interval;
  {
    Lock g(mutex_);
    chunkSize = chunkSize_;
    interval = chunkInterval_;
  }
  std::vector<Bytes> chunks;
  for (std::size_t at = 0; at < wire.size(); at += chunkSize) {
    // The last chunk takes what is left: 45 bytes at a chunk size of 20 go out as 20, 20 and 5.
    const std::size_t n = std::min(chunkSize, wire.size() - at);
    chunks.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  bool dropAfter = false;
  if (fault == ReaderFault::DuplicateReply) {
    // Inserting a vector's own range into itself is undefined, so the chunks are copied first.
    const auto copy = chunks;
    chunks.insert(chunks.end(), copy.begin(), copy.end());
  } else if (fault == ReaderFault::DuplicateChunk && !chunks.empty()) {
    const std::size_t mid = chunks.size() / 2;
    // Three chunks go out as 0, 1, 1, 2. A reply of one chunk is sent twice whole.
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(mid), chunks[mid]);
  } else if (fault == ReaderFault::DisconnectMidFrame) {
    if (chunks.size() < 2 && !wire.empty()) {
      // Cut a single-chunk reply in two so that the link goes down inside the frame.
      const std::size_t half = std::max<std::size_t>(1, wire.size() / 2);
      chunks = {Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(half))};
    } else {
      // Keeps the first half, rounded down: of five chunks two are sent before the link drops.
      chunks.resize(chunks.size() / 2);
    }
    dropAfter = true;
  }
  std::weak_ptr<bool> alive = alive_;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Chunk i leaves i intervals from now, so the first goes at once and the order is kept.
    queue_->asyncAfter(interval * static_cast<int64_t>(i), [this, alive, link, chunk = chunks[i]] {
      if (!alive.expired()) putChunk(link, chunk);
    });
  }
  if (dropAfter) {
    // One interval after the last chunk, so the host receives the partial frame before the link
    // goes down.
    queue_->asyncAfter(interval * static_cast<int64_t>(chunks.size()), [this, alive, link] {
      if (!alive.expired()) dropLink(link);
    });
  }
}

// A link that was never attached swallows the chunk.
void SimHalvekReader::putChunk(ReaderLink link, const Bytes& chunk) {
  switch (link) {
    case ReaderLink::Ble:
      if (peripheral_) peripheral_->notify("FFA1", chunk);
      break;
    case ReaderLink::Accessory:
      if (accessory_) accessory_->peerWrite(chunk);
      break;
    case ReaderLink::Jack:
      if (jack_) {
        ReplyModulatorOptions options;
        options.dataRate = jackOptions_.replyRate;
        // Each chunk becomes a wave of its own, so on the jack the caller must pass a whole frame.
        jack_->peerWrite(HalvekAudioReplyModulator::modulate(chunk, options));
      }
      break;
  }
}

void SimHalvekReader::dropLink(ReaderLink link) {
  switch (link) {
    case ReaderLink::Ble:
      if (peripheral_) peripheral_->dropLink();
      break;
    case ReaderLink::Accessory:
      if (accessory_) accessory_->disconnect();
      break;
    case ReaderLink::Jack:
      if (jack_) jack_->unplug();
      break;
  }
}

}  // namespace halvek_sim
