#pragma once
// The bank details that an account owns: kind of account, account number and routing number. No identifier,
// no resource of its own.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

enum class TelvoraAccountMethod : int {
  checkingAccount = 8,
  savingsAccount = 9,
  corporateCheckingAccount = 10,
  corporateSavingsAccount = 11,
};

template <>
struct TelvoraEnumTraits<TelvoraAccountMethod> {
  static constexpr std::string_view name = "TelvoraAccountMethod";
  static constexpr std::array cases{TelvoraAccountMethod::checkingAccount, TelvoraAccountMethod::savingsAccount,
                                    TelvoraAccountMethod::corporateCheckingAccount,
                                    TelvoraAccountMethod::corporateSavingsAccount};
};

class TELVORA_EXPORT TelvoraAccountDetails {
 public:
  std::optional<std::string> number;
  std::optional<std::string> routing;
  std::optional<TelvoraAccountMethod> method;

  // An empty record: every field absent.
  TelvoraAccountDetails();
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraAccountDetails(const ::platform::json::Decoder& decoder);
  ~TelvoraAccountDetails();

  // Writes the three keys.
  void encode(TelvoraJSON& to) const;
};
