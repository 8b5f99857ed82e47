#pragma once
// A customer of a merchant, attached to a gateway login.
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
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TELVORA_EXPORT TelvoraCustomer : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraCustomer;
  static constexpr std::string_view kMethodPath = "/customers";

  TelvoraRef<TelvoraLogin> login;
  TelvoraRef<TelvoraMerchant> merchant;
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::string> last;
  std::optional<std::string> company;
  std::optional<std::string> email;
  std::optional<std::string> fax;
  std::optional<std::string> phone;
  std::optional<std::string> country;
  std::optional<std::string> zip;
  std::optional<std::string> state;
  std::optional<std::string> city;
  std::optional<std::string> address1;
  std::optional<std::string> address2;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraCustomer();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraCustomer(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraCustomer(const ::platform::json::Decoder& decoder);
  ~TelvoraCustomer() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
