#include "gateway_client/core/TelvoraRDRTransMgr.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraMoney.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace {
// Origins are given by case name; their integer codes are not accepted as origins.
std::optional<TelvoraTxnOrigin> originNamed(const platform::Value* value) {
  static const std::pair<const char*, TelvoraTxnOrigin> kOrigins[] = {
      {"creditCardTerminal", TelvoraTxnOrigin::creditCardTerminal},
      {"eCommerceSystem", TelvoraTxnOrigin::eCommerceSystem},
      {"mailOrderOrTelephoneOrder", TelvoraTxnOrigin::mailOrderOrTelephoneOrder},
      {"applePay", TelvoraTxnOrigin::applePay},
      {"txn3DSecureAuthorized", TelvoraTxnOrigin::txn3DSecureAuthorized},
      {"txn3DSecure", TelvoraTxnOrigin::txn3DSecure},
      {"recurringTxnOnCard", TelvoraTxnOrigin::recurringTxnOnCard},
      {"vantrel", TelvoraTxnOrigin::vantrel},
  };
  const std::string* name = value != nullptr ? value->stringValue() : nullptr;
  if (name == nullptr) return std::nullopt;
  for (const auto& [text, origin] : kOrigins)
    if (*name == text) return origin;
  return std::nullopt;
}

// Card data keys of the "payment" dictionary.
constexpr const char* kKsnKey = "ksn";
constexpr const char* kTrackKey = "track";
constexpr const char* kEmvKey = "emv";
constexpr const char* kCardDataKeys[] = {kKsnKey, kTrackKey, kEmvKey};

// Card data ("ksn", "emv", "track") the "payment" dictionary carries; a sale whose entry mode takes none of it must
// not go out without it.
bool holdsCardData(const platform::Dictionary& params) {
  const platform::Dictionary* payment = platform::dictionaryFor(params, "payment");
  if (payment == nullptr) return false;
  for (const char* key : kCardDataKeys)
    if (payment->count(key) != 0) return true;
  return false;
}

struct CardData {
  std::optional<std::string> ksn, track, emv;
};

// The card data a card entry mode takes ("3"/"4" the KSN and track, "5"/"6" the KSN and EMV data), or why the sale
// cannot carry it: a card sale posted without the card data it was given would be approved with an empty payment.
// Members that are no card data ("encrypted", anything else) play no part.
std::variant<CardData, std::string> takeCardData(const platform::Dictionary& params, const std::string& entryMode,
                                                 const char* dataKey) {
  const platform::Dictionary* payment = platform::dictionaryFor(params, "payment");
  if (payment == nullptr) return TelvoraMessageNoCardData(entryMode);
  CardData card;
  for (const char* key : kCardDataKeys) {
    const platform::Value* value = platform::lookup(*payment, key);
    if (value == nullptr) continue;
    if (key != std::string_view(kKsnKey) && key != std::string_view(dataKey))
      return TelvoraMessageCardDataNotTaken(key, entryMode);
    const std::string* text = value->stringValue();
    if (text == nullptr) return TelvoraMessageCardDataNotText(key);
    (key == std::string_view(kKsnKey) ? card.ksn : key == std::string_view(kTrackKey) ? card.track : card.emv) = *text;
  }
  if (!card.ksn && !card.track && !card.emv) return TelvoraMessageNoCardData(entryMode);
  return card;
}

// "total" must be a number; "tax" may be left out (no tax) but, when given, must be one too. A flag or a text such
// as "12.34" is no amount: posting it as 0 would make a sale for the wrong amount.
std::optional<double> dollarsOf(const platform::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->isInteger()) return static_cast<double>(*value->integerValue());
  if (value->isDouble()) return *value->doubleValue();
  return std::nullopt;
}

void fail(TelvoraRDRTransMgr& manager, const std::string& message) {
  manager.doCompleteTransactionRequest(false, nullptr, std::vector<std::string>{message});
}
}  // namespace

TelvoraRDRTransMgr& TelvoraRDRTransMgr::sharedInstance() {
  static TelvoraRDRTransMgr* manager = new TelvoraRDRTransMgr();  // lives for the whole process
  return *manager;
}

std::shared_ptr<TelvoraRDRTransMgrDelegate> TelvoraRDRTransMgr::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

void TelvoraRDRTransMgr::setDelegate(std::shared_ptr<TelvoraRDRTransMgrDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

void TelvoraRDRTransMgr::resetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_.reset();
  gatewayDict_.clear();
  sessionKey_.clear();
  hostURL_.clear();
}

void TelvoraRDRTransMgr::doCardRDRTransaction(const platform::Dictionary& withGatewayDict,
                                              const std::string& withSessionKey, const std::string& withURL) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gatewayDict_ = withGatewayDict;
    sessionKey_ = withSessionKey;
    hostURL_ = withURL;
  }
  // The sale is formed later on the main thread; it carries the credentials of this call, taken here.
  platform::mainQueue().async([this, dict = withGatewayDict, key = withSessionKey, url = withURL,
                               credentials = telvora_core::credentialsWithSessionKey(withSessionKey)]() {
    telvora_core::TelvoraCredentialScope scope(credentials);
    doFGTransaction(dict, key, url);
  });
}

void TelvoraRDRTransMgr::doFGTransaction(const platform::Dictionary& gatewayDict, const std::string& sessionKey,
                                         const std::string& hostURL) {
  runTransaction(gatewayDict, sessionKey, hostURL);
}

void TelvoraRDRTransMgr::runTransaction(const platform::Dictionary& params, const std::string& sessionKey,
                                        const std::string& hostURL) {
  platform::Dictionary converted = params;
  for (const char* key : {"total", "tax"}) {
    const platform::Value* value = platform::lookup(params, key);
    const bool isTotal = key == std::string_view("total");
    const std::optional<double> dollars = value == nullptr && !isTotal ? std::optional<double>(0.0) : dollarsOf(value);
    if (!dollars) {
      fail(*this, isTotal ? kTelvoraMessageInvalidTotal : kTelvoraMessageInvalidTax);
      return;
    }
    auto cents = telvora_core::dollarsToCents(*dollars);
    if (!cents) {
      fail(*this, kTelvoraMessageInvalidAmount);
      return;
    }
    converted[key] = *cents;
  }
  postToServer(hostURL, sessionKey, converted, "POST");
}

void TelvoraRDRTransMgr::postToServer(const std::string& /*url*/, const std::string& sessionHeader,
                                      const platform::Dictionary& transactionData,
                                      const std::string& /*requestMethod*/) {
  // Refuse what the gateway could only reject, before anything is sent or stored.
  auto merchant = platform::stringFor(transactionData, "merchant");
  if (!merchant) return fail(*this, kTelvoraMessageInvalidMerchant);
  auto entryMode = platform::stringFor(transactionData, "posentrymode");
  if (!entryMode) return fail(*this, kTelvoraMessageInvalidEntryMode);
  const platform::Value* type = platform::lookup(transactionData, "type");
  if (type != nullptr && !type->isInteger()) return fail(*this, kTelvoraMessageInvalidPaymentType);

  const bool swiped = *entryMode == "3" || *entryMode == "4";
  const bool chip = *entryMode == "5" || *entryMode == "6";
  // A reader's raw entry mode (EMV tag 9F39, "05") selects no card data: posting it would approve an empty payment.
  if (!swiped && !chip && holdsCardData(transactionData))
    return fail(*this, TelvoraMessageCardDataWithEntryMode(*entryMode));
  CardData card;
  if (swiped || chip) {
    auto taken = takeCardData(transactionData, *entryMode, swiped ? kTrackKey : kEmvKey);
    if (const std::string* refusal = std::get_if<std::string>(&taken)) return fail(*this, *refusal);
    card = std::get<CardData>(taken);
  }

  TelvoraSetSessionKey(sessionHeader);
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(sessionHeader));
  auto txn = std::make_shared<TelvoraTxn>();
  txn->merchant = std::make_shared<TelvoraMerchant>(*merchant);

  auto payment = std::make_shared<TelvoraPayment>();
  if (type != nullptr) payment->method = TelvoraEnumFromRawValue<TelvoraPaymentMethod>(*type->integerValue());

  platform::Console::log("\n\nposEntryMode: " + *entryMode + " \n");
  if (swiped || chip) {
    payment->ksn = card.ksn;
    payment->track = card.track;
    payment->emv = card.emv;
    payment->encrypted = "dukpt";
  }

  txn->entryMode = *entryMode;
  txn->payment = payment;
  txn->currency = "USD";
  txn->type = TelvoraTxnType::saleTransaction;
  txn->origin = originNamed(platform::lookup(transactionData, "origin"));
  txn->total = platform::integerFor(transactionData, "total");
  txn->tax = platform::integerFor(transactionData, "tax");
  txn->allowPartial = false;
  txn->inactive = false;
  txn->frozen = false;
  txn->signature = true;

  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  request.create(txn, [this](auto txns, auto /*details*/, auto errors) {
    const bool success = txns && !txns->empty() && txns->front()->id && (!errors || errors->empty());
    if (success) {
      const auto& first = txns->front();
      // Values come from the reply, which has no size limit; their console lines have one.
      auto text = [](const std::optional<std::string>& s) {
        return telvora_core::boundedConsoleText(s.value_or("nil"));
      };
      platform::Console::log("\n\nTransaction Success Trans ID: " + text(first->id));
      platform::Console::log("\n\nTransaction Success Trans Last Name: " + text(first->last));
      platform::Console::log("\n\nTransaction Success Trans Merchant: " +
                             (first->merchant ? text(first->merchant->id) : std::string("nil")));
      platform::Console::log("\n\nTransaction Success Trans EMV ResponseCode: " + text(first->emvResponseCode));
      platform::Console::log("\n\nTransaction Success Trans EMV ResponseAuth: " + text(first->emvAuthCode));
      platform::Console::log("\n\nTransaction Success Trans Status: " +
                             (first->status ? std::to_string(TelvoraEnumRawValue(*first->status)) : "nil"));
      doCompleteTransactionRequest(true, first, std::nullopt);
      return;
    }
    std::vector<std::string> messages;
    if (errors) {
      for (const auto& error : *errors)
        if (error.message) messages.push_back(*error.message);
      platform::Console::log("\n\n Failure >>>>>");
      std::string list;
      for (const auto& m : messages) list += (list.empty() ? "" : ", ") + m;
      platform::Console::log(telvora_core::boundedConsoleText("[" + list + "]"));
      platform::Console::log("\n\n ******* >>>>>");
    }
    auto record = txns && !txns->empty() ? txns->front() : std::make_shared<TelvoraTxn>();
    doCompleteTransactionRequest(false, record, messages);
  });
}
