#pragma once
// The credentials a request carries, taken once on the thread that makes the call. The settings are process-wide
// and any thread may change them at any time; a call that stores its own session key and then sends must send that
// key, not whatever another thread stored in between. A scope pins the credentials of one call on its thread: every
// request formed on that thread while it is open carries them, read once when the request is formed.
#include <optional>
#include <string>

struct TelvoraCredentials {
  std::optional<std::string> ApiKey;
  std::optional<std::string> SessionKey;
};

namespace telvora_core {

// Those of the innermost scope open on this thread, else the settings of this moment.
[[nodiscard]] TelvoraCredentials credentialsInForce();
// The API key in force with this session key: what a call that is handed a session key authenticates with.
[[nodiscard]] TelvoraCredentials credentialsWithSessionKey(std::string sessionKey);

class TelvoraCredentialScope {
 public:
  explicit TelvoraCredentialScope(TelvoraCredentials credentials);
  ~TelvoraCredentialScope();
  TelvoraCredentialScope(const TelvoraCredentialScope&) = delete;
  TelvoraCredentialScope& operator=(const TelvoraCredentialScope&) = delete;

 private:
  TelvoraCredentials credentials_;
  const TelvoraCredentials* outer_;
};

}  // namespace telvora_core
