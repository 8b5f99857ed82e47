/*
 * Maps an account's JSON keys to its members in one table that decoding and encoding share. The
 * identifier is not in that table: it is inherited, so decoding also reads the base, while
 * encoding passes the table alone.
 */
#include "gateway_client/model/TelvoraAccount.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraEntity.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraAccount>& fields() {
  // The flags and the status are marked whenSet, so an unset one is left out of an upload.
  static const FieldTable<TelvoraAccount> table = {
      reference("entity", &TelvoraAccount::entity, Reference::required, ReferenceWrite::idOnly),
      owned("account", &TelvoraAccount::account, Write::always),
      text("token", &TelvoraAccount::token, Write::always),
      text("name", &TelvoraAccount::name, Write::always),
      text("description", &TelvoraAccount::description, Write::always),
      text("currency", &TelvoraAccount::currency, Write::always),
      flag("primary", &TelvoraAccount::primary, Write::whenSet),
      lenientEnumeration("status", &TelvoraAccount::status, Write::whenSet),
      flag("inactive", &TelvoraAccount::inactive, Write::whenSet),
      flag("frozen", &TelvoraAccount::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraAccount::TelvoraAccount() = default;

// The parameter hides the inherited member of the same name, hence the this-> on the left.
TelvoraAccount::TelvoraAccount(std::string id) { this->id = std::move(id); }

TelvoraAccount::TelvoraAccount(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraAccount::~TelvoraAccount() = default;

void TelvoraAccount::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
