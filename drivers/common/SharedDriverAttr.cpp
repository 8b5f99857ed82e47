// Compiled into each driver library with the macro naming the library, so that each defines only its own copy.
#include "drivers/common/SharedDriverAttr.h"

#if defined(DRIVER_VOCABULARY_HALVEK) == defined(DRIVER_VOCABULARY_CORVANE)
#error "Compile SharedDriverAttr.cpp with exactly one of DRIVER_VOCABULARY_HALVEK or DRIVER_VOCABULARY_CORVANE"
#endif

namespace driver_vocabulary {

#if defined(DRIVER_VOCABULARY_HALVEK)
using ThisCopy = HalvekCopy;
// The HALVEK driver spells prompt 21 the American way.
constexpr const char* kAuthorizingPrompt = "AUTHORIZING";
#else
using ThisCopy = CorvaneCopy;
constexpr const char* kAuthorizingPrompt = "AUTHORISING";
#endif

template <>
const std::vector<std::string>& SharedDriverAttrT<ThisCopy>::devHALVEK_Messages() {
  // Function-local static: built once, thread-safe, on first use.
  static const std::vector<std::string> messages = {
      "APPROVED",
      "CALL_YOUR_BANK",
      "DECLINED",
      "ENTER_AMOUNT",
      "ENTER_PIN",
      "INCORRECT_PIN",
      "INSERT_CARD",
      "NOT_ACCEPTED",
      "PIN_OK",
      "PLEASE_WAIT",
      "REMOVE_CARD",
      "USE_MAG_STRIPE",
      "TRY_AGAIN",
      "REFER_TO_YOUR_PAYMENT_DEVICE",
      "TRANSACTION_TERMINATED",
      "PROCESSING",
      "LAST_PIN_TRY",
      "SELECT_ACCOUNT",
      "PRESENT_CARD",
      "APPROVED_PLEASE_SIGN",
      "PRESENT_CARD_AGAIN",
      kAuthorizingPrompt,
      "INSERT_SWIPE_OR_TRY_ANOTHER_CARD",
      "INSERT_OR_SWIPE_CARD",
      "MULTIPLE_CARDS_DETECTED",
      "TIMEOUT",
      "APPLICATION_EXPIRED",
      "FINAL_CONFIRM",
      "SHOW_THANK_YOU",
      "PIN_TRY_LIMIT_EXCEEDED",
      "NOT_ICC_CARD",
      "CARD_INSERTED",
      "CARD_REMOVED",
      "NO_EMV_APPS",
  };
  return messages;
}

}  // namespace driver_vocabulary
