/*
 * Maps a subscription to and from JSON through one field table, which the decoding constructor
 * extends with the base keys and encode() runs alone.
 */
#include "gateway_client/model/TelvoraSubscription.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraSubscription>& fields() {
  // The plan must be an identifier text or an object that decodes as a plan. A plan object without
  // its own required merchant is dropped and then read as text, so the whole subscription fails
  // with a type mismatch. On writing, a plan that has no id is left out.
  static const FieldTable<TelvoraSubscription> table = {
      reference("plan", &TelvoraSubscription::plan, Reference::required, ReferenceWrite::idOnly),
      text("descriptor", &TelvoraSubscription::descriptor, Write::always),
      integer("start", &TelvoraSubscription::start, Write::always),
      integer("finish", &TelvoraSubscription::finish, Write::always),
      integer("tax", &TelvoraSubscription::tax, Write::always),
      flag("inactive", &TelvoraSubscription::inactive, Write::whenSet),
      flag("frozen", &TelvoraSubscription::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraSubscription::TelvoraSubscription() = default;

TelvoraSubscription::TelvoraSubscription(std::string id) { this->id = std::move(id); }

TelvoraSubscription::TelvoraSubscription(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraSubscription::~TelvoraSubscription() = default;

void TelvoraSubscription::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
