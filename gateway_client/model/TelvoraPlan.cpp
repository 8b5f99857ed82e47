/*
 * Ties a plan's members to their JSON keys through one field table, which the decoding constructor
 * and encode() both run. Decoding reads the plan's own keys first and the base keys after them.
 * TelvoraMerchant.h is included because the merchant reference can build and encode a whole
 * merchant, which needs the full type.
 */
#include "gateway_client/model/TelvoraPlan.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraMerchant.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraPlan>& fields() {
  // A reply without merchant fails to decode, while an unset name is written as null and an unset
  // schedule is left out.
  static const FieldTable<TelvoraPlan> table = {
      reference("merchant", &TelvoraPlan::merchant, Reference::required, ReferenceWrite::idOnly),
      text("name", &TelvoraPlan::name, Write::always),
      text("description", &TelvoraPlan::description, Write::always),
      integer("scheduleFactor", &TelvoraPlan::scheduleFactor, Write::always),
      integer("amount", &TelvoraPlan::amount, Write::always),
      enumeration("schedule", &TelvoraPlan::schedule, Write::whenSet),
      flag("inactive", &TelvoraPlan::inactive, Write::whenSet),
      flag("frozen", &TelvoraPlan::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraPlan::TelvoraPlan() = default;

TelvoraPlan::TelvoraPlan(std::string id) { this->id = std::move(id); }

TelvoraPlan::TelvoraPlan(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraPlan::~TelvoraPlan() = default;

void TelvoraPlan::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
