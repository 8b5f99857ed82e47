#pragma once
// The dispatcher of unsolicited reader data: classifies one block by its leading bytes, the device type and the
// pending event type, and turns it into delegate calls (display and PIN requests, EMV and contactless results,
// swipes, multi-part APDU answers, PIN pad entries); on the way it carries the EMV flow on where the reader asks
// (automatic authentication, the contact restart, the legacy completion). One ordered table of (guard, handler)
// rules; the first rule that takes the block ends the call unless its handler says to go on. Every field is read
// through a bounded cursor: a field that would run past the block ends its rule (a swipe reports event 24,
// anything else is dropped). Runs on the main thread, one block at a time; lives for one block.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/DUVMSRData.h"
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/Value.h"

namespace morvask {
class DUV_Device;
}

namespace morvask::duv {

class Dispatcher {
 public:
  using Bytes = platform::Bytes;
  explicit Dispatcher(DUV_Device& device);
  void dispatch(const Bytes& block);

  enum class Next { Stop, GoOn };

 private:
  struct Rule {
    const char* name;
    bool (Dispatcher::*guard)() const;
    Next (Dispatcher::*handler)();
  };
  struct Route {
    int32_t eventType;
    Next (Dispatcher::*handler)();
  };
  static std::span<const Rule> rules();
  static std::span<const Route> routes();

  // ---- guards ----
  bool always() const { return true; }
  bool isStatusFrame() const;
  bool isDisplayRequest() const;
  bool isPinRequest() const;
  bool isAccessoryBlock() const;
  bool isLegacyMultiApdu() const;
  bool isRevoIccAnswer() const;
  bool isRevoClearSwipe() const;
  bool isAudioEmvStatus() const;
  bool isLegacyCompletionRequest() const;
  bool isRevoTransactionResult() const;

  // ---- handlers ----
  Next clearTags();
  Next drop() { return Next::Stop; }
  Next displayRequest();
  Next pinRequest();
  Next accessoryPrefix();
  Next legacyMultiApdu();
  Next revoIccAnswer();
  Next revoClearSwipe();
  Next audioEmvStatus();
  Next legacyCompletionRequest();
  Next revoTransactionResult();
  Next toDelegate();
  Next route();

  // ---- routed by the pending event type ----
  Next swipe();
  Next waitForSwipe();
  Next accessorySwipe();
  Next pinPad();
  Next asyncAnswer();
  Next emvResult();

  // ---- EMV result helpers ----
  Next revoEmvResult();
  Next legacyEmvResult();
  // A fresh legacy record with result code 3, reported with `errorCode`.
  void reportLegacyFailure(int32_t errorCode);
  // The authentication the SDK sends by itself after the first result; a failed one is reported with no record.
  void authenticateAutomatically();

  // ---- swipe helpers ----
  std::shared_ptr<DUVMSRData> newSwipe(int32_t event) const;
  bool nakSwipe(DUVMSRData& rec) const;
  // Clear tracks after the leading byte ("%" or ";"); false when the block holds none.
  bool clearTracks(DUVMSRData& rec, std::span<const uint8_t> working) const;
  // The encrypted card-data block from `offset`; false when a field runs past the block or, with `checkLength`,
  // the declared length is not the block's.
  bool encryptedBlock(DUVMSRData& rec, size_t offset, bool checkLength, bool encodeTypeWhole) const;
  // Sets the pending type to 0, then reports to the delegate and (when asked) a copy to delegate2.
  void reportSwipe(const std::shared_ptr<DUVMSRData>& rec, bool toDelegate2, bool chipCopy = false);

  DUV_Device& device_;
  Bytes block_;
  Bytes received_;  // the block as it came, before the accessory prefix was cut off
  int32_t type_ = 0;
  // The contactless result whose block is a swipe (R 0011): the swipe handler reports it with its card data.
  std::shared_ptr<DUVEMVData> ctlsSwipeResult_;
  uint8_t ctlsSwipeStatus_ = 0;
};

}  // namespace morvask::duv
