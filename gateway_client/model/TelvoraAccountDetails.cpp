/*
 * Reads and writes the owned bank details through one shared key table. With no base class and no
 * identifier, decoding uses decodeFields rather than the decodeFieldsAndBase of the full records.
 */
#include "gateway_client/model/TelvoraAccountDetails.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraAccountDetails>& fields() {
  // The table is built on the first call and reused by each later decode and encode.
  static const FieldTable<TelvoraAccountDetails> table = {
      text("number", &TelvoraAccountDetails::number, Write::always),
      text("routing", &TelvoraAccountDetails::routing, Write::always),
      enumeration("method", &TelvoraAccountDetails::method, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraAccountDetails::TelvoraAccountDetails() = default;

TelvoraAccountDetails::TelvoraAccountDetails(const ::platform::json::Decoder& decoder) {
  decodeFields(*this, decoder.container(), fields());
}

TelvoraAccountDetails::~TelvoraAccountDetails() = default;

void TelvoraAccountDetails::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
