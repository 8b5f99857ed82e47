// The refund-eligibility check: the transaction's own type and status, then the gateway's following transactions
// (pending refunds) and chargebacks, then the amount already refunded against the amount approved. Amounts are
// compared in integer cents; the journal shows them in dollars.
#include <charconv>
#include <cmath>
#include <limits>

#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"

namespace {
// A double as the platform prints one: the shortest text that reads back as the same value, in positional form
// from 1e-4 up to 1e16 ("4.0", "12.5", "100000.0") and in exponent form outside ("1e+16", "1e-05").
std::string doubleText(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const auto format = positional ? std::chars_format::fixed : std::chars_format::scientific;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

std::string dollarsText(int64_t cents) { return doubleText(static_cast<double>(cents) / 100.0); }

template <typename E>
std::string optionalRawText(const std::optional<E>& value) {
  return value ? "Optional(" + std::to_string(TelvoraEnumRawValue(*value)) + ")" : std::string("nil");
}

bool isRefund(const TelvoraTxn& txn) {
  return txn.type == TelvoraTxnType::refundTransaction || txn.type == TelvoraTxnType::eCheckRefundTransaction;
}

// The journal's source for entries written once the facade may be gone: the facade's own description.
class FacadeText : public TelvoraObject {
 public:
  explicit FacadeText(std::string text) : text_(std::move(text)) {}
  std::string description() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

struct TelvoraMaster::RefundCheck {
  // Held until the last completion when a shared_ptr owns the facade; the check itself needs nothing of it.
  std::shared_ptr<TelvoraMaster> facade;
  TelvoraJournal& journal;
  FacadeText source;
  std::shared_ptr<TelvoraTxn> txn;
  std::function<void(bool)> completion;
  // Both queries go out with the credentials of the check's own call, also the one sent from the first's reply.
  TelvoraCredentials credentials;

  void log(const std::string& message) const { journal.logToConsole(&source, message); }
  void finish(bool eligible) const { completion(eligible); }
};

int64_t TelvoraMaster::doCalcRefundedAmt(const std::vector<std::shared_ptr<TelvoraTxn>>& following) {
  int64_t cents = 0;
  for (const auto& txn : following) {
    if (!txn || !isRefund(*txn) || txn->status != TelvoraTxnStatus::pending || !txn->refunded) continue;
    // A sum past the 64-bit range can only mean "more than was ever approved".
    if (__builtin_add_overflow(cents, *txn->refunded, &cents)) return std::numeric_limits<int64_t>::max();
  }
  return cents;
}

void TelvoraMaster::doCheckPendingRefund(
    const std::shared_ptr<RefundCheck>& check, const std::string& /*sessionKey*/,
    const std::shared_ptr<TelvoraTxn>& forTxn,
    std::function<void(bool, std::vector<std::shared_ptr<TelvoraTxn>>)> completion) {
  auto onReply = [check, completion](TxnList txns, std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors errors) {
    // Any error list, even an empty one, means the gateway did not vouch for the list.
    if (errors) {
      check->log("Failed: Errors checking Pending");
      completion(true, {});
      return;
    }
    std::vector<std::shared_ptr<TelvoraTxn>> following = txns.value_or(std::vector<std::shared_ptr<TelvoraTxn>>{});
    for (const auto& txn : following) {
      if (txn && isRefund(*txn) && txn->status == TelvoraTxnStatus::pending && txn->batch &&
          !txn->imported.value_or(false)) {
        check->log("Failed: Found Pending Refunds");
        completion(true, following);
        return;
      }
    }
    completion(false, following);
  };
  if (!forTxn->merchant || !forTxn->merchant->id) {
    telvora_core::completeWithLocalError(kTelvoraMessageMissingMerchantId,
                                         [onReply](TelvoraErrors e) { onReply(std::nullopt, nullptr, e); });
    return;
  }
  telvora_core::TelvoraCredentialScope credentials(check->credentials);
  loadSubsequentTransactions(*forTxn->merchant->id, forTxn, onReply);
}

void TelvoraMaster::doCheckActiveChargebacks(const std::shared_ptr<RefundCheck>& check,
                                             const std::string& /*sessionKey*/,
                                             const std::shared_ptr<TelvoraTxn>& forTxn,
                                             std::function<void(bool)> completion) {
  telvora_core::TelvoraCredentialScope credentials(check->credentials);
  loadChargebacks(forTxn, [check, completion](ChargebackList chargebacks, std::shared_ptr<TelvoraResponseDetails>,
                                              TelvoraErrors errors) {
    // A query that did not complete (a gateway or local error) proves nothing: count it as a chargeback rather
    // than allow the refund. An empty error list is a completed query.
    if (errors && !errors->empty()) {
      check->log("Failed: Errors checking Chargebacks");
      completion(true);
      return;
    }
    if (chargebacks && !chargebacks->empty()) {
      check->log("Failed: Found Active Chargebacks");
      completion(true);
      return;
    }
    completion(false);
  });
}

void TelvoraMaster::finishRefundCheck(const std::shared_ptr<RefundCheck>& check,
                                      const std::vector<std::shared_ptr<TelvoraTxn>>& following) {
  const TelvoraTxn& txn = *check->txn;
  if (txn.type == TelvoraTxnType::saleTransaction || txn.type == TelvoraTxnType::captureTransaction) {
    if (!txn.approved) {
      check->log("Failed: Approved is Empty");
      check->finish(false);
      return;
    }
    const int64_t refunded = doCalcRefundedAmt(following);
    if (*txn.approved > refunded) {
      check->log("Ok: Refunded " + dollarsText(refunded) + " < Approved " + dollarsText(*txn.approved));
      check->finish(true);
    } else {
      check->log("Failed: Refunded " + dollarsText(refunded) + " >= Approved " + dollarsText(*txn.approved));
      check->finish(false);
    }
  } else if (txn.type == TelvoraTxnType::echeckSaleTransaction) {
    if (!txn.approved) {
      check->log("Failed: Approved is Empty");
      check->finish(false);
      return;
    }
    if (!txn.refunded || *txn.refunded < *txn.approved) {
      check->finish(true);
      return;
    }
    check->log("Failed: Refunded " + dollarsText(*txn.refunded) + " >= Approved " + dollarsText(*txn.approved));
    check->finish(false);
  } else {
    check->log("Failed: Not a valid type");
    check->finish(false);
  }
}

void TelvoraMaster::checkTXNRefundEligible(const std::string& sessionKey, std::shared_ptr<TelvoraTxn> originalTxn,
                                           std::function<void(bool)> completion) {
  journal("Starting checkTXNRefundEligible");
  if (sessionKey.empty()) {
    journal("Failed SessionKey is Empty");
    completion(false);
    return;
  }
  if (!originalTxn) originalTxn = std::make_shared<TelvoraTxn>();
  const auto type = originalTxn->type;
  if (type != TelvoraTxnType::saleTransaction && type != TelvoraTxnType::captureTransaction &&
      type != TelvoraTxnType::echeckSaleTransaction) {
    journal("Failed Transaction Type: " + optionalRawText(type));
    completion(false);
    return;
  }
  const auto status = originalTxn->status;
  if (status != TelvoraTxnStatus::captured && status != TelvoraTxnStatus::settled) {
    journal("Failed Transaction Status: " + optionalRawText(status));
    completion(false);
    return;
  }

  // From here on the replies hold the check, and the check holds the facade (when a shared_ptr owns it): the
  // replies never reach back into a facade the application has released.
  auto check = std::make_shared<RefundCheck>(
      RefundCheck{weak_from_this().lock(), telvoraJournal, FacadeText(description()), originalTxn,
                  std::move(completion), telvora_core::credentialsInForce()});
  check->log("Starting: doCheckPendingRefund");
  doCheckPendingRefund(check, sessionKey, originalTxn,
                       [check, sessionKey](bool pending, std::vector<std::shared_ptr<TelvoraTxn>> following) {
                         if (pending) {
                           check->log("Failed: Pending Refunds");
                           check->finish(false);
                           return;
                         }
                         check->log("Starting: doCheckActiveChargebacks");
                         doCheckActiveChargebacks(check, sessionKey, check->txn,
                                                  [check, following](bool found) {
                                                    if (found) {
                                                      check->log("Failed: Active Chargebacks");
                                                      check->finish(false);
                                                      return;
                                                    }
                                                    finishRefundCheck(check, following);
                                                  });
                       });
}
