// The refund-eligibility check: the transaction's own type and status, then the gateway's following transactions
// (pending refunds) and chargebacks, then the amount already refunded against the amount approved. Amounts are
// compared in integer cents; the journal shows them in dollars.
#include <charconv>
#include <limits>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"

namespace {
// The shortest text that reads back as the same double, always with a fraction or an exponent ("4.0", "12.5").
std::string dollarsText(int64_t cents) {
  const double dollars = static_cast<double>(cents) / 100.0;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, dollars);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

template <typename E>
std::string optionalRawText(const std::optional<E>& value) {
  return value ? "Optional(" + std::to_string(TelvoraEnumRawValue(*value)) + ")" : std::string("nil");
}

bool isRefund(const TelvoraTxn& txn) {
  return txn.type == TelvoraTxnType::refundTransaction || txn.type == TelvoraTxnType::eCheckRefundTransaction;
}
}  // namespace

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
    const std::string& sessionKey, const std::shared_ptr<TelvoraTxn>& forTxn,
    std::function<void(bool, std::vector<std::shared_ptr<TelvoraTxn>>)> completion) {
  auto onReply = [this, completion](TxnList txns, std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors errors) {
    if (errors) {
      journal("Failed: Errors checking Pending");
      completion(true, {});
      return;
    }
    std::vector<std::shared_ptr<TelvoraTxn>> following = txns.value_or(std::vector<std::shared_ptr<TelvoraTxn>>{});
    for (const auto& txn : following) {
      if (txn && isRefund(*txn) && txn->status == TelvoraTxnStatus::pending && txn->batch &&
          !txn->imported.value_or(false)) {
        journal("Failed: Found Pending Refunds");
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
  retrieveSubsequentTransactionsFor(*forTxn->merchant->id, sessionKey, forTxn, onReply);
}

void TelvoraMaster::doCheckActiveChargebacks(const std::string& /*sessionKey*/,
                                             const std::shared_ptr<TelvoraTxn>& forTxn,
                                             std::function<void(bool)> completion) {
  retrieveChargebacksFor(forTxn, [this, completion](ChargebackList chargebacks,
                                                    std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors errors) {
    // A query that did not complete proves nothing: count it as a chargeback rather than allow the refund.
    if (errors) {
      journal("Failed: Errors checking Chargebacks");
      completion(true);
      return;
    }
    if (chargebacks && !chargebacks->empty()) {
      journal("Failed: Found Active Chargebacks");
      completion(true);
      return;
    }
    completion(false);
  });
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

  journal("Starting: doCheckPendingRefund");
  doCheckPendingRefund(sessionKey, originalTxn, [this, sessionKey, originalTxn, completion](
                                                    bool pending, std::vector<std::shared_ptr<TelvoraTxn>> following) {
    if (pending) {
      journal("Failed: Pending Refunds");
      completion(false);
      return;
    }
    journal("Starting: doCheckActiveChargebacks");
    doCheckActiveChargebacks(sessionKey, originalTxn, [this, originalTxn, following, completion](bool found) {
      if (found) {
        journal("Failed: Active Chargebacks");
        completion(false);
        return;
      }
      const auto& txn = *originalTxn;
      if (txn.type == TelvoraTxnType::saleTransaction || txn.type == TelvoraTxnType::captureTransaction) {
        if (!txn.approved) {
          journal("Failed: Approved is Empty");
          completion(false);
          return;
        }
        const int64_t refunded = doCalcRefundedAmt(following);
        if (*txn.approved > refunded) {
          journal("Ok: Refunded " + dollarsText(refunded) + " < Approved " + dollarsText(*txn.approved));
          completion(true);
        } else {
          journal("Failed: Refunded " + dollarsText(refunded) + " >= Approved " + dollarsText(*txn.approved));
          completion(false);
        }
      } else if (txn.type == TelvoraTxnType::echeckSaleTransaction) {
        if (!txn.approved) {
          journal("Failed: Approved is Empty");
          completion(false);
          return;
        }
        if (!txn.refunded || *txn.refunded < *txn.approved) {
          completion(true);
          return;
        }
        journal("Failed: Refunded " + dollarsText(*txn.refunded) + " >= Approved " + dollarsText(*txn.approved));
        completion(false);
      } else {
        journal("Failed: Not a valid type");
        completion(false);
      }
    });
  });
}
