// Arbitrary text through the text decoders: GPRS settings, device information, received amounts, battery voltage,
// encryption-method bits, reader error statuses and the amount checks and encoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovFuzzInput.h"

namespace {

constexpr const char* kDeviceInfoTags[] = {
    "DF12", "D3",   "DF25", "D4",   "D5",     "D6",     "D7",     "DF5E",   "DF5D",   "DF10",   "DF0F",
    "D9",   "DF8239", "DF8237", "DA", "DB",   "DF40",   "DF3F",   "DF05",   "DF06",   "DF07",   "DF08",
    "DF31", "D8",   "DF826E", "DF834F", "DF8328", "DF8349", "DF834A", "DF8363", "DF5F", "DF8625", "DF8626",
    "DF8704", "DF8645",
};

// Checks a decoded amount. Empty text passes for any exponent; exponent 0 allows digits and no
// dot; otherwise the count of digits after the dot must equal the exponent, so 12.50 fits 2. For
// -1 the cast gives the largest size_t, which no length equals, so just empty text passes.
bool isReceivedAmount(const std::string& s, int exponent) {
  if (s.empty()) return true;
  const size_t dot = s.find('.');
  if (exponent == 0) return dot == std::string::npos && s.find_first_not_of("0123456789") == std::string::npos;
  return dot != std::string::npos && s.size() - dot - 1 == static_cast<size_t>(exponent) &&
         s.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace drennik;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Exponents run from -1 to 5. The same byte also opens the text: an input starting with '0' (48)
  // gets 6 - 1 = 5, one starting with '1' (49) gets -1. The size test keeps data[0] from being
  // read on empty input.
  const int exponent = size > 0 ? static_cast<int>(data[0] % 7) - 1 : 2;

  const platform::Dictionary gprs = ZazEvezov3_ReplyStatus::decodeDF8238Value(text);
  // The GPRS dictionary must have four entries whatever the text holds, empty input included.
  if (gprs.size() != 4) std::abort();
  (void)ZazEvezov3_ReplyStatus::decodeErrorStatus_DF822D(text, text);

  (void)ZazEvezov3_TagDecodeUtility::decodeDeviceInfoTlv(zaz_fuzz::tagDictionary(std::span(data, size), kDeviceInfoTags));
  // atoi turns text without a leading number into 0, so this checks the range of the percentage
  // and not its form.
  const int percentage = std::atoi(ZazEvezov3_TagDecodeUtility::batteryVoltageToPercentage(text).c_str());
  if (percentage < 0 || percentage > 100) std::abort();
  const platform::Dictionary method = ZazEvezov3_TagDecodeUtility::getEncryptionMethodDict(text);
  // Either the text is accepted and six fields are there, or nothing is returned; a partly filled
  // dictionary is a failure.
  if (!method.empty() && method.size() != 6) std::abort();
  (void)ZazEvezov3_TagDecodeUtility::decodeTagData_serialNumber({{"DF826E", text}});

  const std::string received = ZazEvezov3_Amount::getAmountStringByNumberOfExponent(exponent, text);
  if (!isReceivedAmount(received, exponent)) std::abort();

  // An amount that passes its check encodes to twelve digits.
  if (!ZazEvezov3_Amount::check_AmountOrCashbackFormat(text, exponent)) {
    if (ZazEvezov3_Amount::getAmountTagValue_AmountOrCashback(text, exponent).size() != 12) std::abort();
  }
  if (!ZazEvezov3_Amount::check_TipsPercentage(text)) {
    if (ZazEvezov3_Amount::getAmountTagValue_TipsPercentage(text).size() != 12) std::abort();
  }
  // One text fills the amount, currency and tips entries alike. The check results are dropped, so
  // these two calls just have to return without crashing.
  const platform::Dictionary input{{"amount", text}, {"cashbackAmount", text}, {"transactionType", 109},
                                   {"currencyCode", text}, {"currencyExponent", exponent},
                                   {"tipsPercentage1", text}, {"amountInputType", 13}};
  (void)ZazEvezov3_Amount::check_InputData_StartEmvOrSetAmount(input);
  (void)ZazEvezov3_Amount::check_InputData_EnableInputAmount(input);
  return 0;
}
