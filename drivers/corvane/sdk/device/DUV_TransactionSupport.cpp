// Amounts on the wire and tag look-ups of the transaction commands; the transaction state's reset.
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "platform/Hex.h"

namespace morvask::duv {

std::optional<std::string> amountDigits(double amount) {
  // dtv refuses NaN, infinities, negatives and eleven integer digits (what rounds up past 9999999999.99 too).
  return DUVUtility::dtv(amount);
}

// Two digits go into each byte: 12.34 gives the digits 000000001234 and so the bytes 00 00 00 00
// 12 34. A refused amount ends before the hex conversion.
std::optional<platform::Bytes> amountBCD(double amount) {
  const auto digits = amountDigits(amount);
  if (!digits) return std::nullopt;
  return platform::fromHex(*digits);
}

std::optional<platform::Bytes> tagBytes(const platform::Dictionary& tags, std::string_view tag) {
  const auto it = tags.find(tag);
  if (it == tags.end()) return std::nullopt;
  // Raw bytes are tried before hex text. A value of another kind gives the same empty result as a
  // missing tag.
  if (const auto* b = it->second.bytesValue()) return *b;
  if (const auto* s = it->second.stringValue()) return platform::fromHex(*s);
  return std::nullopt;
}

platform::Dictionary splitPart(const platform::Dictionary& split, std::string_view key) {
  const auto it = split.find(key);
  if (it == split.end()) return {};
  const auto* d = it->second.dictionaryValue();
  return d ? *d : platform::Dictionary{};
}

void TransactionState::reset() {
  {
    // The lock covers the records alone. The atomic flags are cleared one by one after it is
    // released, so other threads don't see the reset as a single step.
    platform::MutexLock lock(mutex);
    last = StartArguments{};
    revoEMVData.reset();
    theCard.reset();
    originalEmvTags.reset();
    capk = CAPKRecord{};
  }
  transTimeout = 0;
  forceOnline = false;
  enableCompletion = false;
  disableAutoAuthenticate = false;
  allInterfaces = false;
  onlyMSR = false;
  isStartEMV = false;
  secondAttempt = false;
  waitForReset = false;
  timeoutReached5 = false;
}

TransactionState& transactionState() {
  // Never deleted, so no destructor runs at exit while another thread still uses the state.
  static TransactionState* s = new TransactionState;
  return *s;
}

}  // namespace morvask::duv
