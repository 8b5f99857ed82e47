// The command exchange: a frame goes out over the transport of the device type, the caller's thread waits
// (spinning its run loop) until bytes arrive or the time-out passes, and the gathered reply becomes a result.
// Every received chunk enters one funnel, processReceivedData, which tells the reply from unsolicited data.
#include <algorithm>
#include <array>
#include <chrono>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;

namespace {

constexpr auto kBeforeSend = 10ms;
constexpr auto kBeforeRead = 50ms;
constexpr auto kWaitSlice = 100ms;
constexpr float kMinCmdTimeout = 0.1f;
constexpr float kMaxCmdTimeout = 60.0f;

bool isRevoPinged(int32_t type) { return type == 8 || type == 14; }
bool resendsOverBle(int32_t type) { return type == 8 || type == 16; }
bool answersRaw(int32_t type) { return type == 11 || type == 12 || type == 13; }

// The codes of the reader's unasked frames: contactless and EMV results, its display and PIN requests.
constexpr std::array<uint8_t, 3> kCodesOfUnaskedFrames = {0x02, 0x60, 0x61};

// Only its reply (or a refusal) answers the command, and no frame of its code comes unasked.
bool answeredOnlyByItsReply(RevoCommand command) {
  const RevoAnswerRow& row = revoAnswerRow(command);
  return !row.later && (row.by & kByStatusFrame) == 0 &&
         std::find(kCodesOfUnaskedFrames.begin(), kCodesOfUnaskedFrames.end(), command.code) ==
             kCodesOfUnaskedFrames.end();
}

JackReplyFormat jackReplyFormat(int32_t type) {
  if (RezIdo::keyLoadMode()) return JackReplyFormat::KeyLoad;
  return isRevoType(type) ? JackReplyFormat::Revo : JackReplyFormat::Legacy;
}

}  // namespace

bool DUV_Device::setCmdTimeOutDuration(float seconds) {
  if (!(seconds >= kMinCmdTimeout && seconds <= kMaxCmdTimeout)) return false;
  cmdTimeout_ = seconds;
  return true;
}

uint32_t DUV_Device::inEvent() const {
  const int32_t t = eventType_.load();
  if (t == kEventCommandInFlight) return kRcBusyCommand;
  // An asynchronous answer that has arrived (256) keeps nothing busy: it only waits to be dispatched.
  if (t >= kEventAsyncOperation && t != kEventAsyncReplyArrived) return kRcBusyAsync;
  if (t >= 31 && t <= 49) return kRcBusySwipe;
  if (t >= 11 && t <= 29) return kRcBusyCard;
  return kRcSuccess;
}

uint32_t DUV_Device::transmitPacket_RT2(std::span<const uint8_t> frame, std::optional<Bytes>* answer) {
  if (!anyConnected()) return kRcDisconnected;
  // Inside the exchange the pending type reads 512; what the command runs for is the type saved here.
  const int32_t saved = eventType_.exchange(kEventCommandInFlight);
  platform::sleepFor(kBeforeSend);
  if (isRevoPinged(getCurrentDevice()) && !pingRequest_) waitForRevo();
  cmdFlag_ = true;
  const bool async = isBlockingDisabled() || saved == kEventAsyncOperation;
  if (async) asyncFlag_ = true;
  std::optional<Bytes> reply;
  uint32_t result = transmitPacket_do_RT2(frame, &reply, saved);
  std::vector<Bytes> afterAnswer;
  {
    platform::MutexLock lock(responseMutex_);
    cmdFlag_ = false;
    afterAnswer.swap(framesAfterAnswer_);
    if (reply && !reply->empty()) answeredCommand_ = commandInFlight_;
  }
  // An asynchronous reply may already have marked its arrival (256): that stays. What the reader sent after the
  // answer is dispatched once the pending type is back to what the command ran for, in the order it came.
  auto restore = [&] {
    int32_t inFlight = kEventCommandInFlight;
    eventType_.compare_exchange_strong(inFlight, saved);
    for (const Bytes& later : afterAnswer) notifyDataReceived(later);
    afterAnswer.clear();
  };
  if (async) {
    if (result != kRcNoWait) asyncFlag_ = false;  // nothing went out: no reply to route
    restore();
    return result;
  }
  if (reply && !reply->empty()) {
    const Bytes& r = *reply;
    if (result != kRcSuccess) {
      if (result == kRcDisconnected || result == kRcTimedOut) result = isDirectIO_ ? kRcSuccess : kRcPartialReply;
      if (answer) *answer = r;
    } else if (isDirectIO_) {
      if (answer) *answer = r;
    } else if (r.size() == 3 && r[0] == kNak) {
      if (answer) *answer = Bytes{r[1], r[2]};
      result = static_cast<uint32_t>(r[1]) << 8 | r[2];
    } else if (r[0] == kAck) {
      if (answer) *answer = Bytes(r.begin() + 1, r.end());
    } else if (answer) {
      *answer = r;
    }
  }
  restore();
  return result;
}

uint32_t DUV_Device::transmitPacket_do_RT2(std::span<const uint8_t> frame, std::optional<Bytes>* reply,
                                           int32_t savedEvent) {
  if (!anyConnected()) return kRcDisconnected;
  const std::optional<RevoCommand> command = revoCommandIn(frame);
  // Over Bluetooth LE and the jack each whole frame that comes back is judged against the sends still owed, in
  // order: a blocking command's sends are written down before they go out, as the answer may come at once.
  const bool wholeFrames = !deviceState().bypassOutput && (bleWriteKnown() || isAudioTransportType(getCurrentDevice()));
  // Commands whose code the reader's own later frames share (the EMV steps and their results, a batch's R-APDUs)
  // are left out: an unasked frame of theirs must never be taken for a late answer.
  const bool owed = command && answeredOnlyByItsReply(*command) && wholeFrames && expectsAnswer(frame) &&
                    !isBlockingDisabled() && savedEvent != kEventAsyncOperation;
  const bool jack = owed && !bleWriteKnown();
  // On the jack, each send notes the pings played so far: one played later went out ahead of it.
  const auto pingsSoFar = [&] {
    return jack ? std::optional<uint64_t>(RezIdo::sharedController().pingsPlayed()) : std::nullopt;
  };
  uint64_t exchange = 0;
  {
    platform::MutexLock lock(responseMutex_);
    cmdResponse_.clear();
    commandInFlight_ = command;
    answeredCommand_.reset();
    exchange = ++exchanges_;
    exchangeInFlight_ = exchange;
    if (owed) {
      owedAnswers_.sent(*command, exchange, pingsSoFar());
    }
  }
  // Whatever way the exchange ends, its sends not yet answered stay owed for one more wait: on the jack, the audio
  // reader's own wait for the answer and the exchange's after it.
  struct Ending {
    DUV_Device& device;
    uint64_t exchange;
    bool jack;
    ~Ending() {
      const platform::Duration audioWait = RezIdo::kCommandPollRounds * RezIdo::kCommandPollStep;
      const auto forgetAt = platform::now() + platform::fromSeconds(device.cmdTimeout_.load()) +
                            (jack ? audioWait : platform::Duration::zero());
      const std::optional<uint64_t> pings =
          jack ? std::optional<uint64_t>(RezIdo::sharedController().pingsPlayed()) : std::nullopt;
      platform::MutexLock lock(device.responseMutex_);
      device.owedAnswers_.ended(exchange, forgetAt, pings);
      if (device.exchangeInFlight_ == exchange) device.exchangeInFlight_.reset();
    }
  } ending{*this, exchange, jack};
  const auto withdraw = [&] {
    if (!owed) return;
    platform::MutexLock lock(responseMutex_);
    owedAnswers_.withdraw(exchange);
  };
  if (command && command->code == kCmdCancel) cancelsSent_.fetch_add(1);
  if (sendDataToDevice(frame) == 0) {
    withdraw();
    return kRcDisconnected;
  }
  if (isBlockingDisabled() || savedEvent == kEventAsyncOperation) return kRcNoWait;
  // The reader answers its own menu and PIN requests' answers with nothing: there is nothing to wait for.
  if (!expectsAnswer(frame)) return kRcSuccess;
  platform::sleepFor(kBeforeRead);
  uint32_t result = DoReadCmd_RT2(reply, savedEvent);
  const int32_t type = getCurrentDevice();
  if (result == kRcTimedOut && resendsOverBle(type) && bleWriteKnown() &&
      (bleAnswerBegun() || answerCameBroken(exchange))) {
    // Part of an answer came (its frame never completed, or something else broke into it), or a frame that may
    // have been the answer came broken: the reader heard the command, and a step such as the authentication must
    // not reach it twice. The exchange has failed.
    return kRcPartialReply;
  }
  const auto resendAndRead = [&]() -> uint32_t {
    {
      platform::MutexLock lock(responseMutex_);
      cmdResponse_.clear();
      if (owed) {
        owedAnswers_.resending(exchange);
        owedAnswers_.sent(*command, exchange, pingsSoFar());
        owedAnswers_.clearDoubt();
      }
    }
    reply->reset();
    if (sendDataToDevice(frame) == 0) {
      withdraw();
      return kRcTimedOut;
    }
    if (isBlockingDisabled()) return kRcNoWait;
    platform::sleepFor(kBeforeRead);
    return DoReadCmd_RT2(reply, savedEvent);
  };
  const auto answerInDoubt = [&] {
    // The jack's command is played anew like a Bluetooth LE write; other links do not send a command twice.
    if (!owed || result != kRcSuccess || !(jack || (resendsOverBle(type) && bleWriteKnown()))) return false;
    platform::MutexLock lock(responseMutex_);
    return owedAnswers_.inDoubt(exchange);
  };
  bool resent = false;
  if (result == kRcTimedOut && resendsOverBle(type) && bleWriteKnown() && anyConnected()) {
    // One resend: a Bluetooth LE write can be lost without a trace.
    result = resendAndRead();
    resent = true;
  }
  if (answerInDoubt()) {
    // An older command's late answer of this kind came while this one waited. Had the reader repeated one of its
    // replies, the frame taken here is the answer to the send before this one, and nothing on the link tells: the
    // answer to a send made after all those late answers is this command's own.
    if (resent) {
      reply->reset();
      return kRcFailed;
    }
    platform::Console::log("Morvask: an answer that may be an older command's late reply - the command is sent again");
    result = resendAndRead();
    if (answerInDoubt()) {
      reply->reset();
      return kRcFailed;
    }
  }
  if (result != kRcSuccess) return result;
  if (answersRaw(type)) return kRcSuccess;
  const Bytes& r = **reply;
  if (r.size() <= kLegacyEnvelope) return kRcDisconnected;
  if (!isEligible(r, savedEvent)) return kRcBadFrame;
  if (isRevoType(type)) {
    const auto parsed = readRevoReply(r);
    if (!parsed) return kRcDisconnected;  // too short to carry a status
    return parsed->status;
  }
  if (type == 7) {
    *reply = uKelBody(r);
    return *reply ? kRcSuccess : kRcDisconnected;
  }
  *reply = legacyData(r);
  return *reply ? kRcSuccess : kRcDisconnected;
}

uint32_t DUV_Device::DoReadCmd_RT2(std::optional<Bytes>* reply, int32_t savedEvent) {
  uint32_t result = kRcDisconnected;
  if (!sentMultiAPDU_) pauseForResponse(cmdTimeout_.load());
  const bool timedOut = timeoutReached3_.exchange(false);
  Bytes buffer;
  {
    platform::MutexLock lock(responseMutex_);
    for (const Bytes& chunk : cmdResponse_) buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    cmdResponse_.clear();
  }
  // Bytes that came before the time-out are kept: the caller gets them with FF02.
  if (timedOut) {
    if (!buffer.empty()) *reply = std::move(buffer);
    return kRcTimedOut;
  }
  const int32_t type = getCurrentDevice();
  if (!buffer.empty()) {
    if (savedEvent == kEventKeyLoad || isUKelType(type) || isRevoType(type)) {
      result = kRcSuccess;
    } else if (buffer.size() > kLegacyEnvelope && buffer.back() == kEtx) {
      result = kRcSuccess;
    }
    *reply = std::move(buffer);
  }
  return result;
}

void DUV_Device::runMinimumWait() {
  platform::RunLoop& loop = platform::RunLoop::current();
  const float minWait = minWaitTime_.exchange(0.0f);
  if (minWait <= 0) return;
  auto reached = std::make_shared<std::atomic<bool>>(false);
  auto timer = platform::Timer::scheduled(
      platform::fromSeconds(minWait), false, [reached](platform::Timer&) { *reached = true; }, loop);
  while (!*reached) (void)loop.runOnce(platform::now() + kWaitSlice);
  timer->invalidate();
}

void DUV_Device::pauseForResponse(float seconds) {
  runMinimumWait();
  platform::RunLoop& loop = platform::RunLoop::current();
  timeoutReached3_ = false;
  auto timer = platform::Timer::scheduled(
      platform::fromSeconds(seconds), false, [this](platform::Timer&) { timeoutError3(); }, loop);
  // One slice at a time, as the reader's bytes may come in pieces: the wait ends at the end of the slice in
  // which the first of them arrived.
  while (waitingForResponse_ && !timeoutReached3_) (void)loop.runOnce(platform::now() + kWaitSlice);
  if (!timeoutReached3_) timer->invalidate();
}

void DUV_Device::pauseForResponse2(float seconds) {
  runMinimumWait();
  // Dropped only when the world the queue runs in ends: there is then no response to wait for either.
  if (platform::globalQueue().sync([this, seconds] { waitingForTheResponse(seconds); }) ==
      platform::WaitResult::dropped) {
    return;
  }
}

void DUV_Device::waitingForTheResponse(float seconds) {
  const platform::TimePoint deadline = platform::now() + platform::fromSeconds(seconds);
  while (waitingForResponse_ && platform::now() < deadline) platform::sleepFor(kWaitSlice);
}

void DUV_Device::threadLoop() {
  platform::RunLoop& loop = platform::RunLoop::current();
  while (waitingForResponse_ && !timeoutReached3_) (void)loop.runOnce(platform::now() + kWaitSlice);
}

std::optional<platform::Bytes> DUV_Device::placeJackBurst(const platform::Bytes& burst) {
  if (jackReplyFormat(getCurrentDevice()) != JackReplyFormat::Revo) return burst;
  bool answerMayOpen = false;
  {
    platform::MutexLock lock(responseMutex_);
    Bytes gathered;
    for (const Bytes& chunk : cmdResponse_) gathered.insert(gathered.end(), chunk.begin(), chunk.end());
    // The rest of an answer begins anywhere: the answer's own pieces are judged as such.
    if (cmdFlag_ && jackAnswerOpen(gathered, JackReplyFormat::Revo)) return burst;
    answerMayOpen = cmdFlag_ && !asyncFlag_ && !sentMultiAPDU_ && gathered.empty();
  }
  const auto at = revoJackFrameStart(burst, answerMayOpen);
  if (!at) {
    platform::Console::log("Morvask: " + std::to_string(burst.size()) + " stray bytes from the jack dropped");
    return std::nullopt;
  }
  if (*at == 0) return burst;
  platform::Console::log("Morvask: " + std::to_string(*at) + " stray bytes before a frame from the jack dropped");
  return Bytes(burst.begin() + static_cast<std::ptrdiff_t>(*at), burst.end());
}

void DUV_Device::processReceivedData(const Bytes& received, bool wholeFrame) {
  if (received.empty()) return;
  if (captureLastResponse_) {
    platform::MutexLock lock(mutex_);
    lastResponse_ = platform::toHex(received, platform::HexCase::lower);
  }
  onMain([this, received] { receiveSerialData(received); });
  // The jack hands over whatever burst its line carried: the reader's frames, but also stray bytes between them,
  // which the dispatcher would take for a broken result and end the transaction on. The reader's own frame is
  // found in the burst, as the Bluetooth LE reassembly finds it in the notifications.
  std::optional<Bytes> placed;
  if (wholeFrame) {
    placed = placeJackBurst(received);
    if (!placed) return;
  }
  const Bytes& data = placed ? *placed : received;
  // The reader answers a command once: owed to no send, a reply of a command already answered, of a kind the reader
  // never sends unasked, is that answer said again (the jack carried it twice).
  const auto saidAgain = [](const std::optional<RevoCommand>& answered, const Bytes& frame) {
    return answered && answeredOnlyByItsReply(*answered) && repliesTo(answered, frame);
  };
  if (asyncFlag_.exchange(false)) {
    eventType_ = kEventAsyncReplyArrived;
    notifyDataReceived(data);
  } else if (!cmdFlag_ || sentMultiAPDU_) {
    sentMultiAPDU_ = false;
    if (wholeFrame && !jackAnswerOpen(data, jackReplyFormat(getCurrentDevice()))) {
      // A late answer between commands has its owner in the sends still owed: the command that ended is gone, and
      // the frame is no data of the reader's own.
      OwedAnswers::Owner owner = OwedAnswers::Owner::None;
      bool answersNothing = false;
      {
        platform::MutexLock lock(responseMutex_);
        owner = ownerOf(data);
        if (owner == OwedAnswers::Owner::None && saidAgain(answeredCommand_, data)) {
          owner = OwedAnswers::Owner::Repeated;
        }
        answersNothing = answersNoOne(data, owner);
      }
      if (owner == OwedAnswers::Owner::Repeated) {
        dropRepeatedReply();
        return;
      }
      if (owner == OwedAnswers::Owner::Ended) {
        platform::Console::log("Morvask: a late answer from the jack to a command that ended dropped");
        return;
      }
      if (answersNothing) {
        dropAnswerOwedToNone();
        return;
      }
    }
    notifyDataReceived(data);
  } else if (wholeFrame) {
    // The jack hands over whole bursts: a frame that opens no answer, or comes behind a whole one, is the reader's
    // own event (unless order gives it to an owed send of a command that ended: a late answer, dropped), and the
    // command waits on for its answer while that is still open.
    const JackReplyFormat format = jackReplyFormat(getCurrentDevice());
    JackFrameRole role = JackFrameRole::Event;
    bool endedByCancel = false;
    bool lateAnswer = false;
    bool repeated = false;
    bool brokenAnswer = false;
    bool answersNothing = false;
    {
      platform::MutexLock lock(responseMutex_);
      Bytes gathered;
      for (const Bytes& chunk : cmdResponse_) gathered.insert(gathered.end(), chunk.begin(), chunk.end());
      JackGathered g = gatherJackFrame(gathered, data, format, commandInFlight_);
      role = g.role;
      if (endsAnswer(role) && format == JackReplyFormat::Revo && revoReplyBroken(g.answer)) {
        // A head that stray bytes filled up to its declared length answers no send, whatever the command in flight:
        // it waits on for the reader's whole answer.
        cmdResponse_.clear();
        brokenAnswer = true;
      } else if (endsAnswer(role) && ownerOf(g.answer) == OwedAnswers::Owner::Ended) {
        // The late answer to a command that ended: its owner is gone, and the command in flight waits on.
        cmdResponse_.clear();
        lateAnswer = true;
      } else {
        if (role == JackFrameRole::Event && !jackAnswerOpen(data, format)) {
          // Not the answer of the command in flight: an older send's late answer is dropped, whatever waits.
          const OwedAnswers::Owner owner = ownerOf(data);
          const bool answered = !gathered.empty() && !waitingForResponse_;
          repeated = owner == OwedAnswers::Owner::Repeated ||
                     (owner == OwedAnswers::Owner::None && answered && saidAgain(commandInFlight_, data));
          lateAnswer = owner == OwedAnswers::Owner::Ended;
          answersNothing = !repeated && answersNoOne(data, owner);
        }
        // Pieces dropped (a frame cut short, a stray head) leave the answer as gathered anew.
        if (dropsGathered(role)) {
          cmdResponse_.clear();
          cmdResponse_.push_back(std::move(g.answer));
        } else if (takesFrame(role)) {
          cmdResponse_.push_back(data);
        }
      }
      // The reader answers in order: what it sent before the cancel's reply (a result that crossed the cancel on
      // the slow line) belongs to the transaction the cancel ends, and must not reach the read that follows.
      endedByCancel = role == JackFrameRole::Event && gathered.empty() && commandInFlight_ &&
                      commandInFlight_->code == kCmdCancel && endsWithTheTransaction(data);
    }
    if (lateAnswer) {
      platform::Console::log("Morvask: a late answer from the jack to a command that ended dropped");
      return;
    }
    if (brokenAnswer) {
      platform::Console::log("Morvask: a frame from the jack that fails its check dropped");
      return;
    }
    if (dropsGathered(role)) platform::Console::log("Morvask: a frame from the jack cut short dropped");
    if (repeated) {
      dropRepeatedReply();
    } else if (answersNothing) {
      dropAnswerOwedToNone();
    } else if (role == JackFrameRole::Event && !endedByCancel) {
      notifyDataReceived(data);
    }
    if (!endsAnswer(role)) return;
  } else {
    platform::MutexLock lock(responseMutex_);
    cmdResponse_.push_back(data);
  }
  waitingForResponse_ = false;
}

bool DUV_Device::repliesTo(const std::optional<RevoCommand>& command, const Bytes& frame) {
  return command && mayAnswer(*command, frame) && readerFrameOf(frame) == ReaderFrame::None;
}

OwedAnswers::Owner DUV_Device::ownerOf(std::span<const uint8_t> frame) {
  const RezIdo& line = RezIdo::sharedController();
  return owedAnswers_.take(frame, exchangeInFlight_, platform::now(), line.lastPingAnswered(), line.pingsPlayed());
}

bool DUV_Device::dropsLateAnswer(const Bytes& frame) {
  // A head short of its frame, or a frame whose checks fail, answers no send: it takes no send's place.
  if (!foundRevoPacket(frame) || failsItsChecks(frame)) return false;
  OwedAnswers::Owner owner = OwedAnswers::Owner::None;
  bool answersNothing = false;
  {
    platform::MutexLock lock(responseMutex_);
    // Order gives the frame to a send of a command that ended: its owner is gone, whether or not another waits.
    owner = ownerOf(frame);
    answersNothing = answersNoOne(frame, owner);
    if (owner != OwedAnswers::Owner::Repeated && owner != OwedAnswers::Owner::Ended && !answersNothing) return false;
  }
  if (owner == OwedAnswers::Owner::Repeated) {
    dropRepeatedReply();
  } else if (owner == OwedAnswers::Owner::Ended) {
    platform::Console::log("Morvask: a late answer to a command that ended dropped");
  } else {
    dropAnswerOwedToNone();
  }
  return true;
}

bool DUV_Device::dropsBrokenHead(const Bytes& frame) {
  // The reassembly hands over a head short of its frame only where a frame began inside it: one frame never begins
  // inside another, so its rest never comes, and a frame that never came whole answers no send. Where only its
  // reply answers the command that waits, the frame that broke the head off is read next, in its place in the
  // reader's order. Any other command's answer cannot be told from the reader's own frame after it: a head that may
  // be its answer begun ends it (the reader heard it, and it is not sent twice); one that cannot be (a stray STX
  // inside noise) is dropped, and the command waits on.
  // A frame whose checks fail (a head that noise filled up to its declared length) is neither an answer nor the
  // reader's own data, whatever waits: its bytes are not the reader's as it sent them. Taken as a command's result,
  // it would end the command with a success the reader never gave.
  const bool failsChecks = failsItsChecks(frame);
  if (foundRevoPacket(frame) && !failsChecks) return false;
  {
    platform::MutexLock lock(responseMutex_);
    const bool commandWaits = cmdFlag_ && waitingForResponse_ && !asyncFlag_ && !sentMultiAPDU_ &&
                              cmdResponse_.empty() && exchangeInFlight_ && commandInFlight_;
    const bool keptOwed = commandWaits && owedAnswers_.owes(*exchangeInFlight_);
    const bool mayBeItsAnswer = commandWaits && mayAnswer(*commandInFlight_, frame);
    if (failsChecks) {
      // A command not kept owed that the frame may have answered waits on for a whole answer; the reader heard it,
      // so it is not sent again (a command kept owed is, as a late answer then finds its send).
      if (mayBeItsAnswer && !keptOwed) brokenAnswerTo_ = exchangeInFlight_;
    } else if (!keptOwed && (!commandWaits || mayBeItsAnswer)) {
      return false;
    }
  }
  platform::Console::log(failsChecks ? "Morvask: a frame that fails its check dropped"
                                     : "Morvask: a frame head broken off by the next frame dropped");
  return true;
}

bool DUV_Device::answersNoOne(const Bytes& frame, OwedAnswers::Owner owner) {
  // Routed by the frame's kind: a reply of a code the reader never sends unasked is an answer, and with no send
  // owed, no command of that code waiting and none sent without waiting, it is no one's (a late answer after the
  // link was lost and found, when nothing sent before is owed). A reply to the command last answered is that answer
  // said again, dropped as such.
  if (owner != OwedAnswers::Owner::None || asyncFlag_ || !onlyEverAnAnswer(frame)) return false;
  if (!cmdFlag_ && repliesTo(answeredCommand_, frame)) return false;
  const bool waits = cmdFlag_ && commandInFlight_ && commandInFlight_->code == frame[kRevoHeaderSize];
  return !waits;
}

bool DUV_Device::answerCameBroken(uint64_t exchange) {
  platform::MutexLock lock(responseMutex_);
  return brokenAnswerTo_ == exchange;
}

void DUV_Device::dropAnswerOwedToNone() {
  platform::Console::log("Morvask: an answer owed to no command dropped");
}

void DUV_Device::dropRepeatedReply() {
  // A reply of a command that only its reply answers, owed to no send: the reader said again what it had said.
  platform::Console::log("Morvask: a repeated reply owed to no command dropped");
}

void DUV_Device::forgetOwedAnswers() {
  platform::MutexLock lock(responseMutex_);
  owedAnswers_.forgetAll();
}

bool DUV_Device::takeOtherCommandsFrame(const Bytes& frame) {
  if (sentMultiAPDU_ || asyncFlag_) return false;
  bool crossedCancel = false;
  bool heldForTheEnd = false;
  bool repliedAgain = false;
  {
    platform::MutexLock lock(responseMutex_);
    // The reader answers a command once, with its first whole frame that may answer it. Another reply to that
    // command (the link delivered the answer twice, in one notification or across two) is owed to no exchange,
    // whether the answered one still ends or has ended, and taken for the reader's own data it would end the
    // transaction whose next step the answer let go on.
    const bool answered = cmdFlag_ && !cmdResponse_.empty() && !waitingForResponse_;
    repliedAgain = answered ? repliesTo(commandInFlight_, frame) : !cmdFlag_ && repliesTo(answeredCommand_, frame);
    if (!repliedAgain) {
      if (!cmdFlag_ || !revoCommandIn(frame) || !commandInFlight_) return false;
      if (answered) {
        // Any other frame after the answer, before the waiting caller has taken it, is the reader's own (the
        // final record close behind the answer to the host's answer). It is dispatched when the exchange ends:
        // dispatched inside the caller's wait, it would meet the command still in flight.
        framesAfterAnswer_.push_back(frame);
        heldForTheEnd = true;
      } else {
        // A whole ReVOdank2 frame that cannot answer the command in flight is a result the reader sent before it
        // heard this command (the one a cancel crosses) or an earlier command's late reply, never this answer.
        if (!cmdResponse_.empty() || mayAnswer(*commandInFlight_, frame)) return false;
        crossedCancel = commandInFlight_->code == kCmdCancel;
      }
    }
  }
  onMain([this, frame] { receiveSerialData(frame); });
  if (repliedAgain) {
    platform::Console::log("Morvask: a reply to a command already answered - dropped");
    return true;
  }
  // What the reader said before the cancel's reply belongs to the transaction the cancel ends.
  if (!crossedCancel && !heldForTheEnd) notifyDataReceived(frame);
  return true;
}

void DUV_Device::notifyDataReceived(const Bytes& data) {
  const uint64_t cancelsBefore = cancelsSent_.load();
  onMain([this, data, cancelsBefore] {
    // Taken in before a cancel went out: a result or request of the transaction the cancel ended must not reach
    // the read that follows (the caller cancels and starts anew on the main thread, ahead of this dispatch). A card
    // notice still tells of the card in the slot.
    if (cancelsSent_.load() != cancelsBefore && endsWithTheTransaction(data)) return;
    DataReceived_posted(data);
  });
}

void DUV_Device::DataReceived_posted(const Bytes& data) {
  std::function<void(const Bytes&)> hook;
  {
    platform::MutexLock lock(mutex_);
    hook = dataReceivedHook_;
  }
  if (hook) hook(data);
  Dispatcher(*this).dispatch(data);
}

void DUV_Device::setDataReceivedHookForTesting(std::function<void(const Bytes&)> hook) {
  platform::MutexLock lock(mutex_);
  dataReceivedHook_ = std::move(hook);
}

void DUV_Device::sendSerialData(const Bytes& data) {
  reportToDelegate([&](DUV_Device_Delegate& d) { d.dataInOutMonitor(data, false); });
}

void DUV_Device::receiveSerialData(const Bytes& data) {
  reportToDelegate([&](DUV_Device_Delegate& d) { d.dataInOutMonitor(data, true); });
}

std::string DUV_Device::lastResponse() const {
  platform::MutexLock lock(mutex_);
  return lastResponse_;
}

std::size_t DUV_Device::sendDataToDevice(std::span<const uint8_t> frame) {
  const Bytes bytes(frame.begin(), frame.end());
  if (deviceState().bypassOutput) {
    auto bypass = bypassDelegate();
    if (!bypass || !bypass->implementsBypassData()) return 0;
    if (!bytes.empty()) onMain([this, bytes] { sendSerialData(bytes); });
    // Set before the frame leaves: the answer may come back inside bypassData.
    waitingForResponse_ = true;
    bypass->bypassData(bytes);
    return bytes.size();
  }
  if (bleWriteKnown()) return sendBLE(frame) ? bytes.size() : 0;
  const int32_t type = getCurrentDevice();
  if (isAudioTransportType(type)) {
    if (!bytes.empty()) onMain([this, bytes] { sendSerialData(bytes); });
    waitingForResponse_ = true;
    (void)RezIdo::sharedController().playAudioCommand(bytes);
    return bytes.size();
  }
  if (isAccessoryType(type)) return writeToAccessory(frame);
  return 0;
}

}  // namespace morvask
