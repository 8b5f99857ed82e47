#pragma once
// A person who belongs to a merchant as a member or owner.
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

class TELVORA_EXPORT TelvoraMember : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraMember;
  static constexpr std::string_view kMethodPath = "/members";

  TelvoraRef<TelvoraMerchant> merchant;
  std::optional<std::string> title;
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::string> last;
  std::optional<std::string> ssn;
  std::optional<std::string> dl;
  std::optional<std::string> dlstate;
  std::optional<std::string> address1;
  std::optional<std::string> address2;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> zip;
  std::optional<std::string> country;
  std::optional<std::string> phone;
  std::optional<std::string> fax;
  std::optional<std::string> email;
  std::optional<int64_t> dob;
  std::optional<int64_t> ownership;
  std::optional<bool> primary;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraMember();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraMember(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraMember(const ::platform::json::Decoder& decoder);
  ~TelvoraMember() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
