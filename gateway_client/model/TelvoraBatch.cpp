/*
 * Decodes and encodes a batch through one table of keys and members, so both directions stay in
 * step. Decoding adds the inherited base fields, which encoding leaves out.
 */
#include "gateway_client/model/TelvoraBatch.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraMerchant.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraBatch>& fields() {
  // The date pattern has no time of day, so an hour held in date is not sent. merchant is marked
  // required for reading and goes out as its identifier only.
  static const FieldTable<TelvoraBatch> table = {
      reference("merchant", &TelvoraBatch::merchant, Reference::required, ReferenceWrite::idOnly),
      text("clientRef", &TelvoraBatch::clientRef, Write::always),
      enumeration("status", &TelvoraBatch::status, Write::whenSet),
      patternDate("date", &TelvoraBatch::date, "yyyy-MM-dd", Write::always),
      flag("inactive", &TelvoraBatch::inactive, Write::whenSet),
      flag("frozen", &TelvoraBatch::frozen, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraBatch::TelvoraBatch() = default;

TelvoraBatch::TelvoraBatch(std::string id) { this->id = std::move(id); }

TelvoraBatch::TelvoraBatch(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraBatch::~TelvoraBatch() = default;

void TelvoraBatch::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
