#pragma once
// The gateway's bank account of a business entity, with the bank details it owns.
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
#include "gateway_client/model/TelvoraAccountDetails.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TelvoraEntity;

enum class TelvoraAccountStatus : int {
  notReady = 0,
  ready = 1,
  challenged = 2,
  verified = 3,
  manual = 4,
};

template <>
struct TelvoraEnumTraits<TelvoraAccountStatus> {
  static constexpr std::string_view name = "TelvoraAccountStatus";
  static constexpr std::array cases{TelvoraAccountStatus::notReady, TelvoraAccountStatus::ready,
                                    TelvoraAccountStatus::challenged, TelvoraAccountStatus::verified,
                                    TelvoraAccountStatus::manual};
};

class TELVORA_EXPORT TelvoraAccount : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraAccount;
  static constexpr std::string_view kMethodPath = "/accounts";

  TelvoraRef<TelvoraEntity> entity;
  std::shared_ptr<TelvoraAccountDetails> account;
  std::optional<std::string> token;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> currency;
  std::optional<bool> primary;
  std::optional<TelvoraAccountStatus> status;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraAccount();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraAccount(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraAccount(const ::platform::json::Decoder& decoder);
  ~TelvoraAccount() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
