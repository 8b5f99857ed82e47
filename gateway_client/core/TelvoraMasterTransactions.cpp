// The facade's transaction operations: keyed sale, signature, transaction lists, refund and chargebacks.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraMoney.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "gateway_client/model/TelvoraTxnData.h"
#include "platform/regex/Regex.h"

namespace {
using Messages = TelvoraMaster::Messages;

// The messages of the gateway's error records, in order, leaving out records without one.
std::vector<std::string> messagesOf(const std::vector<TelvoraError>& errors) {
  std::vector<std::string> messages;
  // Records without a message are skipped, so a non-empty error list can still yield an empty
  // result; callers must not read an empty list as success.
  for (const auto& error : errors)
    if (error.message) messages.push_back(*error.message);
  return messages;
}

// How a create's reply reads: success; failure with the error messages (the list was present, even empty);
// failure without messages.
enum class CreateOutcome { success, failureWithMessages, failure };
// A create succeeds only if the reply has a first record, with an id when needsId is set, and the
// error list is absent or empty. Otherwise the mere presence of the list picks the failure kind:
// no record plus an empty list gives failureWithMessages with zero messages, while no record and
// no list gives failure. A record that arrives together with a non-empty error list counts as a
// failure.
template <typename Records>
CreateOutcome createOutcome(const Records& records, const TelvoraErrors& errors, bool needsId) {
  const bool hasRecord = records && !records->empty() && (!needsId || records->front()->id);
  if (hasRecord && (!errors || errors->empty())) return CreateOutcome::success;
  return errors ? CreateOutcome::failureWithMessages : CreateOutcome::failure;
}

// Decimal text with an optional sign and digits only, within 64 bits; otherwise no value.
std::optional<int64_t> decimalInteger(const std::string& text) {
  // An accepted sign moves the scan to index 1, so a lone "+" and an empty text both end with
  // start equal to the size and give no value.
  size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  // The digit scan has to come before strtoll, which would skip leading whitespace and stop
  // quietly at the first stray character; " 12" and "12a" are both rejected here.
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number. With the reset, 9223372036854775808, one past the maximum, is refused instead
  // of being clamped.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

// First, middle and last name from what the card holder typed: whitespace before punctuation is removed and of
// the whitespace after it only one character kept, then the words are split at spaces.
void splitName(const std::string& ccName, TelvoraTxn& txn) {
  static const platform::regex::Regex kPunctuation(R"(\s*(\p{Po}\s?)\s*)");
  // The replacement keeps only the captured group: "Smith , John" becomes "Smith, John", and the
  // comma stays attached to the word before it.
  std::string cleaned = kPunctuation.replaceAll(ccName, "$1");
  std::vector<std::string> words;
  std::string word;
  std::istringstream in(cleaned);
  // Splitting happens at the space character alone, and runs of spaces produce empty pieces that
  // are dropped; a tab stays inside its word.
  while (std::getline(in, word, ' '))
    if (!word.empty()) words.push_back(word);
  txn.first = words.empty() ? std::string() : words.front();
  txn.middle = std::string();
  std::string last;
  // Everything after the first word goes into the last name, joined by single spaces, and the
  // middle name is left empty: "Mary Ann Lee" gives first "Mary" and last "Ann Lee". A single word
  // leaves the last name empty.
  for (size_t i = 1; i < words.size(); ++i) last += (i > 1 ? " " : "") + words[i];
  txn.last = last;
}
}  // namespace

// Sends a card sale as a create request and reports the new id and authorization. Input is checked
// and amounts are converted before the session key is set, so a rejected call reports through the
// completion at once and leaves the stored key alone.
void TelvoraMaster::processTransaction(
    const std::string& merchantID, std::optional<std::string> sessionKey, std::optional<double> amount,
    std::optional<double> taxPercent, std::optional<int64_t> /*tipPercent*/, std::optional<double> /*tipAmt*/,
    std::optional<double> calcTotAmt, std::optional<std::string> ccName, std::optional<std::string> ccNumber,
    std::optional<TelvoraCCType> ccCardType, std::optional<std::string> ccCVV, std::optional<std::string> ccExp,
    std::optional<std::string> zip,
    std::function<void(bool, std::optional<std::string>, std::optional<std::string>, Messages)> completion) {
  // Zip, card type, tax rate and calculated total may be missing; the rest must be present. The
  // amount is required although it serves only as the base for the tax.
  if (merchantID.empty() || !sessionKey || !amount || !ccName || !ccNumber || !ccCVV || !ccExp) {
    completion(false, std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  // Cents are rounded to the nearest cent; an amount with no cents value is refused before anything is sent.
  std::optional<int64_t> total;
  // Total and tax stay unset when their inputs are missing, which is different from zero; only a
  // conversion that was tried and failed makes the amounts invalid.
  std::optional<int64_t> tax;
  bool amountsValid = true;
  if (calcTotAmt) {
    total = telvora_core::dollarsToCents(*calcTotAmt);
    amountsValid = amountsValid && total.has_value();
  }
  if (taxPercent) {
    // The rate multiplies the amount directly, so it is a fraction: 50.00 with a rate of 0.08
    // gives 4.00 dollars, stored as 400 cents.
    tax = telvora_core::dollarsToCents(*amount * *taxPercent);
    amountsValid = amountsValid && tax.has_value();
  }
  if (!amountsValid) {
    completion(false, std::nullopt, std::nullopt, std::vector<std::string>{kTelvoraMessageInvalidAmount});
    return;
  }

  TelvoraSetSessionKey(*sessionKey);
  // This object must live until create has been called below, so it is a named local of the whole
  // method and not a temporary or a variable in an inner block.
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(*sessionKey));
  auto txn = std::make_shared<TelvoraTxn>();
  txn->merchant = std::make_shared<TelvoraMerchant>(merchantID);
  splitName(*ccName, *txn);

  auto payment = std::make_shared<TelvoraPayment>();
  payment->cvv = decimalInteger(*ccCVV);
  payment->number = *ccNumber;
  // The card type is carried over by its raw number, so the two enumerations have to keep matching
  // values; renumbering one would change the method sent.
  if (ccCardType) payment->method = TelvoraEnumFromRawValue<TelvoraPaymentMethod>(static_cast<int64_t>(*ccCardType));
  payment->routing = "0";
  txn->payment = payment;

  if (zip) txn->zip = *zip;
  txn->expiration = *ccExp;
  txn->currency = "USD";
  txn->type = TelvoraTxnType::saleTransaction;
  txn->origin = TelvoraTxnOrigin::creditCardTerminal;
  // The total comes from calcTotAmt alone; it is not worked out here from amount and tax.
  txn->total = total;
  txn->tax = tax;
  txn->allowPartial = false;
  txn->inactive = false;
  txn->frozen = false;
  txn->signature = true;

  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  // The completion is moved into the reply handler, so nothing in this method may call it after
  // this point. The early returns above use it while it is still intact.
  request.create(txn, [completion = std::move(completion)](auto txns, auto /*details*/, auto errors) {
    switch (createOutcome(txns, errors, true)) {
      case CreateOutcome::success:
        completion(true, txns->front()->id, txns->front()->authorization, std::nullopt);
        break;
      case CreateOutcome::failureWithMessages:
        // Dereferencing errors is valid here because createOutcome returns this outcome only when
        // the list is present.
        completion(false, std::nullopt, std::nullopt, messagesOf(*errors));
        break;
      case CreateOutcome::failure:
        completion(false, std::nullopt, std::nullopt, std::nullopt);
        break;
    }
  });
}

// Attaches a signature by creating a separate data record that points at the transaction, rather
// than by changing the transaction itself. An empty id or signature is refused before the session
// key is touched.
void TelvoraMaster::addSignatureToTransaction(std::optional<std::string> transactionID,
                                              std::optional<std::string> signatureBase64Enc,
                                              std::optional<std::string> sessionKey,
                                              std::function<void(bool, Messages)> completion) {
  if (!transactionID || transactionID->empty() || !signatureBase64Enc || signatureBase64Enc->empty() ||
      !sessionKey) {
    completion(false, std::nullopt);
    return;
  }
  TelvoraSetSessionKey(*sessionKey);
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(*sessionKey));
  auto data = std::make_shared<TelvoraTxnData>();
  data->signature = *signatureBase64Enc;
  // Only the id is filled in, as this object merely refers to an existing transaction.
  data->txn = std::make_shared<TelvoraTxn>(*transactionID);
  TelvoraRequest<TelvoraTxnData> request(std::make_shared<TelvoraTxnData>());
  request.create(data, [completion = std::move(completion)](auto records, auto /*details*/, auto errors) {
    // Unlike a sale or refund, no id is demanded: any returned record without errors counts as
    // success, since the caller gets only a flag.
    switch (createOutcome(records, errors, false)) {
      case CreateOutcome::success:
        completion(true, std::nullopt);
        break;
      case CreateOutcome::failureWithMessages:
        completion(false, messagesOf(*errors));
        break;
      case CreateOutcome::failure:
        completion(false, std::nullopt);
        break;
    }
  });
}

// Fetches one page of a merchant's transactions. Page number and limit are passed on as given,
// without a range check, and the reply goes to the completion unchanged.
void TelvoraMaster::retrieveTransactionsFor(const std::string& merchantID, int64_t onPage, int64_t recordsPerPage,
                                            TxnListCompletion completion) {
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  request.pageNumber = onPage;
  request.pageLimit = recordsPerPage;
  request.addPropertyExpansion({"payment"});
  request.addPropertyExpansion({"fortxn"});
  request.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, merchantID));
  request.load(std::move(completion));
}

// Creates a refund as a new transaction linked to the original. It does not check eligibility; a
// caller that needs that runs checkTXNRefundEligible first and waits for its answer.
void TelvoraMaster::processRefund(const std::string& merchantID, std::optional<std::string> sessionKey,
                                  std::optional<double> refundAmount, std::shared_ptr<TelvoraTxn> originalTransaction,
                                  std::function<void(bool, std::shared_ptr<TelvoraTxn>, Messages)> completion) {
  if (merchantID.empty() || !sessionKey) {
    completion(false, nullptr, std::nullopt);
    return;
  }
  // Without a refund amount the total stays unset and the request is still sent; only an amount
  // that has no cents value stops it.
  std::optional<int64_t> total;
  if (refundAmount) {
    total = telvora_core::dollarsToCents(*refundAmount);
    if (!total) {
      completion(false, nullptr, std::vector<std::string>{kTelvoraMessageInvalidAmount});
      return;
    }
  }
  TelvoraSetSessionKey(*sessionKey);
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(*sessionKey));
  auto refund = std::make_shared<TelvoraTxn>();
  refund->merchant = std::make_shared<TelvoraMerchant>(merchantID);
  refund->type = TelvoraTxnType::refundTransaction;
  // This link is the field loadSubsequentTransactions searches by, which is how later transactions
  // are found from the original.
  refund->fortxn = originalTransaction;
  refund->total = total;
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  request.create(refund, [completion = std::move(completion)](auto txns, auto /*details*/, auto errors) {
    switch (createOutcome(txns, errors, true)) {
      case CreateOutcome::success:
        completion(true, txns->front(), std::nullopt);
        break;
      case CreateOutcome::failureWithMessages:
        completion(false, nullptr, messagesOf(*errors));
        break;
      case CreateOutcome::failure:
        completion(false, nullptr, std::nullopt);
        break;
    }
  });
}

// The session key argument is not used: unlike the create operations, this one neither sets the
// key nor opens a credential scope.
void TelvoraMaster::retrieveSubsequentTransactionsFor(const std::string& merchantID,
                                                      std::optional<std::string> /*sessionKey*/,
                                                      std::shared_ptr<TelvoraTxn> originalTransaction,
                                                      TxnListCompletion completion) {
  loadSubsequentTransactions(merchantID, originalTransaction, std::move(completion));
}

void TelvoraMaster::retrieveChargebacksFor(std::shared_ptr<TelvoraTxn> originalTransaction,
                                           ChargebackListCompletion completion) {
  loadChargebacks(originalTransaction, std::move(completion));
}

// Shared by the public list call and the refund check. A missing transaction or id is reported
// through the completion as an error list, which the refund check treats like a pending refund and
// so refuses.
void TelvoraMaster::loadSubsequentTransactions(const std::string& merchantID,
                                               const std::shared_ptr<TelvoraTxn>& originalTransaction,
                                               TxnListCompletion completion) {
  if (!originalTransaction || !originalTransaction->id) {
    telvora_core::completeWithLocalError(kTelvoraMessageMissingTransactionId,
                                         [completion](TelvoraErrors e) { completion(std::nullopt, nullptr, e); });
    return;
  }
  auto query = std::make_shared<TelvoraTxn>();
  query->merchant = std::make_shared<TelvoraMerchant>(merchantID);
  query->fortxn = originalTransaction;
  TelvoraRequest<TelvoraTxn> request(query);
  // The id is dereferenced here, which the guard at the top makes valid.
  request.addSearchParameter(TelvoraSearchParameter("fortxn", TelvoraSearchFunction::equals, *originalTransaction->id));
  request.load(std::move(completion));
}

// The refund check calls this from a reply that holds no facade pointer, so it must not come to
// depend on facade members.
void TelvoraMaster::loadChargebacks(const std::shared_ptr<TelvoraTxn>& originalTransaction,
                                    ChargebackListCompletion completion) {
  if (!originalTransaction || !originalTransaction->id) {
    telvora_core::completeWithLocalError(kTelvoraMessageMissingTransactionId,
                                         [completion](TelvoraErrors e) { completion(std::nullopt, nullptr, e); });
    return;
  }
  TelvoraRequest<TelvoraChargeback> request(std::make_shared<TelvoraChargeback>());
  request.addSearchParameter(TelvoraSearchParameter("txn", TelvoraSearchFunction::equals, *originalTransaction->id));
  // The cycle and status filters decide what counts as an active chargeback: the refund check
  // refuses on any record returned, so widening either list blocks more refunds and narrowing it
  // allows more.
  request.addSearchParameter(TelvoraSearchParameter("cycle", TelvoraSearchFunction::in, kTelvoraChargebackCycles));
  request.addSearchParameter(TelvoraSearchParameter("status", TelvoraSearchFunction::in, kTelvoraChargebackStatuses));
  request.load(std::move(completion));
}
