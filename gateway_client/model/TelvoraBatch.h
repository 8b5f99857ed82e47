#pragma once
// A merchant's settlement batch.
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

class TelvoraMerchant;

enum class TelvoraBatchStatus : int {
  open = 0,
  closed = 1,
  processing = 2,
  processed = 3,
};

template <>
struct TelvoraEnumTraits<TelvoraBatchStatus> {
  static constexpr std::string_view name = "TelvoraBatchStatus";
  static constexpr std::array cases{TelvoraBatchStatus::open, TelvoraBatchStatus::closed,
                                    TelvoraBatchStatus::processing, TelvoraBatchStatus::processed};
};

class TELVORA_EXPORT TelvoraBatch : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraBatch;
  static constexpr std::string_view kMethodPath = "/batches";

  TelvoraRef<TelvoraMerchant> merchant;
  std::optional<std::string> clientRef;
  std::optional<TelvoraBatchStatus> status;
  std::optional<::platform::dates::Date> date;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraBatch();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraBatch(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraBatch(const ::platform::json::Decoder& decoder);
  ~TelvoraBatch() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
