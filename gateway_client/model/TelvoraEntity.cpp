/*
 * Reads and writes business entity records through one table that ties each JSON key to a member
 * and a kind of value. The decoding constructor fills the members from the table and then needs
 * the base keys too, so it calls decodeFieldsAndBase; encode passes the same table to
 * encodeFields. A member left out of the table would be neither read nor written.
 */
#include "gateway_client/model/TelvoraEntity.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraEntity>& fields() {
  // The kind of each entry must suit its member's type. The two acceptance times differ:
  // tcAcceptDate is a plain integer, while tcDate is text in the given pattern. Only timezone uses
  // the lenient integer kind.
  static const FieldTable<TelvoraEntity> table = {
      reference("login", &TelvoraEntity::login, Reference::required, ReferenceWrite::idOnly),
      text("ipCreated", &TelvoraEntity::ipCreated, Write::always),
      text("ipModified", &TelvoraEntity::ipModified, Write::always),
      text("clientIp", &TelvoraEntity::clientIp, Write::always),
      text("parameter", &TelvoraEntity::parameter, Write::always),
      text("name", &TelvoraEntity::name, Write::always),
      text("address1", &TelvoraEntity::address1, Write::always),
      text("address2", &TelvoraEntity::address2, Write::always),
      text("city", &TelvoraEntity::city, Write::always),
      text("state", &TelvoraEntity::state, Write::always),
      text("zip", &TelvoraEntity::zip, Write::always),
      text("country", &TelvoraEntity::country, Write::always),
      text("phone", &TelvoraEntity::phone, Write::always),
      text("fax", &TelvoraEntity::fax, Write::always),
      text("email", &TelvoraEntity::email, Write::always),
      text("website", &TelvoraEntity::website, Write::always),
      text("ein", &TelvoraEntity::ein, Write::always),
      text("tcVersion", &TelvoraEntity::tcVersion, Write::always),
      text("tcAcceptIp", &TelvoraEntity::tcAcceptIp, Write::always),
      text("currency", &TelvoraEntity::currency, Write::always),
      text("custom", &TelvoraEntity::custom, Write::always),
      text("tcIp", &TelvoraEntity::tcIp, Write::always),
      lenientInteger("timezone", &TelvoraEntity::timezone, Write::always),
      integer("tcAcceptDate", &TelvoraEntity::tcAcceptDate, Write::always),
      enumeration("type", &TelvoraEntity::type, Write::always),
      patternDate("tcDate", &TelvoraEntity::tcDate, "yyyy-MM-dd HH:mm:ss", Write::always),
      flag("inactive", &TelvoraEntity::inactive, Write::whenSet),
      flag("frozen", &TelvoraEntity::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraEntity::TelvoraEntity() = default;

// Takes the text by value and moves it, so a caller's temporary string is not copied.
TelvoraEntity::TelvoraEntity(std::string id) { this->id = std::move(id); }

// The table is passed by reference, so decoding many entities builds it only once.
TelvoraEntity::TelvoraEntity(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraEntity::~TelvoraEntity() = default;

// Const, so encoding leaves the record unchanged and it can be encoded again.
void TelvoraEntity::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
