/*
 * Reads and writes the gateway's user accounts through one table of JSON keys and members. The
 * decoding constructor reads the table's fields and the base keys, and encode writes from the same
 * table. A login may itself refer to another login, so the record type appears in its own table.
 */
#include "gateway_client/model/TelvoraLogin.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraLogin>& fields() {
  // The "login" entry is a reference to another record, not the user's name, which is under
  // "username". The password is an ordinary text entry, so encode handles it like the other texts.
  // roles is carried as one integer and is not split up here.
  static const FieldTable<TelvoraLogin> table = {
      reference("login", &TelvoraLogin::login, Reference::required, ReferenceWrite::idOnly),
      text("username", &TelvoraLogin::username, Write::always),
      text("password", &TelvoraLogin::password, Write::always),
      text("first", &TelvoraLogin::first, Write::always),
      text("middle", &TelvoraLogin::middle, Write::always),
      text("last", &TelvoraLogin::last, Write::always),
      text("email", &TelvoraLogin::email, Write::always),
      text("fax", &TelvoraLogin::fax, Write::always),
      text("phone", &TelvoraLogin::phone, Write::always),
      text("country", &TelvoraLogin::country, Write::always),
      text("zip", &TelvoraLogin::zip, Write::always),
      text("state", &TelvoraLogin::state, Write::always),
      text("city", &TelvoraLogin::city, Write::always),
      text("address1", &TelvoraLogin::address1, Write::always),
      text("address2", &TelvoraLogin::address2, Write::always),
      text("division", &TelvoraLogin::division, Write::always),
      integer("roles", &TelvoraLogin::roles, Write::always),
      patternDate("lastLogin", &TelvoraLogin::lastLogin, "yyyy-MM-dd HH:mm:ss", Write::always),
      flag("confirmed", &TelvoraLogin::confirmed, Write::whenSet),
      flag("inactive", &TelvoraLogin::inactive, Write::whenSet),
      flag("frozen", &TelvoraLogin::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraLogin::TelvoraLogin() = default;

TelvoraLogin::TelvoraLogin(std::string id) { this->id = std::move(id); }

// Runs after the members have been set to absent, so a key that brings no value leaves its member
// empty.
TelvoraLogin::TelvoraLogin(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraLogin::~TelvoraLogin() = default;

void TelvoraLogin::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
