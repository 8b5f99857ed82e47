#pragma once
// The application's everyday gateway work without building requests: log-in and session checks, the merchant of a
// session, keyed sales, signatures, transaction lists, refunds, chargebacks and the refund-eligibility check.
//
// Each operation returns at once. Arguments it refuses are answered at once, on the caller's thread; everything
// else is answered exactly once on the main queue, including requests that could not be sent (their local error
// reads as a failure) and queries about a transaction or merchant without an id. A refund check keeps a facade
// that a std::shared_ptr owns alive until its last completion, and touches no facade that is gone.
#include "gateway_client/TelvoraExport.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/core/TelvoraCCType.h"
#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraJournal.h"
#include "gateway_client/core/TelvoraObject.h"
#include "gateway_client/core/TelvoraResponseDetails.h"

class TelvoraTxn;
class TelvoraChargeback;

class TELVORA_EXPORT TelvoraMaster : public TelvoraObject, public std::enable_shared_from_this<TelvoraMaster> {
 public:
  using Messages = std::optional<std::vector<std::string>>;
  using TxnList = std::optional<std::vector<std::shared_ptr<TelvoraTxn>>>;
  using ChargebackList = std::optional<std::vector<std::shared_ptr<TelvoraChargeback>>>;
  using TxnListCompletion = std::function<void(TxnList, std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors)>;
  using ChargebackListCompletion =
      std::function<void(ChargebackList, std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors)>;

  static TelvoraMaster& sharedInstance();
  TelvoraMaster();

  // --- log-in, sessions, merchant ---
  // POST /sessions with USERNAME and PASSWORD; (true, key) when the gateway returns a session with a key.
  // (false, nullopt) for wrong credentials and for a lost network alike: an application that must tell them apart
  // (to ask for the password again or to retry) logs in with TelvoraSession::sessionFromLogin, whose errors hold
  // the gateway's refusal or the transport's sentence ("The network connection was lost.").
  //
  // The log-in, and each operation below that stores the session key it is handed, send their request with that
  // key (the log-in with the empty key) whatever other threads store meanwhile; the others send the keys the
  // settings hold when they are called (the refund check's second query too).
  void validateLoginCredentials(const std::string& userName, const std::string& password,
                                std::function<void(bool success, std::optional<std::string> sessionKey)> completion);
  // Sessions searched by key: true when the gateway knows one. False also when no answer came: a lost network
  // reads as an unknown key here (search the sessions with TelvoraRequest<TelvoraSession> to see the error).
  void verifySessionKey(const std::string& sessionKey, std::function<void(bool valid)> completion);
  // The first active merchant of the session, with its dba (or its entity's name).
  void getMerchantId(const std::string& sessionKey,
                     std::function<void(bool success, std::optional<std::string> merchantId,
                                        std::optional<std::string> merchantName)>
                         completion);

  // --- sales, signatures, refunds, chargebacks ---
  // A keyed card sale. Amounts are dollars; they become cents rounded to the nearest cent.
  void processTransaction(const std::string& merchantID, std::optional<std::string> sessionKey,
                          std::optional<double> amount, std::optional<double> taxPercent,
                          std::optional<int64_t> tipPercent, std::optional<double> tipAmt,
                          std::optional<double> calcTotAmt, std::optional<std::string> ccName,
                          std::optional<std::string> ccNumber, std::optional<TelvoraCCType> ccCardType,
                          std::optional<std::string> ccCVV, std::optional<std::string> ccExp,
                          std::optional<std::string> zip,
                          std::function<void(bool success, std::optional<std::string> transactionId,
                                             std::optional<std::string> authorization, Messages messages)>
                              completion);
  void addSignatureToTransaction(std::optional<std::string> transactionID,
                                 std::optional<std::string> signatureBase64Enc, std::optional<std::string> sessionKey,
                                 std::function<void(bool success, Messages messages)> completion);
  void retrieveTransactionsFor(const std::string& merchantID, int64_t onPage, int64_t recordsPerPage,
                               TxnListCompletion completion);
  void processRefund(const std::string& merchantID, std::optional<std::string> sessionKey,
                     std::optional<double> refundAmount, std::shared_ptr<TelvoraTxn> originalTransaction,
                     std::function<void(bool success, std::shared_ptr<TelvoraTxn> refund, Messages messages)>
                         completion);
  void retrieveSubsequentTransactionsFor(const std::string& merchantID, std::optional<std::string> sessionKey,
                                         std::shared_ptr<TelvoraTxn> originalTransaction,
                                         TxnListCompletion completion);
  void retrieveChargebacksFor(std::shared_ptr<TelvoraTxn> originalTransaction,
                              ChargebackListCompletion completion);

  // --- refund eligibility ---
  // True when the transaction is a captured or settled sale (or capture, or e-check sale) with no pending refund
  // in a batch, no active chargeback, and less refunded than approved. A query that cannot be completed makes
  // the transaction not eligible; a chargeback query that completes with an empty error list found none. Every
  // decision is written to the journal.
  void checkTXNRefundEligible(const std::string& sessionKey, std::shared_ptr<TelvoraTxn> originalTxn,
                              std::function<void(bool eligible)> completion);

  // The journal the eligibility check writes to.
  TelvoraJournal& telvoraJournal;

 private:
  // What one refund check holds from its first query to its last completion.
  struct RefundCheck;
  static void doCheckPendingRefund(
      const std::shared_ptr<RefundCheck>& check, const std::string& sessionKey,
      const std::shared_ptr<TelvoraTxn>& forTxn,
      std::function<void(bool pending, std::vector<std::shared_ptr<TelvoraTxn>> following)> completion);
  static void doCheckActiveChargebacks(const std::shared_ptr<RefundCheck>& check, const std::string& sessionKey,
                                       const std::shared_ptr<TelvoraTxn>& forTxn,
                                       std::function<void(bool found)> completion);
  static void finishRefundCheck(const std::shared_ptr<RefundCheck>& check,
                                const std::vector<std::shared_ptr<TelvoraTxn>>& following);
  // Sum of the pending refunds among the following transactions, in cents.
  static int64_t doCalcRefundedAmt(const std::vector<std::shared_ptr<TelvoraTxn>>& following);
  // The two queries without a facade object, so that a refund check can run them after its facade is gone.
  static void loadSubsequentTransactions(const std::string& merchantID,
                                         const std::shared_ptr<TelvoraTxn>& originalTransaction,
                                         TxnListCompletion completion);
  static void loadChargebacks(const std::shared_ptr<TelvoraTxn>& originalTransaction,
                              ChargebackListCompletion completion);
  void journal(const std::string& message) { telvoraJournal.logToConsole(this, message); }
};

// The fixed search values of the chargeback query.
inline constexpr const char* kTelvoraChargebackCycles =
    "first,arbitration,reversal,representment,preArbitration,arbitrationLost,arbitrationSplit,arbitrationWon,"
    "issuerAcceptPreArbitration,issuerDeclinedPreArbitration,responseToIssuerPreArbitration";
inline constexpr const char* kTelvoraChargebackStatuses = "open,closed,lost";
