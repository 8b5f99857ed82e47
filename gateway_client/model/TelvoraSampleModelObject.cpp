/*
 * Decodes only the base keys and encodes no keys at all, because its field table is empty.
 */
#include "gateway_client/model/TelvoraSampleModelObject.h"

#include "gateway_client/model/detail/TelvoraCoding.h"

using namespace telvora_coding;

namespace {

// Fields in reading order.
const FieldTable<TelvoraSampleModelObject>& fields() {
  // Adding a member to the class is not enough to read or write it: it needs an entry here, which
  // then serves both directions.
  static const FieldTable<TelvoraSampleModelObject> table = {};
  return table;
}

}  // namespace

TelvoraSampleModelObject::TelvoraSampleModelObject() = default;

TelvoraSampleModelObject::TelvoraSampleModelObject(std::string id) { this->id = std::move(id); }

TelvoraSampleModelObject::TelvoraSampleModelObject(const ::platform::json::Decoder& decoder) {
  decodeFieldsAndBase(*this, decoder.container(), fields());
}

TelvoraSampleModelObject::~TelvoraSampleModelObject() = default;

void TelvoraSampleModelObject::encode(TelvoraJSON& to) const { encodeFields(*this, to, fields()); }
