/*
 * Open scopes form a chain on each thread: innermostScope points into the newest, and each scope
 * keeps the pointer it replaced.
 */
#include "gateway_client/core/TelvoraCredentials.h"

#include <utility>

#include "gateway_client/core/TelvoraGlobals.h"

namespace telvora_core {
namespace {
// Scopes nest on the stack of one thread; no other thread ever sees them.
thread_local const TelvoraCredentials* innermostScope = nullptr;
}  // namespace

TelvoraCredentials credentialsInForce() {
  if (innermostScope != nullptr) return *innermostScope;
  // One snapshot supplies both keys, so they come from the same moment.
  auto settings = TelvoraGlobals::sharedInstance().snapshot();
  return {std::move(settings.ApiKey), std::move(settings.SessionKey)};
}

TelvoraCredentials credentialsWithSessionKey(std::string sessionKey) {
  TelvoraCredentials credentials = credentialsInForce();
  credentials.SessionKey = std::move(sessionKey);
  return credentials;
}

TelvoraCredentialScope::TelvoraCredentialScope(TelvoraCredentials credentials)
    : credentials_(std::move(credentials)), outer_(innermostScope) {
  innermostScope = &credentials_;
}

// Restoring the outer pointer is right only if scopes close in reverse order of opening.
TelvoraCredentialScope::~TelvoraCredentialScope() { innermostScope = outer_; }

}  // namespace telvora_core
