/*
 * Reads and writes the payment instrument carried inside a transaction, using one table for both
 * directions. Unlike the other records here, it decodes with decodeFields alone and has no
 * reference to another record.
 */
#include "gateway_client/model/TelvoraPayment.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraPayment>& fields() {
  // Every entry is marked whenSet, so a card payment need not carry bank account keys, nor the
  // reverse.
  static const FieldTable<TelvoraPayment> table = {
      text("number", &TelvoraPayment::number, Write::whenSet),
      text("routing", &TelvoraPayment::routing, Write::whenSet),
      text("track", &TelvoraPayment::track, Write::whenSet),
      text("ksn", &TelvoraPayment::ksn, Write::whenSet),
      text("encrypted", &TelvoraPayment::encrypted, Write::whenSet),
      text("emv", &TelvoraPayment::emv, Write::whenSet),
      integer("cvv", &TelvoraPayment::cvv, Write::whenSet),
      enumeration("method", &TelvoraPayment::method, Write::whenSet),
  };
  return table;
}

}  // namespace

TelvoraPayment::TelvoraPayment() = default;

// The only constructor here that sets the identifier, since decoding leaves it absent.
TelvoraPayment::TelvoraPayment(std::string id) { this->id = std::move(id); }

TelvoraPayment::TelvoraPayment(const ::platform::json::Decoder& decoder) {
  decodeFields(*this, decoder.container(), fields());
  // A payment never reads the base keys: its identifier and dates stay absent.
}

TelvoraPayment::~TelvoraPayment() = default;

void TelvoraPayment::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
