// The facade object and its account operations: log-in, session check and the merchant of a session.
#include "gateway_client/core/TelvoraMaster.h"

#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraSession.h"

TelvoraMaster& TelvoraMaster::sharedInstance() {
  static TelvoraMaster* master = new TelvoraMaster();  // lives for the whole process
  return *master;
}

TelvoraMaster::TelvoraMaster() : telvoraJournal(TelvoraJournal::sharedInstance()) {}

void TelvoraMaster::validateLoginCredentials(const std::string& userName, const std::string& password,
                                             std::function<void(bool, std::optional<std::string>)> completion) {
  if (userName.empty() || password.empty()) {
    completion(false, std::nullopt);
    return;
  }
  // A log-in must not authenticate with a previous user's session.
  TelvoraSetSessionKey("");
  // The log-in is sent with the empty key stored here, even when another thread stores a key at once.
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(""));
  // The session log-in: a POST of "{}" to /sessions with the credentials in two headers only.
  TelvoraSession::sessionFromLogin(
      userName, password,
      [completion = std::move(completion)](std::shared_ptr<TelvoraSession> session,
                                           std::shared_ptr<TelvoraResponseDetails> /*details*/,
                                           TelvoraErrors /*errors*/) {
        if (session && session->key) {
          completion(true, session->key);
        } else {
          completion(false, std::nullopt);
        }
      });
}

void TelvoraMaster::verifySessionKey(const std::string& sessionKey, std::function<void(bool)> completion) {
  if (sessionKey.empty()) {
    completion(false);
    return;
  }
  TelvoraSetSessionKey(sessionKey);
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(sessionKey));
  TelvoraRequest<TelvoraSession> request(std::make_shared<TelvoraSession>());
  request.addSearchParameter(TelvoraSearchParameter("key", TelvoraSearchFunction::equals, sessionKey));
  request.load([completion = std::move(completion)](auto sessions, auto /*details*/, auto /*errors*/) {
    completion(sessions && !sessions->empty());
  });
}

void TelvoraMaster::getMerchantId(
    const std::string& sessionKey,
    std::function<void(bool, std::optional<std::string>, std::optional<std::string>)> completion) {
  if (sessionKey.empty()) {
    completion(false, std::nullopt, std::nullopt);
    return;
  }
  TelvoraSetSessionKey(sessionKey);
  telvora_core::TelvoraCredentialScope credentials(telvora_core::credentialsWithSessionKey(sessionKey));
  TelvoraRequest<TelvoraMerchant> request(std::make_shared<TelvoraMerchant>());
  request.addPropertyExpansion({"entity"});
  request.addSearchParameter(TelvoraSearchParameter("inactive", TelvoraSearchFunction::equals, "0"));
  request.load([completion = std::move(completion)](auto merchants, auto /*details*/, auto /*errors*/) {
    if (!merchants || merchants->empty() || !merchants->front()->id) {
      completion(false, std::nullopt, std::nullopt);
      return;
    }
    const auto& merchant = merchants->front();
    std::optional<std::string> name = merchant->dba;
    if ((!name || name->empty()) && merchant->entity && merchant->entity->name) name = merchant->entity->name;
    completion(true, merchant->id, name);
  });
}
