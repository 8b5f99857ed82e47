#pragma once
// A user account of the gateway; the type of every record's creator and modifier.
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

class TELVORA_EXPORT TelvoraLogin : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraLogin;
  static constexpr std::string_view kMethodPath = "/logins";

  TelvoraRef<TelvoraLogin> login;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::string> last;
  std::optional<std::string> email;
  std::optional<std::string> fax;
  std::optional<std::string> phone;
  std::optional<std::string> country;
  std::optional<std::string> zip;
  std::optional<std::string> state;
  std::optional<std::string> city;
  std::optional<std::string> address1;
  std::optional<std::string> address2;
  std::optional<std::string> division;
  std::optional<int64_t> roles;
  std::optional<::platform::dates::Date> lastLogin;
  std::optional<bool> confirmed;
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraLogin();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraLogin(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraLogin(const ::platform::json::Decoder& decoder);
  ~TelvoraLogin() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
