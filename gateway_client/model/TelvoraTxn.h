/*
 * Declares the transaction record, the integer enumerations it uses and the traits that give their
 * names and cases. Data members are optionals or references, so a record can be partly filled, and
 * an absent or null key leaves its member unset. The JSON key and the read and write rules of a
 * member are set by the field table in TelvoraTxn.cpp, so a new member has no effect on JSON until
 * it has an entry there. TelvoraTxnData only forward-declares the transaction it refers to, since
 * its header is included here and the reverse include would form a cycle.
 */
#pragma once
// The gateway's transaction: a sale, authorisation, capture, reversal, refund or e-check operation.
// Amounts are integers in hundredths of the currency unit.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraRef.h"
#include "gateway_client/core/TelvoraResource.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraSubscription.h"
#include "gateway_client/model/TelvoraTxnData.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

// The numbers are the JSON values, so renumbering a case changes what is sent and read. There is
// no case for 6, and type is read strictly, so a reply with 6 fails as corrupted data.
enum class TelvoraTxnType : int {
  saleTransaction = 1,
  authTransaction = 2,
  captureTransaction = 3,
  reverseAuthorization = 4,
  refundTransaction = 5,
  echeckSaleTransaction = 7,
  eCheckRefundTransaction = 8,
  echeckPreSaleTransaction = 9,
  echeckPreRefundTransaction = 10,
  echeckRedepositTransaction = 11,
  echeckAccountVerificationTransaction = 12,
};

template <>
struct TelvoraEnumTraits<TelvoraTxnType> {
  // Goes into the error for an unknown value, as in "Cannot initialize TelvoraTxnType from invalid
  // Int value 6".
  static constexpr std::string_view name = "TelvoraTxnType";
  // The array takes its size from this list and the compiler does not notice an enumerator left
  // out, so a new one must be added here by hand.
  static constexpr std::array cases{TelvoraTxnType::saleTransaction,
                                    TelvoraTxnType::authTransaction,
                                    TelvoraTxnType::captureTransaction,
                                    TelvoraTxnType::reverseAuthorization,
                                    TelvoraTxnType::refundTransaction,
                                    TelvoraTxnType::echeckSaleTransaction,
                                    TelvoraTxnType::eCheckRefundTransaction,
                                    TelvoraTxnType::echeckPreSaleTransaction,
                                    TelvoraTxnType::echeckPreRefundTransaction,
                                    TelvoraTxnType::echeckRedepositTransaction,
                                    TelvoraTxnType::echeckAccountVerificationTransaction};
};

// Read strictly, like the type: the number 4 gives applePay, but the text "4" fails as a type
// mismatch and the number 9 as corrupted data.
enum class TelvoraTxnOrigin : int {
  creditCardTerminal = 1,
  eCommerceSystem = 2,
  mailOrderOrTelephoneOrder = 3,
  applePay = 4,
  txn3DSecureAuthorized = 5,
  txn3DSecure = 6,
  recurringTxnOnCard = 7,
  vantrel = 8,
};

template <>
struct TelvoraEnumTraits<TelvoraTxnOrigin> {
  static constexpr std::string_view name = "TelvoraTxnOrigin";
  static constexpr std::array cases{TelvoraTxnOrigin::creditCardTerminal,        TelvoraTxnOrigin::eCommerceSystem,
                                    TelvoraTxnOrigin::mailOrderOrTelephoneOrder, TelvoraTxnOrigin::applePay,
                                    TelvoraTxnOrigin::txn3DSecureAuthorized,     TelvoraTxnOrigin::txn3DSecure,
                                    TelvoraTxnOrigin::recurringTxnOnCard,        TelvoraTxnOrigin::vantrel};
};

// Read leniently: 3 and the text "3" both give captured, while text such as "abc" leaves the
// status empty. The number 9 still fails, as a type mismatch. pending is 0, so an unset status
// must be told apart by whether the optional holds a value.
enum class TelvoraTxnStatus : int {
  pending = 0,
  approved = 1,
  failed = 2,
  captured = 3,
  settled = 4,
  returned = 5,
};

template <>
struct TelvoraEnumTraits<TelvoraTxnStatus> {
  static constexpr std::string_view name = "TelvoraTxnStatus";
  static constexpr std::array cases{TelvoraTxnStatus::pending,  TelvoraTxnStatus::approved, TelvoraTxnStatus::failed,
                                    TelvoraTxnStatus::captured, TelvoraTxnStatus::settled,  TelvoraTxnStatus::returned};
};

// Read leniently, like the status. notReserved is written as 0, while an unset optional leaves the
// key out.
enum class TelvoraTxnReserved : int {
  notReserved = 0,
  blockCapture = 1,
  manualOverride = 2,
  moveIntoReserve = 3,
};

template <>
struct TelvoraEnumTraits<TelvoraTxnReserved> {
  static constexpr std::string_view name = "TelvoraTxnReserved";
  static constexpr std::array cases{TelvoraTxnReserved::notReserved, TelvoraTxnReserved::blockCapture,
                                    TelvoraTxnReserved::manualOverride, TelvoraTxnReserved::moveIntoReserve};
};

class TELVORA_EXPORT TelvoraTxn : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraTxn;
  static constexpr std::string_view kMethodPath = "/txns";

  TelvoraRef<TelvoraMerchant> merchant;
  // Written whole only when it has no id. With an id, just the id is sent, so changes to the
  // payment's other members are not.
  TelvoraRef<TelvoraPayment> payment;
  // The class refers to itself here while it is still incomplete, which works through TelvoraRef
  // but would not compile with a plain TelvoraTxn member.
  TelvoraRef<TelvoraTxn> fortxn;
  TelvoraRef<TelvoraTxn> fromtxn;
  TelvoraRef<TelvoraBatch> batch;
  // A subscription object that does not decode, for example one without its required plan, leaves
  // this empty.
  TelvoraRef<TelvoraSubscription> subscription;
  // Data decoded from an object has no id, because its constructor skips the base keys, so it is
  // written back whole; data given as text is written back as that id. An object without its
  // required txn leaves this empty.
  TelvoraRef<TelvoraTxnData> txnData;
  std::optional<std::string> ipCreated;
  std::optional<std::string> ipModified;
  std::optional<std::string> token;
  std::optional<std::string> currency;
  std::optional<std::string> authCode;
  std::optional<std::string> settledCurrency;
  std::optional<std::string> order;
  std::optional<std::string> description;
  // Left out of the JSON when unset, unlike the other text members, which are then written as
  // null.
  std::optional<std::string> descriptor;
  std::optional<std::string> terminal;
  std::optional<std::string> authorization;
  std::optional<std::string> clientIp;
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::string> last;
  std::optional<std::string> company;
  std::optional<std::string> email;
  std::optional<std::string> address1;
  std::optional<std::string> address2;
  std::optional<std::string> country;
  std::optional<std::string> zip;
  std::optional<std::string> state;
  std::optional<std::string> city;
  std::optional<std::string> phone;
  std::optional<std::string> checkStage;
  std::optional<std::string> expiration;
  std::optional<std::string> emvResponseCode;
  std::optional<std::string> emvAuthCode;
  std::optional<std::string> emvIssuerScript1;
  std::optional<std::string> emvIssuerScript2;
  std::optional<std::string> platform;
  std::optional<std::string> mid;
  // Read from a number or from decimal text, so 1 and "1" both give 1; written as a number.
  std::optional<int64_t> approved;
  // An integer number is kept as its decimal text: 5 becomes "5" and is written back as text.
  // entryMode works the same way.
  std::optional<std::string> terminalCapability;
  std::optional<std::string> entryMode;
  std::optional<int64_t> authDate;
  std::optional<int64_t> settled;
  std::optional<int64_t> settledTotal;
  std::optional<int64_t> tax;
  std::optional<int64_t> total;
  std::optional<int64_t> cashback;
  std::optional<int64_t> refunded;
  std::optional<int64_t> misused;
  std::optional<TelvoraTxnType> type;
  std::optional<TelvoraTxnOrigin> origin;
  std::optional<TelvoraTxnStatus> status;
  std::optional<TelvoraTxnReserved> reserved;
  // Converted to a date on reading, unlike authDate, which stays the plain integer of the reply.
  std::optional<::platform::dates::Date> captured;
  // This flag and those below are read from integer numbers and are true above 0, so 2 reads as
  // true and is written back as 1. A JSON true fails the record.
  std::optional<bool> allowPartial;
  std::optional<bool> cvv;
  std::optional<bool> swiped;
  std::optional<bool> emv;
  std::optional<bool> signature;
  std::optional<bool> unattended;
  std::optional<bool> inactive;
  std::optional<bool> frozen;
  std::optional<bool> imported;

  // An empty record: every field absent.
  TelvoraTxn();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraTxn(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraTxn(const ::platform::json::Decoder& decoder);
  ~TelvoraTxn() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
