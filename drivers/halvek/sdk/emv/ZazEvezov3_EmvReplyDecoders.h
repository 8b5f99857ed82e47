#pragma once
// Puts the EMV transaction reply rows, the reader error-status decoder and the amount module into the controller:
// every row is registered as the reply decoder of its enum, the error-status decoder takes slot 0, and the amount
// codec is the controller's from the start. The rows' actions are carried out here, on the decoding thread.
#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"

namespace drennik {

// The amount module behind the controller's amount seam.
class DRENNIK_EXPORT ZazEvezov3_DefaultAmountCodec final : public ZazEvezov3_AmountCodec {
 public:
  bool isValidAmount_InputData_StartEmvOrSetAmount(const platform::Dictionary& input) override;
  platform::Bytes getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const platform::Dictionary& input) override;
  bool isValidAmount_CurrencyCode(const std::string& currencyCode) override;
  int getNumberOfExponent(const std::string& currencyCode) override;
  bool isValidAmount_AmountOrCashbackFormat(const std::string& amount, int numberOfExponent) override;
  std::string getAmountTagValue_AmountOrCashback(const std::string& amount, int numberOfExponent) override;
  std::string getAmountTagValue_TransactionType(int64_t transactionType) override;
};

class DRENNIK_EXPORT ZazEvezov3_EmvReplyDecoders {
 public:
  // Registers the rows and the error-status decoder, and installs the amount codec.
  static void install(ZazEvezov3_MainController& controller);
  // The controller state the rows read.
  [[nodiscard]] static ZazEvezov3_ReplyContext context(const ZazEvezov3_MainController& controller);
  // Carries out a row's actions in order.
  static void apply(ZazEvezov3_MainController& controller, const ZazEvezov3_ReplyActions& actions);
};

}  // namespace drennik
