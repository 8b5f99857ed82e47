#pragma once
// The balances the gateway keeps for a business entity in one currency.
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
#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TelvoraEntity;

class TELVORA_EXPORT TelvoraFund : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraFund;
  static constexpr std::string_view kMethodPath = "/funds";

  TelvoraRef<TelvoraEntity> entity;
  std::optional<std::string> currency;
  std::optional<std::string> pending;
  std::optional<int64_t> available;
  std::optional<int64_t> reserved;
  std::optional<int64_t> total;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraFund();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraFund(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraFund(const ::platform::json::Decoder& decoder);
  ~TelvoraFund() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
