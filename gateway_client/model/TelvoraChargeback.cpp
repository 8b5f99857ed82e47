/*
 * Moves a dispute record between JSON and its members through a single table. Decoding fills the
 * inherited base fields as well as those in the table; encoding walks the table alone, so the
 * identifier is not part of an upload body. cycle and status stay plain text, so a value this
 * client does not know is still read and kept as received.
 */
#include "gateway_client/model/TelvoraChargeback.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraChargeback>& fields() {
  // Each row pairs a key with a member: a member without a row is neither read nor written, and a
  // row naming another member of the same type still compiles, so check both halves. Of the two
  // references, merchant is marked required, while txn may be missing from a reply.
  static const FieldTable<TelvoraChargeback> table = {
      reference("merchant", &TelvoraChargeback::merchant, Reference::required, ReferenceWrite::idOnly),
      reference("txn", &TelvoraChargeback::txn, Reference::optional, ReferenceWrite::idOnly),
      text("mid", &TelvoraChargeback::mid, Write::always),
      text("description", &TelvoraChargeback::description, Write::always),
      text("cycle", &TelvoraChargeback::cycle, Write::always),
      text("currency", &TelvoraChargeback::currency, Write::always),
      text("platform", &TelvoraChargeback::platform, Write::always),
      text("ref", &TelvoraChargeback::ref, Write::always),
      text("reason", &TelvoraChargeback::reason, Write::always),
      text("reasonCode", &TelvoraChargeback::reasonCode, Write::always),
      text("bankRef", &TelvoraChargeback::bankRef, Write::always),
      text("chargebackRef", &TelvoraChargeback::chargebackRef, Write::always),
      text("status", &TelvoraChargeback::status, Write::always),
      text("lastStatusChange", &TelvoraChargeback::lastStatusChange, Write::always),
      integer("total", &TelvoraChargeback::total, Write::always),
      integer("representedTotal", &TelvoraChargeback::representedTotal, Write::always),
      integer("issued", &TelvoraChargeback::issued, Write::always),
      integer("received", &TelvoraChargeback::received, Write::always),
      integer("reply", &TelvoraChargeback::reply, Write::always),
      flag("inactive", &TelvoraChargeback::inactive, Write::whenSet),
      flag("frozen", &TelvoraChargeback::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraChargeback::TelvoraChargeback() = default;

TelvoraChargeback::TelvoraChargeback(std::string id) { this->id = std::move(id); }

TelvoraChargeback::TelvoraChargeback(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraChargeback::~TelvoraChargeback() = default;

void TelvoraChargeback::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
