#include "drivers/corvane/sdk/rezido/TaskBase1.h"

#include <chrono>

#include "drivers/corvane/sdk/rezido/Parser1.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/RezIdoWave.h"
#include "platform/audio/AudioSession.h"
#include "platform/core/Sleep.h"

namespace morvask::rezido {

namespace {

using namespace std::chrono_literals;

constexpr auto kRoundPause = 20ms;
// The listening task has no practical limit.
constexpr double kListenForever = 3.2e9;
constexpr uint8_t kCardNotice = 'N';
constexpr std::size_t kSwipeTimeoutFrameSize = 9;
constexpr std::size_t kCardNoticeFrameSize = 8;
// The reader's swipe time-out reply: NAK 81 00.
constexpr uint8_t kSwipeTimeout[] = {0x15, 0x81, 0x00};
// "ReVOdank2" 00 18, status 00, no data, CRC 8F 4E: the answer to the automatic ping.
constexpr uint8_t kPingAnswer[] = {'R', 'e', 'V', 'O', 'd', 'a', 'n', 'k', '2', 0x00, 0x18,
                                   0x00, 0x00, 0x00, 0x8F, 0x4E};

bool isCardStatus(uint8_t c) { return c == 0x00 || c == 0x01 || c == 0x10 || c == 0x11 || c == 0x20; }
bool isCardInserted(uint8_t c) { return c == 0x01 || c == 0x11; }

bool equals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::optional<platform::Bytes> TaskBase1::CheckCMD_Response(std::span<const uint8_t> frame) {
  if (RezIdo::vu3300Mode() || RezIdo::keyLoadMode()) return CheckCMD_Response_VM(frame);
  return CheckLegacyResponse(frame);
}

RezIdoResult TaskBase1::recordDecode(double limitSeconds) {
  auto& state = reader_.commandState();
  if (!platform::audio::AudioSession::sharedInstance().isInputAvailable()) {
    state.setPending(false);
    return {RETURN_CODE_FAILED, std::nullopt};
  }
  if (isCancelled()) {
    state.setPending(false);
    return {RETURN_CODE_CANCELED, std::nullopt};
  }
  Parser1 parser(reader_.rec_getFile());
  parser.setLog(false, false);
  auto& recorder = reader_.recorder();
  // The recorder's queue of now: the session may have rebuilt the recorder since the task was made.
  const std::shared_ptr<BQ1> bq = recorder.bq();
  recorder.rec_start();
  const auto start = platform::now();
  const auto limit = platform::fromSeconds(limitSeconds);
  const auto commandTimeout = std::chrono::seconds(RezIdo::cmdTimeoutDuration());
  for (;;) {
    if (isCancelled()) {
      state.setPending(false);
      break;
    }
    if (limitSeconds > 0 && platform::now() - start >= limit) {
      state.timeOutKeepingData();
      break;
    }
    platform::sleepFor(kRoundPause);
    if (!bq) continue;
    auto chunk = bq->take();
    if (!chunk) continue;
    const auto frames = parser.parseWaveData(*chunk);
    if (frames.empty()) {
      (void)state.checkDeal_TimeOut(commandTimeout);
      if (reader_.state_runningTask() == kTaskConnect && state.result().status == RETURN_CODE_ERR_TIMEDOUT) break;
      continue;
    }
    // A probe ends at its first answer; otherwise each frame counts, also one that came right behind another.
    bool probeAnswered = false;
    for (const auto& frame : frames) {
      CheckAllReceivedData(frame);
      if (reader_.state_runningTask() == kTaskConnect) {
        probeAnswered = true;
        break;
      }
    }
    if (probeAnswered) break;
  }
  recorder.rec_stop();
  parser.saveLoggedData();
  if (isCancelled()) return {RETURN_CODE_CANCELED, std::nullopt};
  return state.result();
}

void TaskBase1::CheckAllReceivedData(const platform::Bytes& burst) {
  auto& state = reader_.commandState();
  const int task = reader_.state_runningTask();
  // Stray bytes on the line ahead of a ReVOdank2 reader's frame, in the same burst: the frame is read from where
  // it begins (the rest of an answer under way begins anywhere, and is taken as it is).
  platform::Bytes frame = burst;
  if (task != kTaskConnect && replyFormat() == duv::JackReplyFormat::Revo && !state.answerOpen(replyFormat())) {
    if (const auto at = duv::revoJackFrameStart(burst, state.isPending()); at && *at > 0) {
      frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*at));
    }
  }
  if (task == kTaskConnect && state.isPending()) {
    if (RezIdo::vuzOduMode() && frame.size() == 1 && frame[0] == kAck) {
      state.store({RETURN_CODE_DO_SUCCESS, frame});
      return;
    }
    const auto checked = CheckCMD_Response(frame);
    if (!checked) {
      state.store({RETURN_CODE_FAILED, std::nullopt});
      return;
    }
    if (checked->size() == 2 && (*checked)[0] == kCardNotice && isCardStatus((*checked)[1])) {
      reader_.notifyICC_Fire((*checked)[1]);
      return;
    }
    state.store({RETURN_CODE_DO_SUCCESS, *checked});
    return;
  }
  if (task == kTaskConnect) {
    const auto checked = CheckCMD_Response(frame);
    if (frame.size() == kSwipeTimeoutFrameSize && checked && equals(*checked, kSwipeTimeout)) {
      reader_.notifyMSR_Fire(RETURN_CODE_ERR_TIMEDOUT, *checked);
      reader_.setRunningTask(kTaskListening);
      return;
    }
    if (frame.size() == kCardNoticeFrameSize && checked && checked->size() == 2 && (*checked)[0] == kCardNotice) {
      const uint8_t c = (*checked)[1];
      if (isCardInserted(c)) {
        if (reader_.state_runningTask() == kTaskSwipeArmed) {
          reader_.notifyMSR_Fire(RETURN_CODE_CANCELED, std::nullopt);
          reader_.setRunningTask(kTaskListening);
        }
        reader_.notifyICC_Fire(c);
        return;
      }
      if (isCardStatus(c)) {
        reader_.notifyICC_Fire(c);
        return;
      }
    }
    reader_.notifyMSR_Fire(RETURN_CODE_DO_SUCCESS, frame);
    reader_.setRunningTask(kTaskListening);
    return;
  }

  const bool pinging = reader_.isPinging();
  reader_.setPinging(false);
  const bool repliesToPing = equals(frame, kPingAnswer);
  const bool pingAnswer = pinging && repliesToPing;
  // The reader answers in the order it hears: its answer to a ping tells that all it heard before the ping has
  // been answered, even where another frame (a late or repeated reply) came first and the ping's answer is handed
  // on as the reader's data.
  if (repliesToPing) reader_.pingAnswered();
  // The answer to the command in flight is also its result, so the caller sees what the reader said. Any other
  // frame (a card notice, swipe data, the ping's answer) is handled as while listening, and the command keeps
  // its claim on the link and waits on for its answer or its time-out.
  // The answer is judged as the device core judges it, so a reply in two bursts ends the wait with its second.
  std::optional<RezIdoResult> answer;
  if (state.isPending() && !pingAnswer) {
    platform::Bytes whole;
    if (duv::endsAnswer(state.gatherAnswer(frame, replyFormat(), &whole))) {
      answer = CommandAnswer(whole);
    }
  }
  if (answer || !state.isPending()) reader_.setRunningTask(kTaskListening);
  if (answer) state.store(std::move(*answer));
  if (pingAnswer) return;
  if (auto d = reader_.delegate()) d->RezIdo_ReceivedData(frame);
}

duv::JackReplyFormat TaskBase1::replyFormat() {
  if (RezIdo::keyLoadMode()) return duv::JackReplyFormat::KeyLoad;
  return RezIdo::vu3300Mode() ? duv::JackReplyFormat::Revo : duv::JackReplyFormat::Legacy;
}

RezIdoResult TaskBase1::CommandAnswer(std::span<const uint8_t> answer) {
  // In key-load mode the reader answers each step in its own text frame, or refuses it with a legacy NAK.
  if (RezIdo::keyLoadMode()) {
    if (auto loaded = CheckCMD_LoadKey_Response(answer)) return {RETURN_CODE_DO_SUCCESS, std::move(*loaded)};
  }
  auto checked = RezIdo::vu3300Mode() && !RezIdo::keyLoadMode() ? CheckCMD_Response_VM(answer)
                                                                  : CheckLegacyResponse(answer);
  if (!checked) return {RETURN_CODE_FAILED, std::nullopt};
  return {RETURN_CODE_DO_SUCCESS, std::move(*checked)};
}

void TaskConnect1::main() {
  reader_.notifyMessage_Fire(RezIdo::kPoweringMessage);
  reader_.setRunningTask(kTaskConnect);
  reader_.setBaud(kDefaultBaud);
  const bool vu3300 = RezIdo::vu3300Mode();
  const std::string probeHex =
      RezIdo::vuzOduMode() ? RezIdo::kVuzOduProbeHex : (vu3300 ? RezIdo::kPingHex : RezIdo::kLegacyProbeHex);
  const int attempts = vu3300 ? 8 : 4;
  bool connected = false;
  for (int attempt = 0; attempt < attempts && !connected; ++attempt) {
    if (attempt > 0) {
      reader_.setBaud(kDefaultBaud);
      if (doCancel()) return;
      platform::sleepFor(std::chrono::milliseconds(400));
    }
    if (doCancel()) return;
    const RezIdoResult r = probe(probeHex);
    if (r.status == RETURN_CODE_DO_SUCCESS && r.data) {
      connected = true;
    } else if (r.status == RETURN_CODE_FAILED) {
      // A reply that checked but is not a NAK means something else answers: stop probing.
      if (r.data && r.data->size() >= 4 && (*r.data)[3] != kNak) break;
    } else if (r.status == RETURN_CODE_CANCELED) {
      reader_.setRunningTask(kTaskIdle);
      reader_.notifyConnect_Fire(RETURN_CODE_CANCELED);
      return;
    }
  }
  if (!connected) {
    const RezIdoResult r = probe(vu3300 ? RezIdo::kPingHex : RezIdo::kFirmwareProbeHex);
    if (r.status == RETURN_CODE_DO_SUCCESS && r.data && r.data->size() > 7 && (*r.data)[0] == kAck) {
      connected = true;
    }
  }
  if (connected) {
    reader_.setConnect();
    reader_.notifyConnect_Fire(RETURN_CODE_CONNECTED);
    return;
  }
  if (!vu3300 && isCancelled()) {
    reader_.setRunningTask(kTaskIdle);
    return;
  }
  reader_.setRunningTask(kTaskIdle);
  reader_.notifyConnect_Fire(RETURN_CODE_FAILED);
}

RezIdoResult TaskConnect1::probe(const std::string& hex) {
  auto& state = reader_.commandState();
  state.reset_for_CMD();
  reader_.playCommand(hex);
  state.setPending(true);
  RezIdoResult r = recordDecode(1.0);
  state.setPending(false);
  return r;
}

bool TaskConnect1::doCancel() {
  if (!isCancelled()) return false;
  reader_.setRunningTask(kTaskIdle);
  return true;
}

void TaskICCNotify1::main() {
  if (!isCancelled()) (void)recordDecode(kListenForever);
  doStop();
}

void TaskICCNotify1::doStop() {
  reader_.setRunningTask(kTaskIdle);
  reader_.listeningEnded();
}

}  // namespace morvask::rezido
