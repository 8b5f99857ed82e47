#pragma once
// A recurring-billing plan: a named amount that a merchant charges on a schedule.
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

enum class TelvoraPlanSchedule : int {
  daily = 1,
  weekly = 2,
  monthly = 3,
  annually = 4,
};

template <>
struct TelvoraEnumTraits<TelvoraPlanSchedule> {
  static constexpr std::string_view name = "TelvoraPlanSchedule";
  static constexpr std::array cases{TelvoraPlanSchedule::daily, TelvoraPlanSchedule::weekly,
                                    TelvoraPlanSchedule::monthly, TelvoraPlanSchedule::annually};
};

class TELVORA_EXPORT TelvoraPlan : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraPlan;
  static constexpr std::string_view kMethodPath = "/plans";

  TelvoraRef<TelvoraMerchant> merchant;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int64_t> scheduleFactor;
  std::optional<int64_t> amount;
  std::optional<TelvoraPlanSchedule> schedule;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraPlan();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraPlan(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraPlan(const ::platform::json::Decoder& decoder);
  ~TelvoraPlan() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
