/*
 * Reads and writes merchant records through one field table, which also answers which JSON keys a
 * merchant has. The decoding constructor, encode and codingKey share it, so a change to an entry
 * affects all three.
 */
#include "gateway_client/model/TelvoraMerchant.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraMerchant>& fields() {
  // Two entries stand out. lastActivity is marked never for writing, so it is read from replies
  // but not sent back. The key "new" is a C++ keyword, so its member is called isNew, and it uses
  // booleanFlag where the other two flags use flag.
  static const FieldTable<TelvoraMerchant> table = {
      reference("entity", &TelvoraMerchant::entity, Reference::required, ReferenceWrite::idOnly),
      text("dba", &TelvoraMerchant::dba, Write::always),
      text("amex", &TelvoraMerchant::amex, Write::always),
      text("discover", &TelvoraMerchant::discover, Write::always),
      text("mcc", &TelvoraMerchant::mcc, Write::always),
      integer("established", &TelvoraMerchant::established, Write::always),
      integer("annualCCSales", &TelvoraMerchant::annualCCSales, Write::always),
      integer("avgTicket", &TelvoraMerchant::avgTicket, Write::always),
      integer("boarded", &TelvoraMerchant::boarded, Write::always),
      integer("tcVersion", &TelvoraMerchant::tcVersion, Write::always),
      enumeration("status", &TelvoraMerchant::status, Write::always),
      enumeration("tnStatus", &TelvoraMerchant::tnStatus, Write::always),
      patternDate("lastActivity", &TelvoraMerchant::lastActivity, "yyyy-MM-dd HH:mm:ss", Write::never),
      booleanFlag("new", &TelvoraMerchant::isNew, Write::always),
      flag("inactive", &TelvoraMerchant::inactive, Write::whenSet),
      flag("frozen", &TelvoraMerchant::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraMerchant::TelvoraMerchant() = default;

TelvoraMerchant::TelvoraMerchant(std::string id) { this->id = std::move(id); }

TelvoraMerchant::TelvoraMerchant(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraMerchant::~TelvoraMerchant() = default;

void TelvoraMerchant::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }

// Looks up JSON keys, not member names: "new" is found, "isNew" gives nullopt. Base keys are not
// in the table, so they are not found either.
std::optional<std::string_view> TelvoraMerchant::codingKey(std::string_view rawValue) {
  return keyNamed(fields(), rawValue);
}
