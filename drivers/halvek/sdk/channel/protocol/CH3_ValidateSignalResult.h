#pragma once
// Checks a complete frame received from the reader, strips its framing and publishes the outcome as a validation
// state (observed by the channel facade) plus the command data or a result record.
//
// States: 0 reset / consumed, 1 valid C05 frame, 2 CRC error, 3 length or format error, 5 a C11-link record is in
// commandDataResultDict. A check that publishes nothing leaves state 0.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Value.h"

namespace drennik {

inline constexpr const char* kCH3_KvoKeyPath_ValidateSignalResult = "CH3_KvoKeyPath_ValidateSignalResult";

class DRENNIK_EXPORT CH3_ValidateSignalResult {
 public:
  // Called synchronously around every announced state change: first with isPrior = true (will change, state still
  // the old one), then with isPrior = false and the new state.
  using StateObserver = std::function<void(bool isPrior, int state)>;

  std::string currReceivedByteStr;   // last frame, upper-case hexadecimal
  platform::Bytes commandDataResult;  // command data of a valid C05 frame
  platform::Dictionary commandDataResultDict;  // record of a C11 link
  uint8_t cCmdID = 0;                // command byte of the last C05 frame
  uint8_t cResendByte = 0;           // status byte of the last C05 frame
  platform::Dictionary cmdSetDict;   // command table from the protocol controller; stored only
  std::string Debug_ReceivedHexString;
  platform::Bytes tempBTv2Data;

  void setStateObserver(StateObserver observer) { observer_ = std::move(observer); }

  void decodeReceivedChannelData_C05(std::span<const uint8_t> data);
  void decodeReceivedChannelData_C11(std::span<const uint8_t> data);
  // A frame on a C11 link that is all that will ever arrive of it (a packet of the audio-jack decoder, which ends at
  // the line's silence): checked as above, except that a frame shorter than its header says was cut on the line and
  // no rest follows, so it is refused ("ChannelValidationError_Length") for the reader to send it again.
  void decodeReceivedWholeChannelData_C11(std::span<const uint8_t> data);
  void decodeReceivedChannelData_BT2WithoutCommandProtocol(std::span<const uint8_t> data);
  // The C05 check without the start-up and check-byte special cases; `length` caps the bytes taken as the frame.
  void decodeReceivedChannelData_C05_WithoutSpecialChecking(int length, std::span<const uint8_t> data);

  // Full length of a C11 frame from its header ((byte 2 x 256 + byte 3) + 5); -1 while fewer than 4 bytes are
  // there (empty included), which tells the caller to wait for more.
  [[nodiscard]] static int getExpectedCommandLength_C11(std::span<const uint8_t> data);
  // 'N' or 'Q' first, or F1 'P', or AA followed by 'Q' or F1. Inputs under 2 bytes answer false.
  [[nodiscard]] bool isOldCommandProtocolPrefix(std::span<const uint8_t> data) const;
  [[nodiscard]] bool isValidOldCommandProtocol(std::span<const uint8_t> data) const;
  [[nodiscard]] platform::Bytes removeByteStuffing(std::span<const uint8_t> data) const;

  void clearTempResult();
  void TriggerKvo_ValidateFinished(int state);
  [[nodiscard]] int getCmdOrAckValidationState() const { return objCmdOrAckValidateStatus_; }
  void SetCmdOrAckValidationState(int state) { objCmdOrAckValidateStatus_ = state; }

 private:
  // Common start of the C05 and C11 checks.
  void beginCheck(std::span<const uint8_t> data);
  void noteReceived(std::span<const uint8_t> data);
  // True when a record was published (or the old-protocol frame was taken); false leaves nothing published.
  [[nodiscard]] bool checkC11(std::span<const uint8_t> data, bool whole);
  void publishRecord(platform::Dictionary record);
  void checkC05(std::span<const uint8_t> frame, bool withSpecialCases);

  int objCmdOrAckValidateStatus_ = 0;
  StateObserver observer_;
};

}  // namespace drennik
