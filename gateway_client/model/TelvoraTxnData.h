#pragma once
// Data attached to an existing transaction: its signature text.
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

class TelvoraTxn;

class TELVORA_EXPORT TelvoraTxnData : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraTxnData;
  static constexpr std::string_view kMethodPath = "/txnDatas";

  TelvoraRef<TelvoraTxn> txn;
  std::optional<std::string> signature;

  // An empty record: every field absent.
  TelvoraTxnData();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraTxnData(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraTxnData(const ::platform::json::Decoder& decoder);
  ~TelvoraTxnData() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
