#pragma once
// The template record: a resource path and one placeholder field, which is neither read nor written.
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

class TELVORA_EXPORT TelvoraSampleModelObject : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraSampleModelObject;
  static constexpr std::string_view kMethodPath = "/";

  std::optional<std::string> CHANGEME;

  // An empty record: every field absent.
  TelvoraSampleModelObject();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraSampleModelObject(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraSampleModelObject(const ::platform::json::Decoder& decoder);
  ~TelvoraSampleModelObject() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
