/*
 * Moves the base fields of a record between JSON and memory by two separate paths. Decoding walks
 * one table that ties each key to its member, while encoding writes the keys by hand, so a new
 * field must be added in both places.
 */
#include "gateway_client/core/TelvoraBase.h"

#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraLogin.h"

using namespace telvora_coding;

// Decoding only: encode() writes the logins whole.
const FieldTable<TelvoraBase>& telvora_coding::baseFieldTable() {
  // Built on the first call and then shared, so it does not depend on the initialization order of
  // other statics.
  static const FieldTable<TelvoraBase> table = {
      text("id", &TelvoraBase::id),
      gatewayDate("created", &TelvoraBase::created),
      gatewayDate("modified", &TelvoraBase::modified),
      reference("creator", &TelvoraBase::creator, Reference::required),
      reference("modifier", &TelvoraBase::modifier, Reference::required),
  };
  return table;
}

TelvoraBase::TelvoraBase() = default;

TelvoraBase::TelvoraBase(const platform::json::Decoder& decoder) { decodeBase(decoder); }

TelvoraBase::~TelvoraBase() = default;

void TelvoraBase::decodeBase(const platform::json::Decoder& decoder) {
  decodeFields(*this, decoder.container(), baseFieldTable());
}

void TelvoraBase::encode(TelvoraJSON& to) const {
  // An object passed in keeps its other keys; anything else is replaced.
  if (!to.is_object()) to = nlohmann::json::object();
  if (id) to["id"] = *id;
  if (created) to["created"] = TelvoraDateFormatters::uploadText(*created);
  if (modified) to["modified"] = TelvoraDateFormatters::uploadText(*modified);
  for (auto [key, login] : {std::pair{"creator", creator.get()}, std::pair{"modifier", modifier.get()}}) {
    // An absent login leaves its key out instead of writing null.
    if (login == nullptr) continue;
    TelvoraJSON object = nlohmann::json::object();
    login->encode(object);
    to[key] = std::move(object).release();
  }
}
