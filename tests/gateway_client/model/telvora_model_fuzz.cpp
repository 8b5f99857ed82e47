// Arbitrary bytes decoded as every gateway record, then encoded again: any failure must be a DecodingError or an
// EncodeError, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>

#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "gateway_client/model/TelvoraAccount.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraCustomer.h"
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraFund.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraMember.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraPlan.h"
#include "gateway_client/model/TelvoraSampleModelObject.h"
#include "gateway_client/model/TelvoraSession.h"
#include "gateway_client/model/TelvoraSubscription.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "gateway_client/model/TelvoraTxnData.h"

namespace {

// Encoding runs in two stages: the record fills a TelvoraJSON object, then that object becomes the
// encoder's output. The two empty handlers accept the two permitted failures. Another exception
// would leave this function and the entry point below uncaught, ending the process, and that is
// how the fuzzer notices it.
template <typename T>
void roundTrip(const nlohmann::json& document) {
  try {
    auto record = TelvoraUtilities::decode<T>(document);
    TelvoraJSON out;
    record->encode(out);
    (void)TelvoraUtilities::encode(out);
  } catch (const platform::json::DecodingError&) {
  } catch (const platform::json::EncodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json document;
  // Only the parse sits in this try block. Input that isn't JSON ends the run here, since there is
  // no document to decode.
  try {
    document = TelvoraUtilities::parseJSON(platform::Bytes(data, data + size));
  } catch (const platform::json::DecodingError&) {
    return 0;
  }
  (void)TelvoraUtilities::prettyPrintJSON(platform::Bytes(data, data + size));
  // The document is parsed once and passed by const reference, so each type starts from the same
  // value. A type that rejects it returns normally from roundTrip, and the next one is still
  // tried. A new record class needs its own line here to be covered.
  roundTrip<TelvoraAccount>(document);
  roundTrip<TelvoraAccountDetails>(document);
  roundTrip<TelvoraPayment>(document);
  roundTrip<TelvoraMember>(document);
  roundTrip<TelvoraFund>(document);
  roundTrip<TelvoraSampleModelObject>(document);
  roundTrip<TelvoraEntity>(document);
  roundTrip<TelvoraMerchant>(document);
  roundTrip<TelvoraLogin>(document);
  roundTrip<TelvoraTxn>(document);
  roundTrip<TelvoraTxnData>(document);
  roundTrip<TelvoraChargeback>(document);
  roundTrip<TelvoraSubscription>(document);
  roundTrip<TelvoraSession>(document);
  roundTrip<TelvoraCustomer>(document);
  roundTrip<TelvoraBatch>(document);
  roundTrip<TelvoraPlan>(document);
  return 0;
}
