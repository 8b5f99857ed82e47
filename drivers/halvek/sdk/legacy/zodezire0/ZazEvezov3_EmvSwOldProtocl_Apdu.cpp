// The reader-side APDU exchange (command 0x76), single and in batches, and its 0x77 reply.
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include <array>

#include "platform/Hex.h"

namespace drennik {

using namespace zodezire0;

namespace {
// This byte goes into the command and is compared with the first byte of the reply, which is how
// decodeExchangeApdu tells a single exchange from a batch.
constexpr uint8_t kSingleMode = 0x1B;
constexpr uint8_t kBatchMode = 0x21;
constexpr double kBatchResultDelay = 0.6;

// V, mode, FF 00 00, a two-byte length, the body.
platform::Bytes exchangeFrame(uint8_t mode, std::size_t length, const platform::Bytes& body) {
  // The length is sent high byte first: 300 becomes 01 2C. It is passed separately from the body
  // because a batch entry does not use the plain body size.
  platform::Bytes out{CH3_UtilityController::getVolumeByteByIPhoneModelNumber(), mode, 0xFF, 0x00, 0x00,
                      static_cast<uint8_t>((length >> 8) & 0xFF), static_cast<uint8_t>(length & 0xFF)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The three hex texts of a batch entry as bytes; std::nullopt when it is not three hex texts.
std::optional<std::array<platform::Bytes, 3>> batchEntry(const platform::Value& entry) {
  const platform::Array* parts = entry.arrayValue();
  if (parts == nullptr || parts->size() != 3) return std::nullopt;
  std::array<platform::Bytes, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = (*parts)[i].asString();
    if (!text) return std::nullopt;
    // Only the first text may be a single digit; "5" becomes "05", since a byte needs two hex
    // digits.
    if (i == 0 && text->size() == 1) *text = "0" + *text;
    auto bytes = platform::fromHex(*text);
    if (!bytes) return std::nullopt;
    out[i] = std::move(*bytes);
  }
  return out;
}
}  // namespace

void ZazEvezov3_EmvSwOldProtocl_MainController::virarExchangeApdu(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ExchangeApdu_0x76)) return;
  if (!checkHexInput(apdu, false)) return;
  // The result is dereferenced without a test, so this line depends on checkHexInput having turned
  // away bad text first.
  const Bytes bytes = *platform::fromHex(apdu);
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_ExchangeApdu_0x76, exchangeFrame(kSingleMode, bytes.size(), bytes));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// Checks the whole batch before storing anything, so one bad entry means that nothing is sent.
// Only the first command goes out from here; each reply then triggers the next.
void ZazEvezov3_EmvSwOldProtocl_MainController::virarBatchExchangeApdu(const Dictionary& batch) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ExchangeApdu_0x76)) return;
  // A batch without entries used to wait for ever, and an entry without three hex texts was read past its end.
  bool valid = !batch.empty();
  for (const auto& [key, entry] : batch) valid = valid && batchEntry(entry).has_value();
  if (!valid) {
    reportState("virarBatchExchangeApdu:", 1);
    reportError(51, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput");
    return;
  }
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    // Clears the counters and responses of an earlier batch, which would otherwise upset the
    // comparison with the new total.
    r.clearBatchDataTempValue();
    r.totalNumberOfBatch = static_cast<int32_t>(batch.size());
    r.batchDataDict = batch;
  }
  sendOneCommandFromBatch(kCmdSet_ExchangeApdu_0x76);
}

// Takes one entry out of the stored batch and sends it. An empty batch sends nothing.
void ZazEvezov3_EmvSwOldProtocl_MainController::sendOneCommandFromBatch(const std::string& cmdName) {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    if (r.batchDataDict.empty()) return;
    const auto first = r.batchDataDict.begin();
    const auto entry = batchEntry(first->second);
    // The reply carries no key, so it is kept here for decodeExchangeApdu. Key and entry must both
    // be read before the erase, which invalidates the iterator.
    r.currKeyOfSentBatch = first->first;
    r.batchDataDict.erase(first);
    ++r.currNumOfSentBatch;
    if (!entry) return;
    Bytes body = (*entry)[0];
    body.insert(body.end(), (*entry)[1].begin(), (*entry)[1].end());
    body.insert(body.end(), (*entry)[2].begin(), (*entry)[2].end());
    // The length counts the third part plus 8, not the measured size of the first two: a third
    // part of 10 bytes gives 18.
    prepareCommand(cmdName, exchangeFrame(kBatchMode, (*entry)[2].size() + 8, body));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// Expects a mode byte, a length byte and the response. "1B029000" is a single exchange with two
// response bytes, delivered as "9000".
void ZazEvezov3_EmvSwOldProtocl_MainController::decodeExchangeApdu(const Frame& f) {
  stopTimerInAllThread();
  reportState("ZodEzire0DecodeCommandData:", 1);
  const std::string& h = f.hex;
  // Four hex characters are two bytes, which makes the reads of payload[0] and payload[1] below
  // valid.
  if (h.size() < 4) return failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 77-01");
  const std::size_t length = f.payload[1];
  // A reply with nothing after the header is refused, as is one shorter than its length byte says.
  // Extra characters at the end are ignored.
  if (h.size() <= 4 || h.size() - 4 < 2 * length) {
    return failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 77-02");
  }
  const std::string response = h.substr(4, 2 * length);
  if (f.payload[0] == kSingleMode) {
    deliver("onZodEzire0ReturnVirarExchangeApduResult:",
            [response](Delegate& d) { d.onZodEzire0ReturnVirarExchangeApduResult(response); });
    return;
  }
  if (f.payload[0] != kBatchMode) return failWith(60, "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 77-03");
  std::optional<Dictionary> results;
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    ++r.currNumOfReceicedBatch;
    // Matching by the last sent key works because the next entry is sent only after this reply has
    // been stored.
    r.batchResponseResultDict[r.currKeyOfSentBatch] = response;
    if (r.currNumOfReceicedBatch == r.totalNumberOfBatch) {
      // Copied before the clearing below, which would take the collected responses with it.
      results = r.batchResponseResultDict;
      r.clearBatchDataTempValue();
    }
  }
  // In a batch of three, the first and second replies each send another entry, and the third goes
  // on to deliver the results. The lock is already released here, and sendOneCommandFromBatch
  // takes it again.
  if (!results) {
    sendOneCommandFromBatch(kCmdSet_ExchangeApdu_0x76);
    return;
  }
  // The lambda owns the results, because the record no longer holds them when the delay ends.
  performAfter("performSelector_onZodEzire0ReturnVirarBatchExchangeApduResult:", kBatchResultDelay,
               [this, results = *results] { performSelector_onZodEzire0ReturnVirarBatchExchangeApduResult(results); });
}

void ZazEvezov3_EmvSwOldProtocl_MainController::performSelector_onZodEzire0ReturnVirarBatchExchangeApduResult(
    const Dictionary& results) {
  deliver("onZodEzire0ReturnVirarBatchExchangeApduResult:",
          [results](Delegate& d) { d.onZodEzire0ReturnVirarBatchExchangeApduResult(results); });
}

}  // namespace drennik
