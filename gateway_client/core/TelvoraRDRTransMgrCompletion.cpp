// The end of a card-reader sale: the returned transaction flattened into the application's result record.
#include <string>

#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraSubscription.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"

namespace {
using Text = std::optional<std::string>;

// An unset flag stays unset, so the application can tell a value the transaction did not hold from
// an explicit "false".
Text flagText(const std::optional<bool>& flag) {
  if (!flag) return std::nullopt;
  return *flag ? "true" : "false";
}
// The digits pass through unscaled: a total of 1234 reads "1234", not "12.34".
Text integerText(const std::optional<int64_t>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}
Text dateText(const std::optional<platform::dates::Date>& date) {
  if (!date) return std::nullopt;
  return TelvoraDateFormatters::uploadText(*date);
}
// Enumerations read as their raw values, the codes the gateway itself uses.
template <typename E>
Text enumText(const std::optional<E>& value) {
  if (!value) return std::nullopt;
  return std::to_string(TelvoraEnumRawValue(*value));
}
// A linked record reads as its identifier.
template <typename R>
Text recordText(const TelvoraRef<R>& record) {
  // The link may be null, so it is tested before its id is read.
  if (!record) return std::nullopt;
  return record->id;
}

// Takes a reference, so the caller must rule out a null transaction first. Text members are copied
// as they are, unset ones included; other kinds go through the helpers above.
std::shared_ptr<TelvoraTransResponse> flatten(const TelvoraTxn& txn) {
  auto r = std::make_shared<TelvoraTransResponse>();
  r->address1 = txn.address1;
  r->address2 = txn.address2;
  r->authCode = txn.authCode;
  r->authorization = txn.authorization;
  r->checkStage = txn.checkStage;
  r->city = txn.city;
  r->clientIp = txn.clientIp;
  r->company = txn.company;
  r->country = txn.country;
  r->currency = txn.currency;
  r->descriptor = txn.descriptor;
  r->email = txn.email;
  r->entryMode = txn.entryMode;
  r->expiration = txn.expiration;
  r->ipCreated = txn.ipCreated;
  r->ipModified = txn.ipModified;
  r->middle = txn.middle;
  r->order = txn.order;
  r->phone = txn.phone;
  r->settledCurrency = txn.settledCurrency;
  r->state = txn.state;
  r->terminal = txn.terminal;
  r->terminalCapability = txn.terminalCapability;
  r->token = txn.token;
  r->zip = txn.zip;
  r->emvResponseCode = txn.emvResponseCode;
  r->emvAuthCode = txn.emvAuthCode;
  r->emvIssuerScript1 = txn.emvIssuerScript1;
  r->emvIssuerScript2 = txn.emvIssuerScript2;
  r->idString = txn.id;
  r->firstName = txn.first;
  r->lastName = txn.last;
  r->transDescription = txn.description;
  r->approved = txn.approved;
  // Unlike the flags below, an unset allowPartial reads "false", so this member always holds a
  // text.
  r->allowPartial = txn.allowPartial.value_or(false) ? "true" : "false";
  r->cvv = flagText(txn.cvv);
  r->emv = flagText(txn.emv);
  r->frozen = flagText(txn.frozen);
  r->inactive = flagText(txn.inactive);
  r->signature = flagText(txn.signature);
  r->swiped = flagText(txn.swiped);
  r->unattended = flagText(txn.unattended);
  // authDate is an integer here and comes out as plain digits, whereas captured, created and
  // modified go through the date formatter.
  r->authDate = integerText(txn.authDate);
  r->cashback = integerText(txn.cashback);
  r->misused = integerText(txn.misused);
  r->refunded = integerText(txn.refunded);
  r->settled = integerText(txn.settled);
  r->settledTotal = integerText(txn.settledTotal);
  r->total = integerText(txn.total);
  r->captured = dateText(txn.captured);
  r->created = dateText(txn.created);
  r->modified = dateText(txn.modified);
  // This is the numeric code as text. A sale's "origin" key is matched by case name only, so
  // handing this text back in a gateway dictionary would select no origin.
  r->origin = enumText(txn.origin);
  r->status = enumText(txn.status);
  r->type = enumText(txn.type);
  r->reserverd = enumText(txn.reserved);
  r->batch = recordText(txn.batch);
  r->fortxn = recordText(txn.fortxn);
  r->fromtxn = recordText(txn.fromtxn);
  r->merchant = recordText(txn.merchant);
  r->modifier = recordText(txn.modifier);
  r->subscription = recordText(txn.subscription);

  // Attached even when the transaction has no payment, so a flattened record has a payments object
  // whose members may all be unset.
  auto payments = std::make_shared<TelvoraPaymentObject>();
  if (txn.payment) {
    // Only method, number and routing are carried over; bin, payment, cvv, track, ksn and
    // encrypted stay unset in the result.
    payments->method = enumText(txn.payment->method);
    payments->number = txn.payment->number;
    payments->routing = txn.payment->routing;
  }
  r->payments = payments;
  return r;
}

// Values come from the reply, which has no size limit; their console lines have one.
std::string shown(const Text& text) { return telvora_core::boundedConsoleText(text.value_or("nil")); }
}  // namespace

// Both endings of a sale meet here: input refused before sending arrives with a null txnData and
// one message, an answered or failed request with a transaction. transSuccess alone picks the
// callback, whatever the other two arguments hold.
void TelvoraRDRTransMgr::doCompleteTransactionRequest(bool transSuccess, std::shared_ptr<TelvoraTxn> txnData,
                                                      std::optional<std::vector<std::string>> errors) {
  // Stands in when txnData is null, so the delegate receives a record object in that case too.
  auto response = std::make_shared<TelvoraTransResponse>();
  if (txnData) {
    response = flatten(*txnData);
    platform::Console::log("\n\ntxnData - EMVResponseCode: " + shown(txnData->emvResponseCode));
    platform::Console::log("\ntxnData - EMVAuthCode: " + shown(txnData->emvAuthCode));
    platform::Console::log("\ntxnData - EMVIssuerS1: " + shown(txnData->emvIssuerScript1));
    platform::Console::log("\ntxnData - EMVIssuerS2: " + shown(txnData->emvIssuerScript2));
    platform::Console::log("\n\nTransResponse - EMVResponseCode: " + shown(response->emvResponseCode));
    platform::Console::log("\nTransResponse - EMVAuthCode: " + shown(response->emvAuthCode));
    platform::Console::log("\nTransResponse - EMVIssuerS1: " + shown(response->emvIssuerScript1));
    platform::Console::log("\nTransResponse - EMVIssuerS2: " + shown(response->emvIssuerScript2) + "\n\n");
  }
  // delegate() returns its own shared_ptr copy and releases the mutex, so the callback may call
  // setDelegate or start another sale without deadlock, and the receiver outlives the call. It is
  // read at the end of the sale: a delegate replaced meanwhile gets no report, and with none set
  // the outcome is dropped.
  auto receiver = delegate();
  if (!receiver) return;
  if (transSuccess) {
    receiver->didCompleteRDRTransaction(response, CoreStatus::transactionSuccessful);
  } else {
    // An absent error list becomes an empty one; on success the errors are not passed on at all.
    receiver->didFailRDRTransaction(response, errors.value_or(std::vector<std::string>{}),
                                    CoreStatus::transactionFailed);
  }
}
