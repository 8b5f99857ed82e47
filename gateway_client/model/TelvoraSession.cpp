/*
 * Maps a session to and from JSON through one field table, and opens a session from a user name
 * and password, handing the first session of the reply to the caller's completion.
 */
#include "gateway_client/model/TelvoraSession.h"

#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraSession>& fields() {
  // The key "public" is a C++ keyword, so its member is publicSession. login is required: a
  // session object without it fails to decode.
  static const FieldTable<TelvoraSession> table = {
      reference("login", &TelvoraSession::login, Reference::required, ReferenceWrite::idOnly),
      text("key", &TelvoraSession::key, Write::always),
      flag("public", &TelvoraSession::publicSession, Write::whenSet),
      flag("inactive", &TelvoraSession::inactive, Write::whenSet),
      flag("frozen", &TelvoraSession::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraSession::TelvoraSession() = default;

TelvoraSession::TelvoraSession(std::string id) { this->id = std::move(id); }

TelvoraSession::TelvoraSession(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraSession::~TelvoraSession() = default;

void TelvoraSession::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }

void TelvoraSession::sessionFromLogin(const std::string& userName, const std::string& password,
                                      LoginCompletion completion) {
  // The new session only binds the request to /sessions; it is never sent (the body is "{}").
  TelvoraRequest<TelvoraSession> request(std::make_shared<TelvoraSession>());
  request.addHTTPHeader("USERNAME", userName);
  request.addHTTPHeader("PASSWORD", password);
  // The callback runs after this function has returned, so it owns the completion and must not
  // capture request or the parameters by reference.
  request.create(nullptr, [completion = std::move(completion)](auto sessions, auto details, auto errors) {
    // Both a null list and an empty one give a null session; of two sessions only the first is
    // passed on.
    std::shared_ptr<TelvoraSession> session = sessions && !sessions->empty() ? sessions->front() : nullptr;
    // Calling an empty std::function would throw, so the completion is tested first.
    if (completion) completion(std::move(session), std::move(details), std::move(errors));
  });
}
