#include "gateway_client/model/TelvoraSession.h"

#include "gateway_client/model/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraSession>& fields() {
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
  decodeFields(*this, decoder.container(), fields());
  decodeBase(decoder);
}

TelvoraSession::~TelvoraSession() = default;

void TelvoraSession::encode(nlohmann::json& to) const { encodeFields(*this, to, fields()); }
