#pragma once
// A subscription to a billing plan. `start` and `finish` are integers as the gateway gives them.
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
#include "gateway_client/model/TelvoraPlan.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TELVORA_EXPORT TelvoraSubscription : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraSubscription;
  static constexpr std::string_view kMethodPath = "/subscriptions";

  TelvoraRef<TelvoraPlan> plan;
  std::optional<std::string> descriptor;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<int64_t> tax;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraSubscription();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraSubscription(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraSubscription(const ::platform::json::Decoder& decoder);
  ~TelvoraSubscription() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
