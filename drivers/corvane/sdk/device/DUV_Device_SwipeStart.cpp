// The start of a magnetic-stripe read on every reader generation: a contactless activation offering the stripe
// on the ReVOdank2 readers, an enable-and-read body on the audio and legacy readers, and the legacy readers'
// display-and-swipe start.
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"
#include "platform/core/RunLoop.h"

namespace morvask {

using namespace duv;

namespace {

// Picks the way to start a swipe by reader type and leaves an event type pending under which the
// dispatcher later routes the card data. Type 16 and the types in kRevoSwipeTypes go through a
// transaction start, the others get a short enable command. The display start forwards to the
// plain one where the reader shows no text; on types 0 to 2 it sends the lines itself and marks
// the swipe as awaited from a timer half a second later.
constexpr TypeSet kSwipeTypes = typeSet({3, 4, 5, 6, 8, 10, 11, 12, 13, 14, 15});
constexpr TypeSet kRevoSwipeTypes = typeSet({8, 14, 15});
constexpr TypeSet kDisplayForwardTypes = typeSet({3, 4, 5, 6, 8, 10, 14, 15, 16});
constexpr TypeSet kDisplaySwipeTypes = typeSet({0, 1, 2});
constexpr int32_t kStripeOnlyReader = 16;
constexpr int32_t kModeInsideEmvStart = 8;
constexpr int32_t kMaxMode = 7;
constexpr int32_t kStripeOnlyTimeout = 30;
constexpr int32_t kRevoSwipeTimeout = 100;
constexpr uint8_t kSeparator = 0x1C;
constexpr size_t kMinDisplayText = 4;
constexpr auto kSwipeWait = std::chrono::milliseconds(500);

constexpr uint8_t ENABLE_MSR_GET_DATA_COMMAND_REZIDO[] = {0x73, 0x46, 0x51};  // + "0" + mode
constexpr uint8_t ENABLE_MSR_GET_DATA_COMMAND_REZIDOII[] = {0x73, 0x46, 0x51};
constexpr uint8_t SET_SETMSR_ENABLE[] = {0x53, 0x1A, 0x01, 0x31};
constexpr uint8_t ENABLE_MSR_GET_DATA_COMMAND[] = {0x73, 0x46, 0xE1, 0x30};

}  // namespace

uint32_t DUV_Device::startMSRSwipe(int32_t mode) {
  auto& st = transactionState();
  // Cleared ahead of all checks, so a refused call also drops the mark of an earlier start.
  st.isStartEMV = false;
  const int32_t type = getCurrentDevice();
  // Leaves before the checks below: for this type neither mode nor a pending event is looked at
  // here.
  if (type == kStripeOnlyReader) {
    st.onlyMSR = true;
    return ctls_startTransaction(0, 0, kStripeOnlyTimeout, std::nullopt);
  }
  if (!inTypes(kSwipeTypes, type)) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  const int32_t pending = eventType();
  // Event types from 31 up count as a swipe in progress and 11 to 29 as a card operation; 30 and
  // those below 11 let the start go on.
  if (pending >= 31) return kRcBusySwipe;
  if (pending >= 11 && pending <= 29) return kRcBusyCard;
  // Mode 8 is a marker, not a reader mode: it raises isStartEMV and goes on as mode 0. It must be
  // replaced before the range check, which would refuse it.
  if (mode == kModeInsideEmvStart) {
    mode = 0;
    st.isStartEMV = true;
  }
  if (mode < 0 || mode > kMaxMode) return kRcInvalidParameter;
  // Set before sending, so that a card swiped right after the command is already routed as a
  // swipe.
  setEventType(kEventSwipe);

  if (inTypes(kRevoSwipeTypes, type)) {
    // Raised only around the activation and lowered before the result is returned; the swipe type
    // set above is withdrawn for this path.
    dispatcherState().bypassEvent = true;
    setEventType(kEventNone);
    const uint32_t result = activateTransaction(platform::Dictionary{{"9C", "00"}}, kRevoSwipeTimeout);
    dispatcherState().bypassEvent = false;
    return result;
  }
  Bytes body;
  if (type == 5 || type == 6) {
    body.assign(std::begin(ENABLE_MSR_GET_DATA_COMMAND_REZIDOII), std::end(ENABLE_MSR_GET_DATA_COMMAND_REZIDOII));
  } else if (type == 11 || type == 12 || type == 13) {
    body.assign(std::begin(SET_SETMSR_ENABLE), std::end(SET_SETMSR_ENABLE));
  } else {
    body.assign(std::begin(ENABLE_MSR_GET_DATA_COMMAND_REZIDO), std::end(ENABLE_MSR_GET_DATA_COMMAND_REZIDO));
    // Only types 3, 4 and 10 get here, and only they are sent the mode, as an ASCII digit: mode 3
    // gives 73 46 51 33.
    body.push_back(static_cast<uint8_t>('0' + mode));
  }
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  // The swipe type stays pending on this way out, ready for data that comes later.
  if (isBlockingDisabled()) return kRcNoWait;
  if (result != kRcSuccess) setEventType(pending);
  return result;
}

// Missing lines count as empty, and each line is closed by a separator. "Hi" alone becomes 48 69
// 1C 1C 1C, sent behind the command bytes with the count 05.
uint32_t DUV_Device::startMSRSwipeWithDisplay(const std::optional<std::string>& line1,
                                              const std::optional<std::string>& line2,
                                              const std::optional<std::string>& line3) {
  const int32_t type = getCurrentDevice();
  if (inTypes(kDisplayForwardTypes, type)) return startMSRSwipe(0);  // these readers show nothing
  if (!inTypes(kDisplaySwipeTypes, type)) return kRcNotAvailable;
  auto& ds = dispatcherState();
  // Covers the time while the command is under way, when the event type does not yet show a swipe.
  if (ds.inEnableMSR) return kRcBusySwipe;
  if (!anyConnected()) return kRcDisconnected;
  const int32_t pending = eventType();
  if (pending >= 31) return kRcSuccess;  // a swipe is already awaited
  if (pending >= 11 && pending <= 29) return kRcBusyCard;

  std::string text;
  for (const auto* line : {&line1, &line2, &line3}) {
    text += line->value_or("");
    text += static_cast<char>(kSeparator);
  }
  // Three separators are there even without text, so a minimum of four bytes asks for at least one
  // character. At the other end they leave 252 characters for the three lines.
  if (text.size() < kMinDisplayText) return kRcInvalidParameter;
  if (text.size() > 0xFF) return kRcInvalidParameter;  // the length goes in one byte

  ds.inEnableMSR = true;
  Bytes body(std::begin(ENABLE_MSR_GET_DATA_COMMAND), std::end(ENABLE_MSR_GET_DATA_COMMAND));
  body.push_back(static_cast<uint8_t>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  // Lowered before the result is judged, so each return below leaves the next start free to try.
  ds.inEnableMSR = false;
  if (isBlockingDisabled()) return kRcNoWait;
  if (result != kRcSuccess) return result;
  // On the main run loop: the caller's thread may end before it would fire, and the swipe would then find no
  // pending type and be dropped.
  platform::Timer::scheduled(kSwipeWait, false, [this](platform::Timer&) { waitForSwipe(); }, platform::RunLoop::main());
  return kRcSuccess;
}

// Run by the timer of startMSRSwipeWithDisplay, which holds a plain pointer to this device; the
// device has to outlive the half second.
void DUV_Device::waitForSwipe() { setEventType(kEventWaitForSwipe); }

}  // namespace morvask
