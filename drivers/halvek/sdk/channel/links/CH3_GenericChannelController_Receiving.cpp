// Received data and channel events: Bluetooth reassembly (C11 length framing, AABB byte stuffing), frame
// decoding, the validator's verdicts, audio decoder and audio controller events, and the forwarding of Bluetooth
// scan and connection events.
#include <algorithm>
#include <exception>
#include <mutex>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_C11FrameSearch.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_StuffedFrames.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using Guard = platform::RecursiveMutexLock;

namespace {

constexpr const char* kClearAfterDelay = "clearTempReceivedBTDataAfterDelay";
constexpr const char* kValidateStuffing = "validateByteStuffingForBT_AABB";
// A C11 frame without payload: status, block byte, a length of zero, CRC-8.
constexpr std::size_t kEmptyC11Frame = 5;
// The first bytes of the old command protocol's frames that a reader on old firmware sends on a C11 link ('N',
// 'Q'): such a frame is never a channel acknowledgement, whatever its length.
constexpr uint8_t kOldProtocolN = 0x4E;
constexpr uint8_t kOldProtocolQ = 0x51;

bool holdsSpecialMarker(const Bytes& chunk) {
  const std::string hex = CH3_bytesToHex(chunk);
  for (auto pos = hex.find(kCH3_SpecialReplyMarker); pos != std::string::npos;
       pos = hex.find(kCH3_SpecialReplyMarker, pos + 1)) {
    if (pos % 2 == 0) return true;
  }
  return false;
}

}  // namespace

Bytes CH3_GenericChannelController::tempReceivedBTData() const {
  Bytes copy;
  auto* self = const_cast<CH3_GenericChannelController*>(this);
  if (const auto loop = self->sendAndDecodeRunLoop()) {
    // A thread that has ended holds nothing received.
    if (loop->postAndWait([&] { copy = tempReceivedBTData_; }) == platform::WaitResult::dropped) return {};
  }
  return copy;
}

Bytes CH3_GenericChannelController::receivedAudioData() const {
  Guard g(lock_);
  return receivedAudioData_;
}

void CH3_GenericChannelController::clearTempReceivedBTData() {
  c11Dropped_ += tempReceivedBTData_.size();
  c11WriteStarts_.clear();
  tempReceivedBTData_.clear();
  c11StepLost_ = false;
}
void CH3_GenericChannelController::cleartempReceivedLevel2_BTData() { tempReceivedLevel2_BTData_.clear(); }

// --- Decoding --------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::decodeReceivedChannelData(int length, const Bytes& byteResult) {
  const std::size_t n = length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), byteResult.size());
  decodeFrame(Bytes(byteResult.begin(), byteResult.begin() + static_cast<std::ptrdiff_t>(n)), false);
}

void CH3_GenericChannelController::decodeReceivedAudioPacket(const Bytes& packet) { decodeFrame(packet, true); }

void CH3_GenericChannelController::decodeFrame(const Bytes& frame, bool whole) {
  {
    Guard g(lock_);
    receivedAudioData_ = frame;
  }
  const int code = objHVProjectCode_.load();
  if (code != 13 && code != 7 && code != 4) return;
  DecodeScope d(*this);
  const auto v = validator();
  if (!v) return;
  if (code == 13) {
    if (whole) {
      v->decodeReceivedWholeChannelData_C11(frame);
    } else {
      v->decodeReceivedChannelData_C11(frame);
    }
  } else if (code == 7 || code == 4) {
    v->decodeReceivedChannelData_C05(frame);
  }
}

void CH3_GenericChannelController::decodeFrameNow(const Bytes& frame) {
  decodeReceivedChannelData(static_cast<int>(frame.size()), frame);
}

// --- C11 reassembly --------------------------------------------------------------------------------------------

void CH3_GenericChannelController::clearTempReceivedBTDataAfterDelay() { clearTempReceivedBTData(); }

void CH3_GenericChannelController::armReassemblyClear() {
  auto& loop = platform::RunLoop::current();
  loop.cancel({this, kClearAfterDelay});
  std::weak_ptr<bool> alive = aliveToken();
  loop.postAfter(
      platform::fromSeconds(kReassemblyTimeout),
      [this, alive] {
        if (alive.expired()) return;
        platform::RunLoop::current().cancel({this, kValidateStuffing});
        if (findC11FrameAfterStall()) {
          concatAndDecodeReceivedBTData_C11({});
        } else {
          clearTempReceivedBTDataAfterDelay();
        }
      },
      {this, kClearAfterDelay});
}

void CH3_GenericChannelController::appendC11Write(const Bytes& chunk) {
  if (chunk.empty()) return;
  c11WriteStarts_.push_back(c11Dropped_ + tempReceivedBTData_.size());
  tempReceivedBTData_.insert(tempReceivedBTData_.end(), chunk.begin(), chunk.end());
}

void CH3_GenericChannelController::dropC11Head(std::size_t n) {
  Bytes& b = tempReceivedBTData_;
  n = std::min(n, b.size());
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  c11Dropped_ += n;
  while (!c11WriteStarts_.empty() && c11WriteStarts_.front() < c11Dropped_) c11WriteStarts_.pop_front();
}

bool CH3_GenericChannelController::c11WriteStartsAt(std::size_t offset) const {
  if (!c11WritesKept_) return true;
  return std::binary_search(c11WriteStarts_.begin(), c11WriteStarts_.end(), c11Dropped_ + offset);
}

void CH3_GenericChannelController::concatAndDecodeReceivedBTData_C11(const Bytes& chunk) {
  appendC11Write(chunk);
  // Every frame cut from the buffer re-examines the rest; a loop rather than recursion, so that a burst of many
  // short frames cannot exhaust the stack.
  do {
    armReassemblyClear();
    const Bytes& b = tempReceivedBTData_;
    if (b.size() >= 3 && b[0] == 0xAA && (b[1] == 0x51 || (b[1] == 0xF1 && b[2] == 0x50))) {
      const Bytes frame = b;
      clearTempReceivedBTData();
      decodeFrameNow(frame);
      return;
    }
    if (c11StepLost_ && !findC11StepAgain()) return;
  } while (decodeOneC11Frame());
}

bool CH3_GenericChannelController::findC11StepAgain() {
  Bytes& b = tempReceivedBTData_;
  if (const auto at = CH3_findC11FramesToEnd(b, 0, b.size(), [this](std::size_t k) { return c11WriteStartsAt(k); })) {
    dropC11Head(*at);
    c11StepLost_ = false;
    return true;
  }
  // Bytes further back than the longest frame start no frame that ends with the bytes received.
  if (b.size() > kCH3_LongestC11Frame) dropC11Head(b.size() - kCH3_LongestC11Frame);
  return false;
}

bool CH3_GenericChannelController::findC11FramesBehindAPendingHeader() {
  // Without the reader's writes to go by, a frame in the making waits for its length or for the reader's quiet.
  if (!c11WritesKept_) return false;
  const Bytes& b = tempReceivedBTData_;
  // Only the starts of the reader's later writes are candidates: a frame in the making is read at every other
  // offset, and a look-alike inside it must not cut it.
  for (const uint64_t start : c11WriteStarts_) {
    if (start <= c11Dropped_) continue;
    const auto at = static_cast<std::size_t>(start - c11Dropped_);
    if (!CH3_c11FramesRunToEnd(b, at)) continue;
    platform::Console::logf("BTLog C11 Noise %zu", at);
    dropC11Head(at);
    return true;
  }
  return false;
}

bool CH3_GenericChannelController::findC11FramesInsideASoundFrame(std::size_t frameSize) {
  // Only the reader's own writes tell: a reader starts each write with a frame, so one that starts inside the span
  // of the frame ahead shows that frame to be noise whose right check byte is chance (a short burst between two
  // frames, its length running into the next one).
  if (!c11WritesKept_) return false;
  const auto inside = std::find_if(c11WriteStarts_.begin(), c11WriteStarts_.end(), [&](uint64_t start) {
    return start > c11Dropped_ && start - c11Dropped_ < frameSize;
  });
  if (inside == c11WriteStarts_.end()) return false;
  Bytes& b = tempReceivedBTData_;
  const auto at = CH3_findC11FramesToEnd(b, 1, frameSize, [this](std::size_t k) { return c11WriteStartsAt(k); });
  if (!at) return false;
  platform::Console::logf("BTLog C11 Noise %zu", *at);
  dropC11Head(*at);
  return true;
}

bool CH3_GenericChannelController::findC11FrameAfterStall() {
  if (objHVProjectCode_.load() != 13) return false;
  Bytes& b = tempReceivedBTData_;
  // The reader has gone quiet: whole frames that end the bytes received are its last write, wherever noise ahead of
  // them in that write left them (out of step, too: the frames must then start at some offset).
  const auto at = CH3_findC11FramesToEnd(b, c11StepLost_ ? 0 : 1);
  if (!at) return false;
  platform::Console::logf("BTLog C11 Noise %zu", *at);
  dropC11Head(*at);
  c11StepLost_ = false;
  return true;
}

void CH3_GenericChannelController::decodeTempReceivedBTData(const Bytes& buffer) {
  if (buffer.empty()) return;
  const bool stepLost = c11StepLost_;
  clearTempReceivedBTData();
  c11StepLost_ = stepLost;
  appendC11Write(buffer);
  if (decodeOneC11Frame()) concatAndDecodeReceivedBTData_C11({});
}

bool CH3_GenericChannelController::decodeOneC11Frame() {
  Bytes& buffer = tempReceivedBTData_;
  if (buffer.empty()) return false;
  try {
    const int expected = CH3_ValidateSignalResult::getExpectedCommandLength_C11(buffer);
    if (expected <= 0) return false;
    // The header may be false and hide frames the reader has sent since: they show by ending the buffer.
    if (buffer.size() < static_cast<std::size_t>(expected)) return findC11FramesBehindAPendingHeader();
    const Bytes frame(buffer.begin(), buffer.begin() + expected);
    const std::span<const uint8_t> f(frame);
    const bool sound = CH3_crc8(f.first(f.size() - 1)) == f.back();
    const bool oldProtocol = frame[0] == kOldProtocolN || frame[0] == kOldProtocolQ;
    if (frame.size() == kEmptyC11Frame && !oldProtocol) return takeEmptyC11Frame(frame, sound);
    if (sound && !oldProtocol && !CH3_c11BlockIndexesHold(f)) {
      // Noise that ended on a right check byte: a block index beyond the last is no frame of the reader's. No
      // header is trusted until whole frames are found.
      platform::Console::log("BTLog C11 Noise 0");
      c11StepLost_ = true;
      return true;
    }
    if (sound && !oldProtocol && findC11FramesInsideASoundFrame(f.size())) return true;
    if (sound && !oldProtocol && !CH3_c11FrameIsPlausible(f)) {
      // A frame that fails the further checks a frame of the reader's passes, across whose span a frame that
      // passes them begins: noise whose check byte came right by chance out of the head of the reader's frame
      // (a cut head, its length running into the next frame). The noise goes, unreported, and the frame is read.
      if (const auto at = CH3_findPlausibleC11Frame(buffer, 1, f.size())) {
        platform::Console::logf("BTLog C11 Noise %zu", *at);
        dropC11Head(*at);
        return true;
      }
    }
    if (!sound) {
      // Whole frames that start one of the reader's writes inside the span this header claims and end with the
      // bytes received show the header to be false (noise before them): the noise goes, unreported, and the
      // frames are taken.
      const auto atWrite = [this](std::size_t k) { return c11WriteStartsAt(k); };
      if (const auto at = CH3_findC11FramesToEnd(buffer, 1, f.size(), atWrite)) {
        platform::Console::logf("BTLog C11 Noise %zu", *at);
        dropC11Head(*at);
        return true;
      }
      // A lead byte of the old protocol's frames ahead of a frame that fails the old protocol's check as well is
      // as likely a stray byte ahead of the reader's frame as a damaged old frame, and the old frames' check
      // refuses nothing: only that byte goes, and the frames behind it are found out of step (taking its whole
      // span would lose the frame its length ran into, with nothing to show).
      const auto v = oldProtocol ? validator() : nullptr;
      if (v && !v->isValidOldCommandProtocol(f)) {
        platform::Console::log("BTLog C11 Noise 0");
        dropC11Head(1);
        c11StepLost_ = true;
        return true;
      }
      // A damaged frame, refused below so that the reader sends it again. What follows it may be its remains
      // (its length was hit) and the frame sent again comes behind them: out of step, no header is trusted until
      // whole frames are found again.
      dropC11Head(frame.size());
      c11StepLost_ = true;
    } else {
      dropC11Head(frame.size());
    }
    decodeFrameNow(frame);
    return !buffer.empty();
  } catch (const std::exception& e) {
    platform::Console::logf("API ERROR 04: %s", e.what());
    return false;
  }
}

bool CH3_GenericChannelController::takeEmptyC11Frame(const Bytes& frame, bool sound) {
  Bytes& buffer = tempReceivedBTData_;
  // An empty frame is the reader's acknowledgement or refusal, which it writes on its own and then waits for the
  // host. Five zero bytes make one, and so does one noise burst in 256: an empty frame is taken only when it is a
  // write of its own, and never when it is all zeros (the acknowledgement of block 0 of a one-block command, which
  // the reply itself confirms, looks just like a run of zeros on the line).
  const bool alone = buffer.size() == frame.size() && c11WriteStartsAt(0);
  const bool allZero = std::all_of(frame.begin(), frame.end(), [](uint8_t x) { return x == 0x00; });
  if (sound && alone && !allZero && CH3_c11BlockIndexesHold(frame)) {
    dropC11Head(frame.size());
    decodeFrameNow(frame);
    return false;
  }
  // Zero bytes are line filler, and a real frame may follow them directly, its own header starting with zeros:
  // let them go one by one (a long run at once, down to the last four) and read on in step.
  if (buffer.front() == 0x00) {
    const auto zeros = static_cast<std::size_t>(
        std::find_if(buffer.begin(), buffer.end(), [](uint8_t x) { return x != 0x00; }) - buffer.begin());
    dropC11Head(zeros >= kEmptyC11Frame ? zeros - (kEmptyC11Frame - 1) : 1);
    return !buffer.empty();
  }
  // Anything else is noise that happens to end where an empty frame would: no header is trusted until whole
  // frames are found.
  c11StepLost_ = true;
  return true;
}

// --- AABB reassembly -------------------------------------------------------------------------------------------

void CH3_GenericChannelController::handleAnalyseByteStuffingData_AABB(const Bytes& chunk) {
  tempReceivedBTData_.insert(tempReceivedBTData_.end(), chunk.begin(), chunk.end());
  // An incomplete frame left alone is discarded once the reader has been quiet for a while.
  armReassemblyClear();
  validateByteStuffingForBT_AABB();
}

bool CH3_GenericChannelController::validateHeaderForBT(const std::string& hex) {
  return hex.size() >= 4 && hex.compare(0, 2, "AA") == 0;
}

bool CH3_GenericChannelController::validateFooterForBT(const std::string& hex) {
  if (hex.size() < 4) return false;
  const auto endsWith = [&](const char* tail) {
    const std::string t(tail);
    return hex.size() >= t.size() && hex.compare(hex.size() - t.size(), t.size(), t) == 0;
  };
  if (endsWith("CCCCBB")) return true;
  return endsWith("BB") && hex.compare(hex.size() - 4, 2, "CC") != 0;
}

void CH3_GenericChannelController::validateByteStuffingForBT_AABB() {
  auto& loop = platform::RunLoop::current();
  loop.cancel({this, kValidateStuffing});
  if (tempReceivedBTData_.empty()) return;
  // Every frame is taken as soon as its end is in; bytes outside a frame (noise ahead of a frame or behind it in
  // the reader's write) and a frame cut short by the next one's start go, so the frames around them are still
  // read. Only the frame still open is kept.
  const Bytes buffer = std::move(tempReceivedBTData_);
  const CH3_StuffedScan scan = CH3_scanStuffedFrames(buffer);
  tempReceivedBTData_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(scan.openAt), buffer.end());
  // No stuffed frame is longer than twice the largest frame plus its two markers: more than that without a frame
  // end is a reader talking nonsense, and keeping it would only grow the buffer.
  if (tempReceivedBTData_.size() > kMaxStuffedFrameLength) {
    platform::Console::logf("BTLog Overflow %zu", tempReceivedBTData_.size());
    tempReceivedBTData_.clear();
  }
  for (std::size_t f = 0; f < scan.frames.size(); ++f) {
    const CH3_StuffedFrameSpan& frame = scan.frames[f];
    if (frame.size <= 2) {
      platform::Console::logf("BTLog LenErr %zu", f);
      continue;
    }
    decodeFrameNow(removeByteStuffing_AABB(
        Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(frame.at + 1),
              buffer.begin() + static_cast<std::ptrdiff_t>(frame.at + frame.size - 1))));
  }
  // A verdict of the frames just decoded may have cancelled the pending clear: the kept bytes must still expire.
  if (!tempReceivedBTData_.empty() && !loop.hasPending({this, kClearAfterDelay})) armReassemblyClear();
}

void CH3_GenericChannelController::validateByteStuffing_C08(const Bytes& data) {
  if (data.empty()) return;
  if (data[0] == 0xF0 || data[0] == 0xF1) {
    decodeFrameNow(data);
    return;
  }
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4Error(8, "");
}

// --- Validator verdicts ----------------------------------------------------------------------------------------

CH3_GenericChannelController::DecodeScope::DecodeScope(const CH3_GenericChannelController& owner)
    : owner_(owner) {
  owner_.decodeLock_.lock();
  ++owner_.decodeDepth_;
}

CH3_GenericChannelController::DecodeScope::~DecodeScope() {
  const bool deliver = --owner_.decodeDepth_ == 0 && owner_.verdictsHeld_;
  if (deliver) owner_.verdictsHeld_ = false;
  owner_.decodeLock_.unlock();
  if (deliver) owner_.heldForDelegate_.deliver();
}

void CH3_GenericChannelController::KvoResultHandler_ValidateSignalResult() {
  DecodeScope lockDecode(*this);
  const std::shared_ptr<CH3_ValidateSignalResult> validator = this->validator();
  if (validator == nullptr) return;
  const int state = validator->getCmdOrAckValidationState();
  appendHistory({{"cCmdID", static_cast<int>(validator->cCmdID)}, {"isReceived", true}});
  // Told in the order decoded, and only to the delegate of the world it was decoded in.
  const auto hold = [this](std::function<void(CH3_GenericChannelControllerDelegate&)> tell) {
    verdictsHeld_ = true;
    heldForDelegate_.add([this, alive = aliveToken(), tell = std::move(tell)] {
      if (alive.expired()) return;
      if (auto* d = delegate()) tell(*d);
    });
  };
  switch (state) {
    case 1: {
      const uint8_t cmd = validator->cCmdID;
      const uint8_t resend = validator->cResendByte;
      hold([cmd, resend, data = validator->commandDataResult,
            dict = validator->commandDataResultDict](CH3_GenericChannelControllerDelegate& d) {
        d.onDataReceived(cmd, data);
        d.onDataReceived(cmd, data, resend);
        d.onDataReceived(cmd, data, dict);
        d.onDataReceived(dict);
      });
      validator->SetCmdOrAckValidationState(0);
      break;
    }
    case 2:
    case 3:
    case 4:
      hold([event = 10 + state](CH3_GenericChannelControllerDelegate& d) { d.onEvent(event); });
      clearChildControllerTempData();
      validator->SetCmdOrAckValidationState(0);
      break;
    case 5: {
      validator->SetCmdOrAckValidationState(0);
      hold([dict = validator->commandDataResultDict](CH3_GenericChannelControllerDelegate& d) {
        d.onDataReceived(dict);
      });
      break;
    }
    default:
      clearChildControllerTempData();
      validator->SetCmdOrAckValidationState(0);
      break;
  }
}

// --- Audio events ----------------------------------------------------------------------------------------------

void CH3_GenericChannelController::decoderStateChangeHandler_SignalStart() {
  std::weak_ptr<bool> alive = aliveToken();
  auto work = [this, alive] {
    if (!alive.expired()) performInMainThread_SignalStart();
  };
  if (objHVProjectCode_.load() == 4) {
    addToThread(kCH3_SendAndDecodeThread, work);
  } else {
    platform::mainQueue().async(work);
  }
}

void CH3_GenericChannelController::decoderStateChangeHandler_SignalEnd() {
  std::weak_ptr<bool> alive = aliveToken();
  auto work = [this, alive] {
    if (!alive.expired()) performInMainThread_SignalEnd();
  };
  if (objHVProjectCode_.load() == 4) {
    addToThread(kCH3_SendAndDecodeThread, work);
  } else {
    platform::mainQueue().async(work);
  }
}

void CH3_GenericChannelController::performInMainThread_SignalStart() { TriggerCallback_AudioStateChange(3); }

void CH3_GenericChannelController::performInMainThread_SignalEnd() {
  TriggerCallback_AudioStateChange(4);
  Bytes frame;
  {
    Guard g(lock_);
    if (!playerAndRecorder_) return;
    frame = playerAndRecorder_->getSignalResult();
    receivedFrequency_.store(playerAndRecorder_->getSignalFrequency());
  }
  // The packet is all the line brought of its frame: a cut one is refused rather than left waiting for a rest.
  decodeReceivedAudioPacket(frame);
}

void CH3_GenericChannelController::KvoResultHandler_AudioController(int32_t eventCode) {
  switch (eventCode) {
    case 5:
    case 6: TriggerCallback_AudioError(1); break;
    case 7: TriggerCallback_AudioError(2); break;
    case 8: TriggerCallback_AudioError(3); break;
    case 10: TriggerCallback_AudioError(10); break;
    case 102: stopPlayerAndRecorderAndReset(); break;
    case 103:
      TriggerCallback_AudioError(5);
      stopPlayerAndRecorderAndReset();
      break;
    case 202:
      TriggerCallback_AudioError(9);
      CH3_AE_AudioController::sharedController().setupAudioSession();
      break;
    case 300:
    case 401: TriggerCallback_DeviceDetection(0); break;
    case 301:
    case 402: {
      {
        Guard g(lock_);
        if (generator_) generator_->GenerateTone_PlayZero();
      }
      TriggerCallback_DeviceDetection(1);
      break;
    }
    case 501: TriggerCallback_AudioError(11); break;
    default: break;
  }
}

void CH3_GenericChannelController::TriggerCallback_DeviceDetection(int detection) {
  cancelAllCallbackSelector();
  auto* d = delegate();
  if (detection == 2) {
    clearChildControllerTempData();
    if (d) d->onEvent(0);
  } else if (detection == 1) {
    clearChildControllerTempData();
    if (detectDeviceChange_.load() && d) d->onDeviceUnplugged();
  } else if (detection == 0) {
    if (detectDeviceChange_.load() && d) d->onDevicePlugged();
  }
}

void CH3_GenericChannelController::TriggerCallback_AudioError(int error) {
  clearChildControllerTempData();
  if (auto* d = delegate()) d->onEvent(error);
}

// --- Bluetooth classic events ----------------------------------------------------------------------------------

void CH3_GenericChannelController::onBTv2ScanTimeout() {
  if (auto* d = BTv2ScanAndConnectionDelegate()) d->onBTv2ScanTimeout();
}
void CH3_GenericChannelController::onBTv2DeviceListRefresh(const AccessoryPtr& connected,
                                                           const std::vector<AccessoryPtr>& found) {
  if (auto* d = BTv2ScanAndConnectionDelegate()) d->onBTv2DeviceListRefresh(connected, found);
}
void CH3_GenericChannelController::onBTv2DeviceConnectedAndOpenedSession() {
  if (auto* d = BTv2ScanAndConnectionDelegate()) d->onBTv2DeviceConnected();
}
void CH3_GenericChannelController::onBTv2DeviceDisconnected() {
  if (auto* d = BTv2ScanAndConnectionDelegate()) d->onBTv2DeviceDisconnected();
}
void CH3_GenericChannelController::onBTv2Error(int32_t errorCode) {
  if (auto* d = BTv2ScanAndConnectionDelegate()) d->onBTv2Error(errorCode);
}
void CH3_GenericChannelController::onBTv2RawDataSent(const Bytes& data) {
  if (auto* d = delegate()) d->onBTv2RawDataSent(data);
}
void CH3_GenericChannelController::onBTv2RawDataReceived(const Bytes& data) {
  if (auto* d = delegate()) d->onBTv2RawDataReceived(data);
}

void CH3_GenericChannelController::onBTv2DataReceived(const Bytes& data) {
  std::weak_ptr<bool> alive = aliveToken();
  if (isSendBT2DataWithoutCommandProtocol_.load()) {
    postToSendAndDecode([this, alive, data] {
      if (alive.expired()) return;
      clearTempReceivedBTData();
      DecodeScope d(*this);
      if (auto v = validator()) v->decodeReceivedChannelData_BT2WithoutCommandProtocol(data);
    });
    return;
  }
  if (holdsSpecialMarker(data)) {
    postToSendAndDecode([this, alive, data] {
      if (alive.expired()) return;
      clearTempReceivedBTData();
      decodeFrameNow(data);
    });
    return;
  }
  const int code = objHVProjectCode_.load();
  if (code == 7) {
    postToSendAndDecode([this, alive, data] {
      if (!alive.expired()) handleAnalyseByteStuffingData_AABB(data);
    });
  } else if (code == 13) {
    postToSendAndDecode([this, alive, data] {
      if (alive.expired()) return;
      c11WritesKept_ = false;
      concatAndDecodeReceivedBTData_C11(data);
    });
  } else {
    decodeFrameNow(data);
  }
}

// --- Bluetooth LE events ---------------------------------------------------------------------------------------

void CH3_GenericChannelController::deliverBTv4Event(std::function<void(CH3_BTv4ScanAndConnectionDelegate&)> event) {
  const int code = objHVProjectCode_.load();
  if (code == 11 || code == 12) {
    if (auto* d = BTv4ScanAndConnectionDelegate()) event(*d);
    return;
  }
  std::weak_ptr<bool> alive = aliveToken();
  platform::mainQueue().async([this, alive, event = std::move(event)] {
    if (alive.expired()) return;
    if (auto* d = BTv4ScanAndConnectionDelegate()) event(*d);
  });
}

void CH3_GenericChannelController::onBTv4DeviceConnected() {
  std::weak_ptr<bool> alive = aliveToken();
  postToSendAndDecode([this, alive] {
    if (alive.expired()) return;
    clearTempReceivedBTData();
    cleartempReceivedLevel2_BTData();
  });
  deliverBTv4Event([](CH3_BTv4ScanAndConnectionDelegate& d) { d.onBTv4DeviceConnected(); });
}

void CH3_GenericChannelController::onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found,
                                                     const std::vector<int>& rssi) {
  deliverBTv4Event([found, rssi](CH3_BTv4ScanAndConnectionDelegate& d) { d.onBTv4ScanTimeout(found, rssi); });
}

void CH3_GenericChannelController::onBTv4Error(int32_t errorCode, const std::string& errorMessage) {
  // A refused write will never be confirmed: release a sender waiting for that confirmation.
  if (errorCode == CH3_BT4_PeripheralService::kErrorWriteRefused) isWritingValueBlock_.store(false);
  deliverBTv4Event([errorCode, errorMessage](CH3_BTv4ScanAndConnectionDelegate& d) {
    d.onBTv4Error(errorCode, errorMessage);
  });
}

void CH3_GenericChannelController::onBTv4DeviceDisconnectedWithDict(const Dictionary* dict) {
  std::weak_ptr<bool> alive = aliveToken();
  postToSendAndDecode([this, alive] {
    if (alive.expired()) return;
    clearTempReceivedBTData();
    cleartempReceivedLevel2_BTData();
  });
  const int code = objHVProjectCode_.load();
  if (code != 2 && code != 7 && code != 13) return;
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DeviceDisconnectedWithDict(dict);
}

void CH3_GenericChannelController::onBTv4DeviceDisconnected(const platform::ble::UUID& uuid) {
  std::weak_ptr<bool> alive = aliveToken();
  postToSendAndDecode([this, alive] {
    if (alive.expired()) return;
    clearTempReceivedBTData();
    cleartempReceivedLevel2_BTData();
  });
  const int code = objHVProjectCode_.load();
  if (code != 11 && code != 12) return;
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DeviceDisconnected(uuid);
}

void CH3_GenericChannelController::onBTv4DataReceived(const Bytes& data) {
  const int code = objHVProjectCode_.load();
  if (code != 7 && code != 13) return;
  std::weak_ptr<bool> alive = aliveToken();
  if (holdsSpecialMarker(data)) {
    postToSendAndDecode([this, alive, data] {
      if (alive.expired()) return;
      clearTempReceivedBTData();
      decodeFrameNow(data);
    });
  } else if (code == 7) {
    postToSendAndDecode([this, alive, data] {
      if (!alive.expired()) handleAnalyseByteStuffingData_AABB(data);
    });
  } else {
    postToSendAndDecode([this, alive, data] {
      if (alive.expired()) return;
      c11WritesKept_ = true;
      concatAndDecodeReceivedBTData_C11(data);
    });
  }
}

void CH3_GenericChannelController::onBTv4RawDataReceived(const Bytes& data) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4RawDataReceived(data);
}
void CH3_GenericChannelController::onBTv4DeviceListRefreshWithDict(const Dictionary& dict) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DeviceListRefreshWithDict(dict);
}
void CH3_GenericChannelController::onBTv4DeviceListRefresh(const PeripheralPtr& connected,
                                                           const std::vector<PeripheralPtr>& found,
                                                           const std::vector<int>& rssi) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DeviceListRefresh(connected, found, rssi);
}
void CH3_GenericChannelController::onBTv4ReceivedRSSI(int32_t rssi) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4ReceivedRSSI(rssi);
}
void CH3_GenericChannelController::onBTv4DidUpdateState(int32_t state) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DidUpdateState(state);
}
void CH3_GenericChannelController::onBTv4WillRestoreState(const Dictionary& dict) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4WillRestoreState(dict);
}
void CH3_GenericChannelController::onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) {
  if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4PeripheralRetrievedByUUID(list);
}
void CH3_GenericChannelController::onBTv4DidWriteValue() {
  const int code = objHVProjectCode_.load();
  if (code == 11 || code == 12) isWritingValueBlock_.store(false);
}

}  // namespace drennik
