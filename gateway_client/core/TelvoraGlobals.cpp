/*
 * Holds the client's settings in one process-wide object and derives the server host from them.
 * The field accessors lock one mutex and copy values in or out, so no caller keeps a reference
 * into the guarded fields. The free functions at the end forward to the shared instance. Host
 * names are computed from a snapshot, after the lock has been released.
 */
#include "gateway_client/core/TelvoraGlobals.h"

#include <utility>

#include "gateway_client/core/TelvoraBuildConfig.h"

TelvoraGlobals& TelvoraGlobals::sharedInstance() {
  // Built on first use; the language guarantees a single initialization even when several threads
  // arrive together.
  static TelvoraGlobals instance;
  return instance;
}

TelvoraGlobals::Snapshot TelvoraGlobals::snapshot() const {
  // The mutex is not recursive, so a member that holds it must not call another member that locks,
  // this one included.
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_;
}

std::optional<std::string> TelvoraGlobals::ApiKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_.ApiKey;
}

void TelvoraGlobals::setApiKey(std::optional<std::string> key) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.ApiKey = std::move(key);
}

std::optional<std::string> TelvoraGlobals::SessionKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_.SessionKey;
}

void TelvoraGlobals::setSessionKey(std::optional<std::string> key) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.SessionKey = std::move(key);
}

// Both fields are replaced on each call: passing nullopt for one key clears it and does not keep
// the old value.
void TelvoraGlobals::setKeys(std::optional<std::string> apiKey, std::optional<std::string> sessionKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.ApiKey = std::move(apiKey);
  fields_.SessionKey = std::move(sessionKey);
}

std::optional<std::string> TelvoraGlobals::OstrelWhiteLabelAPIHostName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_.OstrelWhiteLabelAPIHostName;
}

void TelvoraGlobals::setOstrelWhiteLabelAPIHostName(std::optional<std::string> host) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.OstrelWhiteLabelAPIHostName = std::move(host);
}

bool TelvoraGlobals::testingMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_.testingMode;
}

void TelvoraGlobals::setTestingMode(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.testingMode = on;
}

std::string TelvoraGlobals::serverHostName() const { return serverHostName(snapshot()); }

void TelvoraGlobals::resetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The defaults come from Snapshot's own declaration, so a field added there is reset here
  // without further change.
  fields_ = Snapshot{};
}

// Works only on the copy it is given and takes no lock, so a caller can derive the host from the
// same snapshot that supplied its keys.
std::string TelvoraGlobals::serverHostName(const Snapshot& settings) {
  std::string host = settings.OstrelWhiteLabelAPIHostName.value_or(kTelvoraDefaultAPIHostName);
  return settings.testingMode ? kTelvoraTestHostPrefix + host : host;
}

void TelvoraSetKeys(std::optional<std::string> apiKey, std::optional<std::string> sessionKey) {
  TelvoraGlobals::sharedInstance().setKeys(std::move(apiKey), std::move(sessionKey));
}

void TelvoraSetApiKey(const std::string& apiKey) { TelvoraGlobals::sharedInstance().setApiKey(apiKey); }

// A key that was never set and a key set to "" both read as "" here; ApiKey() keeps the two apart.
std::string TelvoraGetApiKey() { return TelvoraGlobals::sharedInstance().ApiKey().value_or(""); }

// An empty string is stored as a key that is present but empty, not as an unset one. The log-in in
// TelvoraMaster stores "" this way before it sends.
void TelvoraSetSessionKey(const std::string& sessionKey) {
  TelvoraGlobals::sharedInstance().setSessionKey(sessionKey);
}

std::string TelvoraGetSessionKey() { return TelvoraGlobals::sharedInstance().SessionKey().value_or(""); }

void TelvoraSetTestMode(bool testMode) { TelvoraGlobals::sharedInstance().setTestingMode(testMode); }

bool TelvoraGetTestMode() { return TelvoraGlobals::sharedInstance().testingMode(); }

void TelvoraSetAPIHostname(const std::string& hostName) {
  TelvoraGlobals::sharedInstance().setOstrelWhiteLabelAPIHostName(hostName);
}

// Returns the derived host, not the stored override. After setting "abc" in test mode it gives
// "test-abc"; passing that back to the setter would add the prefix a second time.
std::string TelvoraGetAPIHostname() { return TelvoraGlobals::sharedInstance().serverHostName(); }

std::string TelvoraGetAPIURL() { return "https://" + TelvoraGlobals::sharedInstance().serverHostName(); }
