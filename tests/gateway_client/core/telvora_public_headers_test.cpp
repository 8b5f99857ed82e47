// An application using the gateway records sees neither the JSON library nor the decoder's definition: every
// public header of the gateway client compiles without them, and a record still round-trips through bytes.
#include <gtest/gtest.h>

#include <string>

#include "gateway_client/core/CoreStatus.h"
#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraBuildConfig.h"
#include "gateway_client/core/TelvoraCCType.h"
#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/core/TelvoraEnvelope.h"
#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraJSON.h"
#include "gateway_client/core/TelvoraJournal.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraMoney.h"
#include "gateway_client/core/TelvoraNetworkRequest.h"
#include "gateway_client/core/TelvoraObject.h"
#include "gateway_client/core/TelvoraPaymentObject.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "gateway_client/core/TelvoraRDRTransMgrDelegate.h"
#include "gateway_client/core/TelvoraReaderEntryMode.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/core/TelvoraRequestForm.h"
#include "gateway_client/core/TelvoraResource.h"
#include "gateway_client/core/TelvoraResourceURL.h"
#include "gateway_client/core/TelvoraResponseDetails.h"
#include "gateway_client/core/TelvoraSearchParameter.h"
#include "gateway_client/core/TelvoraTransResponse.h"
#include "gateway_client/core/TelvoraURLEncoding.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/model/TelvoraAccount.h"
#include "gateway_client/model/TelvoraAccountDetails.h"
#include "gateway_client/model/TelvoraBatch.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraChargebackDisputeState.h"
#include "gateway_client/model/TelvoraCustomer.h"
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraEnum.h"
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

#if defined(NLOHMANN_JSON_VERSION_MAJOR)
#error "a public gateway client header includes the JSON library"
#endif

// The preprocessor check above fails the build if a header lets the JSON library in. This test
// covers the other half: with just those headers, the decode and encode templates must still
// compile, link and work for a real record.
TEST(TelvoraPublicHeaders, RecordDecodesAndEncodesWithoutTheJsonLibrary) {
  // Creator and modifier are part of the text because a record does not decode without them.
  // Leaving either out would end in a decoding error before the total is looked at.
  const std::string text = R"({"id":"t1","total":1250,"currency":"USD","creator":"l1","modifier":"l1"})";
  // The input is passed as text because this file has no JSON value type it could name. The record
  // type is given explicitly, since nothing in the argument tells the template what to build.
  const auto txn = TelvoraUtilities::decodeText<TelvoraTxn>(text);
  // The assertion ends the test on a null record, because the lines below dereference it.
  ASSERT_NE(txn, nullptr);
  EXPECT_EQ(txn->total, 1250);
  // The upload body carries the record's own keys.
  const platform::Bytes body = TelvoraUtilities::encode(*txn);
  // The encoder returns bytes, which are copied into a string so that they can be searched.
  const std::string uploaded(body.begin(), body.end());
  // With no JSON library here to parse the body, the check looks for literal text. That ties it to
  // the encoder's spacing, a blank after the colon: a compact "total":1250 would fail although it
  // means the same.
  EXPECT_NE(uploaded.find("\"total\": 1250"), std::string::npos) << uploaded;
  EXPECT_NE(uploaded.find("\"currency\": \"USD\""), std::string::npos) << uploaded;
}
