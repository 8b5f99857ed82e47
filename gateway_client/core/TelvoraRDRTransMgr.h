#pragma once
// Turns the output of a card read into a sale on the gateway: the manager converts the amounts to cents, builds the
// transaction with its payment, posts it to "/txns" and reports the outcome to its delegate, on the main thread.
// A sale that fails, a declined card and a lost network alike, reaches didFailRDRTransaction with
// CoreStatus::transactionFailed; the error texts tell them apart: the gateway's own messages or "Request returned
// HTTP Status Code 402" (its answer's status) when it answered, the transport's sentence (platform::http::Error::
// describe, such as "The network connection was lost.") when no answer came (TelvoraRDRTransMgrDelegate.h).
//
// The application builds the sale from the gateway dictionary the card-reader manager gave it
// (VarneloMasterDelegate's requestForHostEMVProcess for a chip or tap read, didReceiveSwipeSuccess for a swipe):
// it keeps "total", "tax" and "payment", adds its "merchant", and sets "posentrymode" to the gateway's code mapped
// from the reader's "posEntryMode" with the table in TelvoraReaderEntryMode.h (HALVEK "05" -> "5"; a Corvane
// reader's byte <05> is first turned into the text "05"). Handed over unmapped, every card sale is refused: the
// reader's code is not the gateway's, and a Corvane entry mode is no text at all.
//
// Gateway dictionary keys read: "total" (dollars, integer or double, required), "tax" (dollars, integer or double;
// none is 0), "merchant" (text, required), "type" (payment-method code, integer), "posentrymode" (text, required),
// "payment" (the card data), "origin" (the origin's case name, e.g. "creditCardTerminal"; a bare integer code is not
// an origin and is ignored). Amounts become cents rounded to the nearest cent.
//
// Card data by "posentrymode": "3"/"4" take "ksn" and "track", "5"/"6" take "ksn" and "emv", each as text, from
// the "payment" dictionary (its other members, such as "encrypted", play no part); every other code takes none.
// A card sale is never posted without the card data it was given: it is refused, through didFailRDRTransaction and
// with nothing sent, when under "3" to "6" "payment" is missing or no dictionary, holds neither "ksn" nor the
// mode's data, holds card data that is not text, or holds the other mode's data (a track under "5", EMV data under
// "4"); and under any other code when "payment" holds "ksn", "emv" or "track". A "total" that is missing or no
// number (text such as "12.34", a flag) and a "tax" that is given but no number are refused the same way.
#include "gateway_client/TelvoraExport.h"
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/core/TelvoraObject.h"
#include "gateway_client/core/TelvoraRDRTransMgrDelegate.h"
#include "gateway_client/core/TelvoraReaderEntryMode.h"
#include "platform/Value.h"

class TelvoraTxn;

class TELVORA_EXPORT TelvoraRDRTransMgr : public TelvoraObject {
 public:
  static TelvoraRDRTransMgr& sharedInstance();

  std::shared_ptr<TelvoraRDRTransMgrDelegate> delegate() const;
  void setDelegate(std::shared_ptr<TelvoraRDRTransMgrDelegate> delegate);

  // Returns at once; the sale is built and posted on the main thread. Each call carries its own copy of the
  // dictionary and key, so two calls in quick succession post two different sales.
  void doCardRDRTransaction(const platform::Dictionary& withGatewayDict, const std::string& withSessionKey,
                            const std::string& withURL);

  // The main-thread step of one call.
  void doFGTransaction(const platform::Dictionary& gatewayDict, const std::string& sessionKey,
                       const std::string& hostURL);
  // Converts "total" and "tax" to cents, then posts. Input that cannot be posted fails through the delegate.
  void runTransaction(const platform::Dictionary& params, const std::string& sessionKey, const std::string& hostURL);
  // Posts the sale to the configured gateway host (url and requestMethod are not used: it is always a create).
  void postToServer(const std::string& url, const std::string& sessionHeader,
                    const platform::Dictionary& transactionData, const std::string& requestMethod);
  // Fills the result record from the returned transaction and calls the delegate.
  void doCompleteTransactionRequest(bool transSuccess, std::shared_ptr<TelvoraTxn> txnData,
                                    std::optional<std::vector<std::string>> errors);

  // Tests: back to no delegate and no stored call.
  void resetForTesting();

 private:
  TelvoraRDRTransMgr() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<TelvoraRDRTransMgrDelegate> delegate_;
  // The values of the last call, kept for inspection; each call's main-thread step uses its own copy.
  platform::Dictionary gatewayDict_;
  std::string sessionKey_;
  std::string hostURL_;
};

// Local failure messages of a sale that cannot be posted.
inline constexpr const char* kTelvoraMessageInvalidMerchant = "Gateway dictionary has no merchant text";
inline constexpr const char* kTelvoraMessageInvalidEntryMode = "Gateway dictionary has no posentrymode text";
inline constexpr const char* kTelvoraMessageInvalidPaymentType = "Gateway dictionary has a type that is not an integer";
inline constexpr const char* kTelvoraMessageInvalidTotal = "Gateway dictionary has no total number";
inline constexpr const char* kTelvoraMessageInvalidTax = "Gateway dictionary has a tax that is not a number";
// A card entry mode ("3" to "6") whose "payment" dictionary gives no card data it takes.
inline std::string TelvoraMessageNoCardData(const std::string& entryMode) {
  return "Gateway dictionary has no card data for posentrymode \"" + entryMode + "\"";
}
// Card data of the other kind of read: a track under "5" or "6", EMV data under "3" or "4".
inline std::string TelvoraMessageCardDataNotTaken(const std::string& key, const std::string& entryMode) {
  return "Gateway dictionary has payment \"" + key + "\" but posentrymode \"" + entryMode + "\" does not take it";
}
inline std::string TelvoraMessageCardDataNotText(const std::string& key) {
  return "Gateway dictionary has payment \"" + key + "\" that is not text";
}
// Card data ("ksn", "emv", "track") under an entry mode that takes none, such as a reader's raw "05".
inline std::string TelvoraMessageCardDataWithEntryMode(const std::string& entryMode) {
  return "Gateway dictionary has card data but posentrymode \"" + entryMode +
         "\" takes none: card data is sent only with posentrymode 3, 4, 5 or 6";
}
