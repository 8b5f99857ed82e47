// The command layer of the audio reader: packaging, playing a command and waiting for its answer, and the fixed
// command set of RezIdo readers.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/RezIdoWave.h"
#include "platform/Hex.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/core/Sleep.h"
#include "platform/core/Time.h"

namespace morvask {

using rezido::DealResult;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kEnvelopeHexDigits = 6;  // 02 len len ahead, LRC SUM 03 behind
constexpr int kPollRounds = RezIdo::kCommandPollRounds;
constexpr int kBypassPollRounds = 50;
constexpr auto kPollStep = RezIdo::kCommandPollStep;
constexpr auto kAfterPing = 500ms;
constexpr auto kAfterWakeUp = 250ms;
constexpr auto kLineRecheck = 1ms;
// Both limits apply to differences of whole seconds, so "at least 4" for the ping and "more than
// 3" for the wake-up switch at the same point.
constexpr int64_t kPingInterval = 4;     // seconds of quiet before the next command is preceded by a ping
constexpr int64_t kWakeUpInterval = 3;   // seconds of quiet after which the reader needs waking
constexpr std::size_t kWakeUpZeroBytes = 100;
constexpr int kSwipeCmdTimeout = 4;
// Whole seconds between the platform's reference date (2001-01-01) and the Unix epoch.
constexpr int64_t kReferenceDateOffset = 978307200;

// One value for the whole process, shared by all RezIdo objects. It starts at 0, so the first
// command always counts as following a long quiet.
std::atomic<int32_t>& lastPlayTime() {
  static std::atomic<int32_t> t{0};
  return t;
}

// Counting from 2001 instead of 1970 lets the seconds fit a signed 32-bit value until 2069.
int32_t wholeSecondsNow() {
  const auto unix = std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch()).count();
  return static_cast<int32_t>(unix - kReferenceDateOffset);
}

std::string upper(std::string s) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string hexByte(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

RezIdoResult invalidParameter() { return {RETURN_CODE_ERR_INVALID_PARAMETER, std::nullopt}; }

// Waits on the clock until `until`: a sleep may end early (the thread woken for other work), the pause may not.
void waitOut(platform::TimePoint until) {
  while (platform::now() < until) platform::sleepUntil(until);
}

}  // namespace

RezIdoResult RezIdo::playAudioCommand(std::span<const uint8_t> frame) {
  std::string hex = platform::toHex(frame);
  // Key-load frames are the reader's own text frames and go whole; a legacy frame's envelope is rebuilt below.
  if (!vu3300Mode() && !keyLoadMode()) {
    // Shorter text has no room for both envelope ends, and the length computed for substr would
    // wrap. From 02 03 00 78 46 01 3F BF 03 the cut leaves 784601, which cmd_Transfer packages
    // anew.
    if (hex.size() < 2 * kEnvelopeHexDigits) return {RETURN_CODE_FAILED, std::nullopt};
    hex = hex.substr(kEnvelopeHexDigits, hex.size() - 2 * kEnvelopeHexDigits);
  }
  return Do_Check_CMD(hex);
}

RezIdoResult RezIdo::playRevoCommand(std::span<const uint8_t> frame) {
  // Lets cmd_Transfer skip its connection check and makes it poll for kBypassPollRounds rounds.
  bypass_ = true;
  return Do_Check_CMD(platform::toHex(frame));
}

// A NAK is a delivered answer but a refused command, so only the status changes to failed. The
// data stays, and comn_GetErrorString can still turn 15 81 00 into its text.
RezIdoResult RezIdo::Do_Check_CMD(const std::string& hex) {
  RezIdoResult r = cmd_Transfer(hex);
  if (r.status == RETURN_CODE_DO_SUCCESS && r.data && !r.data->empty() && r.data->front() == rezido::kNak) {
    r.status = RETURN_CODE_FAILED;
  }
  return r;
}

// Sends one command and blocks until it is answered or the polling rounds run out. The path is:
// refuse if unconnected or busy, package if the mode needs it, claim the link, play, poll, release
// the link. A command that runs out of time returns RETURN_CODE_FAILED without data, just like one
// that could not be packaged.
RezIdoResult RezIdo::cmd_Transfer(const std::string& hex) {
  const RezIdoResult busy{RETURN_CODE_SDK_BUSY_MSR, std::nullopt};
  const RezIdoResult failed{RETURN_CODE_FAILED, std::nullopt};
  if (!connected_ && !bypass_) return {RETURN_CODE_ERR_DISCONNECT, std::nullopt};
  if (runningTask_ == kTaskConnect) return busy;
  // An armed swipe holds the link; only CancelMSR, which raises cancelSwipe_ around its command,
  // gets past.
  if (runningTask_ == kTaskSwipeArmed && !cancelSwipe_) return busy;

  std::string text = hex;
  if (!vu3300Mode() && !keyLoadMode()) {
    const auto bytes = rezido::unhexlify(hex);
    if (!bytes) return failed;
    const auto package = rezido::Get_NGA_Package(*bytes);
    if (!package) return failed;
    text = platform::toHex(*package);
  }
  if (text.empty()) return failed;

  // Only one command in flight: claim the link atomically.
  int task = runningTask_.load();
  // The checks above are no claim, as another thread may take the link in between. A failed
  // exchange reloads task, so the busy test runs again on the current value. An armed swipe being
  // cancelled may be replaced by the command.
  do {
    if (task == kTaskCommand || task == kTaskConnect) return busy;
  } while (!runningTask_.compare_exchange_weak(task, kTaskCommand));

  // What may answer a ReVOdank2 command is the reader's answer table; some get no answer at all.
  std::optional<duv::RevoCommand> command;
  bool answered = true;
  if (vu3300Mode() && !keyLoadMode()) {
    if (const auto frame = rezido::unhexlify(text)) {
      command = duv::revoCommandIn(*frame);
      answered = duv::expectsAnswer(*frame);
    }
  }
  playCommand(text);
  commandState_.begin(command);
  // noWait_ is cleared as it is read and so applies to one command. The sound has already been
  // started at this point; the failed result only means that no answer was waited for.
  if (noWait_.exchange(false) || !answered) {
    if (!answered) commandState_.setPending(false);
    endCommandTask();
    return failed;
  }
  const int rounds = bypass_.exchange(false) ? kBypassPollRounds : kPollRounds;
  std::optional<RezIdoResult> answer;
  // The sleep comes first, so even an immediate answer is picked up after one step at the
  // earliest.
  for (int i = 0; i < rounds && !answer; ++i) {
    platform::sleepFor(kPollStep);
    answer = commandState_.resultIfAnswered();
  }
  if (!answer) commandState_.setPending(false);  // a late answer is not this command's
  endCommandTask();
  return answer.value_or(failed);
}

void RezIdo::endCommandTask() {
  // A plug pulled while the command waited made the link idle: left so, the next connect is not refused as busy.
  int task = kTaskCommand;
  (void)runningTask_.compare_exchange_strong(task, kTaskListening);
}

// Upper case is required because the baseband encoder drops 'a' to 'f'. VuzOdu commands skip the
// ping and wake-up and leave lastPlayTime untouched.
void RezIdo::playCommand(const std::string& hex) {
  const std::string text = upper(hex);
  if (vuzOduMode()) {
    if (auto bytes = rezido::unhexlify(text)) playOnLine(*bytes);
    return;
  }
  const int32_t now = wholeSecondsNow();
  if (vu3300Mode() && runningTask_ != kTaskConnect) {
    if (static_cast<int64_t>(now) - lastPlayTime() >= kPingInterval) {
      ++pingsPlayed_;
      pinging_ = true;
      playOnLine(std::string(kPingHex));
      // The pause counts from the start of the ping, not its end. If the ping sounds for longer
      // than that, claimLine holds the command back until it is over.
      waitOut(platform::now() + kAfterPing);
    }
  } else {
    usePreamble(true);
    if (static_cast<int64_t>(now) - lastPlayTime() > kWakeUpInterval) {
      // Two hex characters a byte, so this plays 200 '0' characters.
      playOnLine(std::string(2 * kWakeUpZeroBytes, '0'));
      waitOut(platform::now() + kAfterWakeUp);
    }
  }
  // This is the time read before a ping or wake-up, so their pauses count towards the next quiet
  // period.
  lastPlayTime() = now;
  playOnLine(text);
}

// claimLine and lineTaken belong together: the claim marks the line as taken without end, and only
// lineTaken replaces that mark. A claim without it would leave later players waiting forever.
void RezIdo::playOnLine(const std::string& hex) {
  claimLine();
  lineTaken(rezido::RezIdoWave::playCommand_internal(hex, baud()));
}

void RezIdo::playOnLine(std::span<const uint8_t> vuzOduCommand) {
  claimLine();
  lineTaken(rezido::RezIdoWave::playCommand_internalUM(vuzOduCommand, rezido::kVuzOduTrailerFactor));
}

// Returns once this thread owns the line. The end time is copied under the lock but waited for
// outside it, so that lineTaken can store a new one meanwhile. After a wait the loop tests again,
// because another waiting thread may have claimed the line first.
void RezIdo::claimLine() {
  for (;;) {
    platform::TimePoint freeAt;
    {
      platform::MutexLock lock(lineMutex_);
      freeAt = lineFreeAt_;
      // Taken until the sound's length is known: a second player waits for this one.
      if (platform::now() >= freeAt) {
        lineFreeAt_ = platform::TimePoint::max();
        break;
      }
    }
    // Another player is being started: its end is known in a moment.
    if (freeAt == platform::TimePoint::max()) {
      platform::sleepFor(kLineRecheck);
    } else {
      waitOut(freeAt);
    }
  }
}

void RezIdo::lineTaken(const std::shared_ptr<platform::audio::AudioPlayer>& player) {
  // A null player has no duration, so the line is free again at once. The clock is read after the
  // sound was started, so the computed end errs late rather than early.
  const platform::TimePoint end =
      platform::now() + (player ? platform::fromSeconds(player->duration()) : platform::Duration::zero());
  platform::MutexLock lock(lineMutex_);
  lineFreeAt_ = end;
}

// ---- the command set ----

RezIdoResult RezIdo::comn_GetFirmVersion() { return sendCommand("784601"); }
RezIdoResult RezIdo::comn_GetSerialNumber() { return sendCommand("784602"); }
// Other lengths are refused before anything is sent. "123456789" goes out as 784603 followed by
// 313233343536373839.
RezIdoResult RezIdo::comn_SetSerialNumber(const std::string& serial) {
  if (serial.size() != 9 && serial.size() != 10) return invalidParameter();
  return sendCommand("784603" + rezido::str2hexStr(serial));
}
RezIdoResult RezIdo::comn_GetModelNumber() { return sendCommand("784620"); }
RezIdoResult RezIdo::comn_ResetReader() { return sendCommand("784649"); }
RezIdoResult RezIdo::smart_GetICC_Status() { return sendCommand("724624"); }
RezIdoResult RezIdo::smart_ICC_PowerOn() { return sendCommand("72466E"); }
RezIdoResult RezIdo::smart_ICC_PowerOff() { return sendCommand("72464D"); }
RezIdoResult RezIdo::smart_ExchangeAPDU(std::span<const uint8_t> apdu) {
  // Four bytes are the mandatory header of a command APDU: class, instruction and two parameters.
  if (apdu.size() < 4) return invalidParameter();
  return sendCommand("724641" + platform::toHex(apdu));
}
RezIdoResult RezIdo::smart_ExchangeAPDU_Encrypted(std::span<const uint8_t> apdu) {
  if (apdu.size() < 4) return invalidParameter();
  return sendCommand("724661" + platform::toHex(apdu));
}
RezIdoResult RezIdo::smart_ExchangeAPDU_DUKPT_Fully(std::span<const uint8_t> apdu) {
  // The data must consist of whole 8-byte blocks; empty data passes, since 0 is a multiple of 8.
  if (apdu.size() % 8 != 0) return invalidParameter();
  return sendCommand("724663" + platform::toHex(apdu));
}
RezIdoResult RezIdo::smart_GetKSN() { return sendCommand("724662"); }
// Only the last byte of an ACKed reply is kept, behind the 06. A refused reply comes back whole.
RezIdoResult RezIdo::smart_GetEncryptionMode() { return DealResult(sendCommand("72520102"), 1); }
RezIdoResult RezIdo::smart_SetEncryptionMode(uint8_t mode) { return sendCommand("7253010201" + hexByte(mode)); }
RezIdoResult RezIdo::smart_Get_KeyType_DUKPT() { return DealResult(sendCommand("72520101"), 1); }
RezIdoResult RezIdo::smart_Set_KeyType_DUKPT(uint8_t type) { return sendCommand("7253010101" + hexByte(type)); }
RezIdoResult RezIdo::smart_GetAllSetting() { return sendCommand("725200"); }
RezIdoResult RezIdo::smart_SetAllSetting_Default() { return sendCommand("725300"); }

// The raised timeout covers this one command. The caller's value is put back before the result is
// looked at, so a failure restores it too.
RezIdoResult RezIdo::EnableMSR() {
  // Arming the swipe takes the reader longer than other commands.
  const int saved = cmdTimeoutDuration();
  (void)cmut_setCmdTimeoutDuration(std::max(saved, kSwipeCmdTimeout));
  RezIdoResult r = sendCommand("73465130");
  (void)cmut_setCmdTimeoutDuration(saved);
  // Set after the command has released the link. From here cmd_Transfer answers busy to ordinary
  // commands until the swipe is no longer armed.
  if (r.status == RETURN_CODE_DO_SUCCESS) runningTask_ = kTaskSwipeArmed;
  return r;
}

// cancelSwipe_ is up only while the command runs, which lets it through although a swipe is armed.
// On success listeners are told of the cancelled swipe with RETURN_CODE_CANCELED and no data.
RezIdoResult RezIdo::CancelMSR() {
  cancelSwipe_ = true;
  RezIdoResult r = sendCommand("734619");
  cancelSwipe_ = false;
  if (r.status == RETURN_CODE_DO_SUCCESS) {
    runningTask_ = kTaskListening;
    notifyMSR_Fire(RETURN_CODE_CANCELED, std::nullopt);
  }
  return r;
}

// Arms the swipe like EnableMSR and also reports a failure as a message holding the status name,
// such as "RETURN_CODE_SDK_BUSY_MSR". A status without a name sends no message.
RezIdoResult RezIdo::StartMSR_Task() {
  RezIdoResult r = EnableMSR();
  if (r.status != RETURN_CODE_DO_SUCCESS) {
    if (auto name = RDStatus_lookup(r.status)) notifyMessage_Fire(*name);
  }
  return r;
}

RezIdoResult RezIdo::CancelMSR_Task() {
  RezIdoResult r = CancelMSR();
  if (r.status != RETURN_CODE_DO_SUCCESS) {
    if (auto name = RDStatus_lookup(r.status)) notifyMessage_Fire(*name);
  }
  return r;
}

RezIdoResult RezIdo::GetAllSetting() { return sendCommand("735200"); }
RezIdoResult RezIdo::SetAllSetting_Default() { return sendCommand("735300"); }
// The same request as GetCommonSetting(0x4C), but trimmed to the last byte of the reply.
RezIdoResult RezIdo::GetEncryptionMode() { return DealResult(sendCommand("7352014C"), 1); }
RezIdoResult RezIdo::SetEncryptionMode(uint8_t mode) { return sendCommand("7353014C01" + hexByte(mode)); }
RezIdoResult RezIdo::GetSecurityLevel() { return DealResult(sendCommand("7352017E"), 1); }
RezIdoResult RezIdo::GetCommonSetting(uint8_t setting) { return sendCommand("735201" + hexByte(setting)); }
// Setting 0x4C with value 3 sends 7353014C0103, the same text that SetEncryptionMode(3) builds.
RezIdoResult RezIdo::SetCommonSetting(uint8_t setting, uint8_t value) {
  return sendCommand("735301" + hexByte(setting) + "01" + hexByte(value));
}
// The caller supplies the command bytes themselves; neither their content nor their length is
// checked here.
RezIdoResult RezIdo::comn_directIO(std::span<const uint8_t> bytes) { return sendCommand(platform::toHex(bytes)); }

}  // namespace morvask
