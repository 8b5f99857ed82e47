#pragma once
// Process-wide configuration of the gateway client: credentials, host override and test mode.
// Every accessor takes the object's lock, so the application may configure the client from any thread while
// requests are being formed on others. A request carries the keys of its own call, read once on the calling thread
// (the session key a facade operation or reader sale was handed), never keys stored meanwhile by another thread.
#include "gateway_client/TelvoraExport.h"
#include <mutex>
#include <optional>
#include <string>

class TELVORA_EXPORT TelvoraGlobals {
 public:
  static TelvoraGlobals& sharedInstance();

  // A consistent copy of every field, read under one lock (used when a request takes its credentials).
  struct Snapshot {
    std::optional<std::string> ApiKey;
    std::optional<std::string> SessionKey;
    std::optional<std::string> OstrelWhiteLabelAPIHostName;
    bool testingMode = true;
  };
  Snapshot snapshot() const;

  std::optional<std::string> ApiKey() const;
  void setApiKey(std::optional<std::string> key);
  std::optional<std::string> SessionKey() const;
  void setSessionKey(std::optional<std::string> key);
  // Both keys under one lock, so no reader sees one changed and the other not.
  void setKeys(std::optional<std::string> apiKey, std::optional<std::string> sessionKey);
  std::optional<std::string> OstrelWhiteLabelAPIHostName() const;
  void setOstrelWhiteLabelAPIHostName(std::optional<std::string> host);
  bool testingMode() const;
  void setTestingMode(bool on);

  // The host every request uses: "test-" in test mode, then the override (even when empty) or the default host.
  std::string serverHostName() const;
  static std::string serverHostName(const Snapshot& settings);

  // Back to the state of a fresh process (test mode, no keys, no host override).
  void resetForTesting();

 private:
  TelvoraGlobals() = default;
  mutable std::mutex mutex_;
  Snapshot fields_;
};


// The configuration functions offered to the host application.
TELVORA_EXPORT void TelvoraSetKeys(std::optional<std::string> apiKey, std::optional<std::string> sessionKey);
TELVORA_EXPORT void TelvoraSetApiKey(const std::string& apiKey);
TELVORA_EXPORT std::string TelvoraGetApiKey();
TELVORA_EXPORT void TelvoraSetSessionKey(const std::string& sessionKey);
TELVORA_EXPORT std::string TelvoraGetSessionKey();
TELVORA_EXPORT void TelvoraSetTestMode(bool testMode);
TELVORA_EXPORT bool TelvoraGetTestMode();
TELVORA_EXPORT void TelvoraSetAPIHostname(const std::string& hostName);
TELVORA_EXPORT std::string TelvoraGetAPIHostname();
TELVORA_EXPORT std::string TelvoraGetAPIURL();
