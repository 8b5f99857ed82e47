/*
 * Holds the mapping between a transaction and its JSON object as one table, used by both the
 * decoding constructor and encode(). Decoding walks the object's members once to match them with
 * the table, then reads the matches in table order, so the first bad field in that order is the
 * one reported. The base keys come last in that order and are not written back. Keys that the
 * table does not name are ignored.
 */
#include "gateway_client/model/TelvoraTxn.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraTxn>& fields() {
  // The references are optional, so a value that is neither a decodable record nor text leaves
  // them empty instead of failing the transaction. payment and txnData are written whole when they
  // have no id, so a transaction can carry their contents; the other references are left out in
  // that case.
  static const FieldTable<TelvoraTxn> table = {
      reference("merchant", &TelvoraTxn::merchant, Reference::optional, ReferenceWrite::idOnly),
      reference("payment", &TelvoraTxn::payment, Reference::optional, ReferenceWrite::wholeWithoutId),
      reference("fortxn", &TelvoraTxn::fortxn, Reference::optional, ReferenceWrite::idOnly),
      reference("fromtxn", &TelvoraTxn::fromtxn, Reference::optional, ReferenceWrite::idOnly),
      reference("batch", &TelvoraTxn::batch, Reference::optional, ReferenceWrite::idOnly),
      reference("subscription", &TelvoraTxn::subscription, Reference::optional, ReferenceWrite::idOnly),
      reference("txnData", &TelvoraTxn::txnData, Reference::optional, ReferenceWrite::wholeWithoutId),
      text("ipCreated", &TelvoraTxn::ipCreated, Write::always),
      text("ipModified", &TelvoraTxn::ipModified, Write::always),
      text("token", &TelvoraTxn::token, Write::always),
      text("currency", &TelvoraTxn::currency, Write::always),
      text("authCode", &TelvoraTxn::authCode, Write::always),
      text("settledCurrency", &TelvoraTxn::settledCurrency, Write::always),
      text("order", &TelvoraTxn::order, Write::always),
      text("description", &TelvoraTxn::description, Write::always),
      text("descriptor", &TelvoraTxn::descriptor, Write::whenSet),
      text("terminal", &TelvoraTxn::terminal, Write::always),
      text("authorization", &TelvoraTxn::authorization, Write::always),
      text("clientIp", &TelvoraTxn::clientIp, Write::always),
      text("first", &TelvoraTxn::first, Write::always),
      text("middle", &TelvoraTxn::middle, Write::always),
      text("last", &TelvoraTxn::last, Write::always),
      text("company", &TelvoraTxn::company, Write::always),
      text("email", &TelvoraTxn::email, Write::always),
      text("address1", &TelvoraTxn::address1, Write::always),
      text("address2", &TelvoraTxn::address2, Write::always),
      text("country", &TelvoraTxn::country, Write::always),
      text("zip", &TelvoraTxn::zip, Write::always),
      text("state", &TelvoraTxn::state, Write::always),
      text("city", &TelvoraTxn::city, Write::always),
      text("phone", &TelvoraTxn::phone, Write::always),
      text("checkStage", &TelvoraTxn::checkStage, Write::always),
      text("expiration", &TelvoraTxn::expiration, Write::always),
      text("emvResponseCode", &TelvoraTxn::emvResponseCode, Write::always),
      text("emvAuthCode", &TelvoraTxn::emvAuthCode, Write::always),
      text("emvIssuerScript1", &TelvoraTxn::emvIssuerScript1, Write::always),
      text("emvIssuerScript2", &TelvoraTxn::emvIssuerScript2, Write::always),
      text("platform", &TelvoraTxn::platform, Write::always),
      text("mid", &TelvoraTxn::mid, Write::always),
      lenientInteger("approved", &TelvoraTxn::approved, Write::always),
      textOrNumber("terminalCapability", &TelvoraTxn::terminalCapability, Write::always),
      textOrNumber("entryMode", &TelvoraTxn::entryMode, Write::always),
      integer("authDate", &TelvoraTxn::authDate, Write::always),
      integer("settled", &TelvoraTxn::settled, Write::always),
      integer("settledTotal", &TelvoraTxn::settledTotal, Write::always),
      integer("tax", &TelvoraTxn::tax, Write::always),
      integer("total", &TelvoraTxn::total, Write::always),
      integer("cashback", &TelvoraTxn::cashback, Write::always),
      integer("refunded", &TelvoraTxn::refunded, Write::always),
      integer("misused", &TelvoraTxn::misused, Write::always),
      enumeration("type", &TelvoraTxn::type, Write::whenSet),
      enumeration("origin", &TelvoraTxn::origin, Write::whenSet),
      lenientEnumeration("status", &TelvoraTxn::status, Write::whenSet),
      lenientEnumeration("reserved", &TelvoraTxn::reserved, Write::whenSet),
      gatewayDate("captured", &TelvoraTxn::captured, Write::always),
      flag("allowPartial", &TelvoraTxn::allowPartial, Write::whenSet),
      flag("cvv", &TelvoraTxn::cvv, Write::whenSet),
      flag("swiped", &TelvoraTxn::swiped, Write::whenSet),
      flag("emv", &TelvoraTxn::emv, Write::whenSet),
      flag("signature", &TelvoraTxn::signature, Write::whenSet),
      flag("unattended", &TelvoraTxn::unattended, Write::whenSet),
      flag("inactive", &TelvoraTxn::inactive, Write::whenSet),
      flag("frozen", &TelvoraTxn::frozen, Write::whenSet),
      flag("imported", &TelvoraTxn::imported, Write::whenSet),
  };
  // The 64 fields here and the five base fields make 69, which fits the 96 pointers decodeFields()
  // keeps on the stack; a table of more than 96 makes it use a vector instead.
  return table;
}

}  // namespace

TelvoraTxn::TelvoraTxn() = default;

// encode() does not write this id. It matters when another record refers to this one: the
// reference is then written as the id text.
TelvoraTxn::TelvoraTxn(std::string id) { this->id = std::move(id); }

TelvoraTxn::TelvoraTxn(const ::platform::json::Decoder& decoder) {
  // The table joined with the base fields is built once per record type, from the first table
  // passed, so each decode must pass this same fields() table.
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraTxn::~TelvoraTxn() = default;

// An unset total goes out as null, an unset type is left out, and a set flag goes out as 1 or 0. A
// key already in the target object stays there when this record leaves it out.
void TelvoraTxn::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
