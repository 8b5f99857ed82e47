#pragma once
// The gateway's API session: the login that owns it and the session key.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraRef.h"
#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraResource.h"
#include "gateway_client/core/TelvoraResponseDetails.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

class TELVORA_EXPORT TelvoraSession : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraSession;
  static constexpr std::string_view kMethodPath = "/sessions";

  TelvoraRef<TelvoraLogin> login;
  std::optional<std::string> key;
  std::optional<bool> publicSession;  // JSON key "public"
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraSession();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraSession(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraSession(const ::platform::json::Decoder& decoder);
  ~TelvoraSession() override;

  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;

  using LoginCompletion = std::function<void(std::shared_ptr<TelvoraSession> session,
                                             std::shared_ptr<TelvoraResponseDetails> details, TelvoraErrors errors)>;
  // Opens a session: a POST of "{}" to /sessions with the credentials in the "USERNAME" and "PASSWORD" headers
  // only, sent as given. Returns at once; the completion runs once, later on the main queue, with the first session
  // of the reply (null when the reply holds none) and the reply's details and errors as they came.
  static void sessionFromLogin(const std::string& userName, const std::string& password,
                               LoginCompletion completion);
};
