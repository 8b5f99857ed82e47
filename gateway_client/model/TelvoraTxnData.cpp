#include "gateway_client/model/TelvoraTxnData.h"

#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraTxn.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraTxnData>& fields() {
  static const FieldTable<TelvoraTxnData> table = {
      reference("txn", &TelvoraTxnData::txn, Reference::required, ReferenceWrite::idOnly),
      text("signature", &TelvoraTxnData::signature, Write::always),
  };
  return table;
}

}  // namespace

TelvoraTxnData::TelvoraTxnData() = default;

TelvoraTxnData::TelvoraTxnData(std::string id) { this->id = std::move(id); }

TelvoraTxnData::TelvoraTxnData(const ::platform::json::Decoder& decoder) {
  decodeFields(*this, decoder.container(), fields());
  // The base keys are never read: the identifier and dates stay absent whatever the object holds.
}

TelvoraTxnData::~TelvoraTxnData() = default;

void TelvoraTxnData::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
