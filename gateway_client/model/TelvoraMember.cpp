/*
 * Reads and writes the people who belong to a merchant, with one table serving both the decoding
 * constructor and encode. The header only forward-declares TelvoraMerchant, so its full type is
 * included here, where the reference to it is built and destroyed.
 */
#include "gateway_client/model/TelvoraMember.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraMerchant.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraMember>& fields() {
  // dob uses the lenient integer kind, while ownership uses the strict one. The three flags are
  // marked whenSet, unlike the other entries. A new member needs an entry here with a kind that
  // fits its type, or it is silently left out of both directions.
  static const FieldTable<TelvoraMember> table = {
      reference("merchant", &TelvoraMember::merchant, Reference::required, ReferenceWrite::idOnly),
      text("title", &TelvoraMember::title, Write::always),
      text("first", &TelvoraMember::first, Write::always),
      text("middle", &TelvoraMember::middle, Write::always),
      text("last", &TelvoraMember::last, Write::always),
      text("ssn", &TelvoraMember::ssn, Write::always),
      text("dl", &TelvoraMember::dl, Write::always),
      text("dlstate", &TelvoraMember::dlstate, Write::always),
      text("address1", &TelvoraMember::address1, Write::always),
      text("address2", &TelvoraMember::address2, Write::always),
      text("city", &TelvoraMember::city, Write::always),
      text("state", &TelvoraMember::state, Write::always),
      text("zip", &TelvoraMember::zip, Write::always),
      text("country", &TelvoraMember::country, Write::always),
      text("phone", &TelvoraMember::phone, Write::always),
      text("fax", &TelvoraMember::fax, Write::always),
      text("email", &TelvoraMember::email, Write::always),
      lenientInteger("dob", &TelvoraMember::dob, Write::always),
      integer("ownership", &TelvoraMember::ownership, Write::always),
      flag("primary", &TelvoraMember::primary, Write::whenSet),
      flag("inactive", &TelvoraMember::inactive, Write::whenSet),
      flag("frozen", &TelvoraMember::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraMember::TelvoraMember() = default;

// Sets nothing but the identifier; the merchant and personal details are not fetched.
TelvoraMember::TelvoraMember(std::string id) { this->id = std::move(id); }

TelvoraMember::TelvoraMember(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

// Kept in this file because destroying the merchant reference may need the complete
// TelvoraMerchant type.
TelvoraMember::~TelvoraMember() = default;

void TelvoraMember::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
