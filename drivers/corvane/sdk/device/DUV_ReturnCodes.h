#pragma once
// Results of every DUV_Device operation (32-bit). Exchange codes (0FFE...FF14) are never offset; a ReVOdank2
// reply's non-zero status s comes back as kRcReaderStatus + s; a legacy NAK (15 hh ll) as hhll.
#include <cstdint>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask::duv {

inline constexpr uint32_t kRcSuccess = 0x0000;
inline constexpr uint32_t kRcNoWait = 0x0FFE;           // blocking off: sent, the reply goes to the dispatcher
inline constexpr uint32_t kRcNotAvailable = 0x0FFF;     // not served for the current device type
inline constexpr uint32_t kRcDisconnected = 0xFF01;     // no reader, nothing handed over, or no acceptable reply
inline constexpr uint32_t kRcPartialReply = 0xFF02;     // bytes arrived but the exchange failed (bytes returned)
inline constexpr uint32_t kRcTimedOut = 0xFF03;
inline constexpr uint32_t kRcInvalidParameter = 0xFF04;
inline constexpr uint32_t kRcBusySwipe = 0xFF05;        // event 31...49 pending
inline constexpr uint32_t kRcBusyCard = 0xFF06;         // event 11...29 pending
inline constexpr uint32_t kRcBusyAsync = 0xFF07;        // event 51 or above pending
inline constexpr uint32_t kRcBadFrame = 0xFF08;         // the reply failed the frame check
inline constexpr uint32_t kRcFailed = 0xFF09;
inline constexpr uint32_t kRcNotAttached = 0xFF0A;
inline constexpr uint32_t kRcMonoAudio = 0xFF0B;
inline constexpr uint32_t kRcConnected = 0xFF0C;
inline constexpr uint32_t kRcLowVolume = 0xFF0D;
inline constexpr uint32_t kRcCanceled = 0xFF0E;
inline constexpr uint32_t kRcBusyCommand = 0xFF14;      // another command in flight
inline constexpr uint32_t kRcReaderStatus = 0xEE00;

// Pending event types (the state that ties a command to the unsolicited data answering it).
inline constexpr int32_t kEventNone = 0;
inline constexpr int32_t kEventKeyLoad = 41;           // key-load replies: frames taken without checks
inline constexpr int32_t kEventAsyncOperation = 51;    // replies go to the dispatcher
inline constexpr int32_t kEventAsyncReplyArrived = 256;
inline constexpr int32_t kEventCommandInFlight = 512;

// Stripe events reported to swipeMSRData.
inline constexpr int32_t kSwipeClearText = 0x20;
inline constexpr int32_t kSwipeNoticeCancel = 0x21;
inline constexpr int32_t kSwipeNoticeTimeout = 0x22;
inline constexpr int32_t kSwipeNoticeError = 0x23;
inline constexpr int32_t kSwipeNoticeOther = 0x1F;
inline constexpr int32_t kSwipeMalformed = 0x24;
inline constexpr int32_t kSwipeFromContactless = 0x2A;

// Pending event types the dispatcher routes by.
inline constexpr int32_t kEventPinEntry = 12;
inline constexpr int32_t kEventNumericEntry = 13;
inline constexpr int32_t kEventAmountEntry = 14;
inline constexpr int32_t kEventCardAccountEntry = 15;
inline constexpr int32_t kEventEncryptedDataEntry = 16;
inline constexpr int32_t kEventFunctionKey = 19;
inline constexpr int32_t kEventSwipe = 32;
inline constexpr int32_t kEventEMVTransaction = 37;
inline constexpr int32_t kEventWaitForSwipe = 38;
inline constexpr int32_t kEventAudioStatus39 = 39;
inline constexpr int32_t kEventAudioStatus40 = 40;
inline constexpr int32_t kEventAccessorySwipe = 999;

// The audio reader's status 0...10 as a return code (0 for any other status).
MORVASK_EXPORT uint32_t audioStatusToReturnCode(int64_t status);

}  // namespace morvask::duv
