/*
 * Reads and writes the fund record, the balances of one entity, through a single field table used
 * by both the decoding constructor and encode. TelvoraFund.h only forward-declares TelvoraEntity,
 * so the full type is included here.
 */
#include "gateway_client/model/TelvoraFund.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraEntity.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraFund>& fields() {
  // The pending balance is text, while available, reserved and total are integers; each entry must
  // match its member's type.
  static const FieldTable<TelvoraFund> table = {
      reference("entity", &TelvoraFund::entity, Reference::required, ReferenceWrite::idOnly),
      text("currency", &TelvoraFund::currency, Write::always),
      text("pending", &TelvoraFund::pending, Write::always),
      integer("available", &TelvoraFund::available, Write::always),
      integer("reserved", &TelvoraFund::reserved, Write::always),
      integer("total", &TelvoraFund::total, Write::always),
      flag("inactive", &TelvoraFund::inactive, Write::whenSet),
      flag("frozen", &TelvoraFund::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraFund::TelvoraFund() = default;

TelvoraFund::TelvoraFund(std::string id) { this->id = std::move(id); }

TelvoraFund::TelvoraFund(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

// Defined here rather than in the header, where TelvoraEntity is still an incomplete type.
TelvoraFund::~TelvoraFund() = default;

void TelvoraFund::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
