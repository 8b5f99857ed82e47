/*
 * Checks how the fields that gateway records share are read from JSON and written back. A table
 * feeds inputs through the record helpers, and each row names either a check on the decoded object
 * or the kind of decoding error expected. Id and dates may be absent, while creator and modifier
 * must be there, as a bare id or as a whole login. Further tests cover two record types that skip
 * these fields and the encoding of a bare base.
 */
#include <gtest/gtest.h>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/TelvoraTxnData.h"
#include "tests/gateway_client/model/RecordTestSupport.h"

using namespace record_test;

TEST(TelvoraBase, BaseKeyCases) {
  using B = TelvoraBase;
  // The trailing false marks the rows about creator and modifier, whose JSON has to be taken
  // exactly as written. The other rows leave both out and are still expected to get past them.
  runCases<B>({
      {R"({"id":"r1","creator":"L1","modifier":"L2"})",
       {},
       [](const B& b) {
         EXPECT_EQ(b.id, "r1");
         EXPECT_FALSE(b.created);
         EXPECT_FALSE(b.modified);
         EXPECT_EQ(b.creator->id, "L1");
         EXPECT_FALSE(b.creator->username);
         EXPECT_EQ(b.modifier->id, "L2");
       },
       false},
      {R"({"id":null,"created":null,"modified":null})",
       {},
       [](const B& b) {
         EXPECT_FALSE(b.id);
         EXPECT_FALSE(b.created);
       }},
      {R"({"id":5})", Kind::typeMismatch},
      {R"({"modifier":"L2"})", Kind::keyNotFound, {}, false},
      {R"({"creator":"L1"})", Kind::keyNotFound, {}, false},
      {R"({"creator":null,"modifier":"L2"})", Kind::valueNotFound, {}, false},
      {R"({"creator":true,"modifier":"L2"})", Kind::typeMismatch, {}, false},
      {R"({"creator":[],"modifier":"L2"})", Kind::typeMismatch, {}, false},
      // An expanded creator without its own "creator" fails as a login; the text retry fails on the object.
      {R"({"creator":{"login":"x","modifier":"m"},"modifier":"L2"})", Kind::typeMismatch, {}, false},
      {R"({"creator":{"login":"x","username":"u","creator":"c","modifier":"m"},"modifier":"L2"})",
       {},
       [](const B& b) { EXPECT_EQ(b.creator->username, "u"); },
       false},
      {R"({"created":"2019-03-04T10:11:12.5Z"})", {}, [](const B& b) { EXPECT_TRUE(b.created); }},
      {R"({"created":1551694272})", Kind::typeMismatch},
      {R"({"created":"soon"})", Kind::dataCorrupted},
  });
  auto e = errorOf<B>(nlohmann::json::parse(R"({"modifier":"L2"})"));
  EXPECT_EQ(e->key()->stringValue, "creator");
}

TEST(TelvoraBase, PaymentAndTxnDataNeverReadTheBase) {
  // The date "bad" and the numeric creator below would make a base record fail. Decoding succeeds
  // and the id stays empty, so these two types do not read the shared keys at all.
  auto payment = decode<TelvoraPayment>(nlohmann::json::parse(R"({"id":"p1","created":"bad"})"));
  EXPECT_FALSE(payment->id);
  auto data = decode<TelvoraTxnData>(nlohmann::json::parse(R"({"txn":"t1","id":"d1","creator":5})"));
  EXPECT_FALSE(data->id);
}

TEST(TelvoraBase, BareBaseEncodesPresentFieldsOnly) {
  TelvoraBase base;
  base.id = "r1";
  EXPECT_EQ(encoded(base), nlohmann::json::parse(R"({"id":"r1"})"));
  base.creator = std::make_shared<TelvoraLogin>("l1");
  const auto json = encoded(base);
  ASSERT_TRUE(json["creator"].is_object());
  EXPECT_FALSE(json["creator"].contains("id"));  // the login writes its own keys only
  EXPECT_TRUE(json["creator"].contains("username"));
}
