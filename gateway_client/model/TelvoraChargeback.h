#pragma once
// A card holder's dispute of a transaction. `cycle` carries one of the texts of
// TelvoraChargebackDisputeState, kept as received.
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
#include "gateway_client/model/TelvoraChargebackDisputeState.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TELVORA_EXPORT TelvoraChargeback : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraChargeback;
  static constexpr std::string_view kMethodPath = "/chargebacks";

  TelvoraRef<TelvoraMerchant> merchant;
  TelvoraRef<TelvoraTxn> txn;
  std::optional<std::string> mid;
  std::optional<std::string> description;
  std::optional<std::string> cycle;
  std::optional<std::string> currency;
  std::optional<std::string> platform;
  std::optional<std::string> ref;
  std::optional<std::string> reason;
  std::optional<std::string> reasonCode;
  std::optional<std::string> bankRef;
  std::optional<std::string> chargebackRef;
  std::optional<std::string> status;
  std::optional<std::string> lastStatusChange;
  std::optional<int64_t> total;
  std::optional<int64_t> representedTotal;
  std::optional<int64_t> issued;
  std::optional<int64_t> received;
  std::optional<int64_t> reply;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraChargeback();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraChargeback(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraChargeback(const ::platform::json::Decoder& decoder);
  ~TelvoraChargeback() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
