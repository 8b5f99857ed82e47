#pragma once
// The trading unit of a business entity, to which transactions, customers, batches, plans, chargebacks
// and members refer.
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
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

enum class TelvoraMerchantStatus : int {
  notReady = 0,
  ready = 1,
  boarded = 2,
  manual = 3,
  denied = 4,
};

template <>
struct TelvoraEnumTraits<TelvoraMerchantStatus> {
  static constexpr std::string_view name = "TelvoraMerchantStatus";
  static constexpr std::array cases{TelvoraMerchantStatus::notReady, TelvoraMerchantStatus::ready,
                                    TelvoraMerchantStatus::boarded, TelvoraMerchantStatus::manual,
                                    TelvoraMerchantStatus::denied};
};

enum class TelvoraTaxIDStatus : int {
  pending = 0,
  valid = 1,
  invalid = 2,
};

template <>
struct TelvoraEnumTraits<TelvoraTaxIDStatus> {
  static constexpr std::string_view name = "TelvoraTaxIDStatus";
  static constexpr std::array cases{TelvoraTaxIDStatus::pending, TelvoraTaxIDStatus::valid,
                                    TelvoraTaxIDStatus::invalid};
};

class TELVORA_EXPORT TelvoraMerchant : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraMerchant;
  static constexpr std::string_view kMethodPath = "/merchants";

  TelvoraRef<TelvoraEntity> entity;
  std::optional<std::string> dba;
  std::optional<std::string> amex;
  std::optional<std::string> discover;
  std::optional<std::string> mcc;
  std::optional<int64_t> established;
  std::optional<int64_t> annualCCSales;
  std::optional<int64_t> avgTicket;
  std::optional<int64_t> boarded;
  std::optional<int64_t> tcVersion;
  std::optional<TelvoraMerchantStatus> status;
  std::optional<TelvoraTaxIDStatus> tnStatus;
  std::optional<::platform::dates::Date> lastActivity;
  std::optional<bool> isNew;  // JSON key "new"
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraMerchant();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraMerchant(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraMerchant(const ::platform::json::Decoder& decoder);
  ~TelvoraMerchant() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // The merchant's JSON key spelled exactly `rawValue` (one of its sixteen keys, case-sensitive), or nullopt.
  static std::optional<std::string_view> codingKey(std::string_view rawValue);
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
