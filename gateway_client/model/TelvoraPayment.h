#pragma once
// The payment instrument of a transaction: a card (number, security code, or the reader's encrypted track or
// EMV data with its key serial number) or a bank account. It travels inside a transaction, never alone.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraResource.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

enum class TelvoraPaymentMethod : int {
  AmericanExpress = 1,
  Visa = 2,
  MasterCard = 3,
  DinersClub = 4,
  Discover = 5,
  CheckingAccount = 8,
  SavingsAccount = 9,
  CorporateCheckingAccount = 10,
  CorporateSavingsAccount = 11,
};

template <>
struct TelvoraEnumTraits<TelvoraPaymentMethod> {
  static constexpr std::string_view name = "TelvoraPaymentMethod";
  static constexpr std::array cases{TelvoraPaymentMethod::AmericanExpress,
                                    TelvoraPaymentMethod::Visa,
                                    TelvoraPaymentMethod::MasterCard,
                                    TelvoraPaymentMethod::DinersClub,
                                    TelvoraPaymentMethod::Discover,
                                    TelvoraPaymentMethod::CheckingAccount,
                                    TelvoraPaymentMethod::SavingsAccount,
                                    TelvoraPaymentMethod::CorporateCheckingAccount,
                                    TelvoraPaymentMethod::CorporateSavingsAccount};
};

class TELVORA_EXPORT TelvoraPayment : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraPayment;
  static constexpr std::string_view kMethodPath = "/INVALID";

  std::optional<std::string> number;
  std::optional<std::string> routing;
  std::optional<std::string> track;
  std::optional<std::string> ksn;
  std::optional<std::string> encrypted;
  std::optional<std::string> emv;
  std::optional<int64_t> cvv;
  std::optional<TelvoraPaymentMethod> method;

  // An empty record: every field absent.
  TelvoraPayment();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraPayment(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraPayment(const ::platform::json::Decoder& decoder);
  ~TelvoraPayment() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
