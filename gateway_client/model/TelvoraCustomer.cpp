/*
 * Maps the JSON keys of a customer record to the members of TelvoraCustomer through one table. The
 * decoding constructor and encode both walk that table, so a new entry takes part in reading and
 * writing at once. The constructor also reads the base keys, which the table does not hold.
 */
#include "gateway_client/model/TelvoraCustomer.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraCustomer>& fields() {
  // Built on the first call and then shared by all customers; C++ makes this initialisation
  // thread-safe.
  static const FieldTable<TelvoraCustomer> table = {
      reference("login", &TelvoraCustomer::login, Reference::required, ReferenceWrite::idOnly),
      reference("merchant", &TelvoraCustomer::merchant, Reference::required, ReferenceWrite::idOnly),
      text("first", &TelvoraCustomer::first, Write::always),
      text("middle", &TelvoraCustomer::middle, Write::always),
      text("last", &TelvoraCustomer::last, Write::always),
      text("company", &TelvoraCustomer::company, Write::always),
      text("email", &TelvoraCustomer::email, Write::always),
      text("fax", &TelvoraCustomer::fax, Write::always),
      text("phone", &TelvoraCustomer::phone, Write::always),
      text("country", &TelvoraCustomer::country, Write::always),
      text("zip", &TelvoraCustomer::zip, Write::always),
      text("state", &TelvoraCustomer::state, Write::always),
      text("city", &TelvoraCustomer::city, Write::always),
      text("address1", &TelvoraCustomer::address1, Write::always),
      text("address2", &TelvoraCustomer::address2, Write::always),
      flag("inactive", &TelvoraCustomer::inactive, Write::whenSet),
      flag("frozen", &TelvoraCustomer::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraCustomer::TelvoraCustomer() = default;

// The parameter hides the inherited member, so this-> is needed to reach it.
TelvoraCustomer::TelvoraCustomer(std::string id) { this->id = std::move(id); }

// Members start out absent and are filled from the table. If decoding throws, no customer object
// comes into being.
TelvoraCustomer::TelvoraCustomer(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraCustomer::~TelvoraCustomer() = default;

void TelvoraCustomer::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
