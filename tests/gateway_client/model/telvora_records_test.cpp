// Decoding and encoding of every gateway record: one table of cases per class, the exact key set each class
// writes for an empty record, and the resource paths.
#include <gtest/gtest.h>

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
#include "platform/dates/Date.h"
#include "tests/gateway_client/model/RecordTestSupport.h"

using namespace record_test;
using platform::dates::Date;
using Keys = std::set<std::string>;

namespace {
// Counts seconds from 1970-01-01 00:00 UTC. For example, 1551694272 is 17959 days (2019-03-04)
// plus 36672 seconds (10:11:12).
Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
}  // namespace

// Compares whole key sets, so a key that goes missing fails just as an extra one does. Several
// records are built with an id, and "id" still isn't among the expected keys.
TEST(Records, EmptyRecordsWriteExactlyTheirAlwaysKeys) {
  // The record's own "login" reference and its "confirmed" flag aren't listed: while unset they
  // are left out instead of being written as null.
  const Keys loginKeys{"username", "password", "first",    "middle", "last",     "email",
                       "fax",      "phone",    "country",  "zip",    "state",    "city",
                       "address1", "address2", "division", "roles",  "lastLogin"};
  struct Case {
    const char* name;
    // Held through the base class, so the keys found depend on encoding reaching the derived class
    // from a TelvoraBase reference.
    std::shared_ptr<TelvoraBase> record;
    Keys keys;
  } cases[] = {
      {"Account", std::make_shared<TelvoraAccount>(), {"token", "name", "description", "currency", "account"}},
      {"Payment", std::make_shared<TelvoraPayment>(), {}},
      {"Member",
       std::make_shared<TelvoraMember>("m1"),
       {"title", "first", "middle", "last", "ssn", "dob", "dl", "dlstate", "ownership", "address1", "address2", "city",
        "state", "zip", "country", "phone", "fax", "email"}},
      {"Fund", std::make_shared<TelvoraFund>("f1"), {"currency", "reserved", "pending", "available", "total"}},
      {"Entity", std::make_shared<TelvoraEntity>(), {"ipCreated", "ipModified", "clientIp",     "parameter", "name",
                                                     "address1",  "address2",   "city",         "state",     "zip",
                                                     "country",   "phone",      "fax",          "email",     "website",
                                                     "ein",       "tcVersion",  "tcAcceptIp",   "currency",  "custom",
                                                     "tcIp",      "timezone",   "tcAcceptDate", "type",      "tcDate"}},
      {"Merchant",
       std::make_shared<TelvoraMerchant>("m1"),
       {"dba", "new", "amex", "discover", "mcc", "established", "annualCCSales", "avgTicket", "boarded", "tcVersion",
        "status", "tnStatus"}},
      {"Sample", std::make_shared<TelvoraSampleModelObject>("s1"), {}},
      {"Login", std::make_shared<TelvoraLogin>("l1"), loginKeys},
      {"Chargeback",
       std::make_shared<TelvoraChargeback>("c1"),
       {"mid", "description", "cycle", "currency", "platform", "ref", "reason", "reasonCode", "bankRef",
        "chargebackRef", "status", "lastStatusChange", "total", "representedTotal", "issued", "received", "reply"}},
      {"TxnData", std::make_shared<TelvoraTxnData>(), {"signature"}},
      {"Subscription", std::make_shared<TelvoraSubscription>("s1"), {"descriptor", "start", "finish", "tax"}},
      {"Session", std::make_shared<TelvoraSession>(), {"key"}},
      {"Customer",
       std::make_shared<TelvoraCustomer>(),
       {"first", "middle", "last", "company", "email", "fax", "phone", "country", "zip", "state", "city", "address1",
        "address2"}},
      {"Batch", std::make_shared<TelvoraBatch>(), {"clientRef", "date"}},
      {"Plan", std::make_shared<TelvoraPlan>(), {"name", "description", "scheduleFactor", "amount"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto json = encoded(*c.record);
    EXPECT_EQ(keysOf(json), c.keys);
    // An unset member in the always-written group must appear as an explicit null, not as an empty
    // text or a zero.
    for (const auto& [key, value] : json.items()) EXPECT_TRUE(value.is_null()) << key;
  }
  // The transaction: every text and integer key but "descriptor", plus "approved", "terminalCapability",
  // "entryMode" and "captured" (43 keys).
  const auto txn = encoded(TelvoraTxn());
  // The count catches an added or lost key without spelling out all 43. The checks below then pin
  // the keys whose group is easy to mistake.
  EXPECT_EQ(txn.size(), 43u);
  // These are left out while unset. "reserved" is in this list although a fund always writes a key
  // of the same name, so the rule belongs to the class and not to the key.
  for (const char* absent : {"descriptor", "type", "origin", "status", "reserved", "merchant", "payment", "cvv",
                             "signature", "txnData", "id"}) {
    EXPECT_FALSE(txn.contains(absent)) << absent;
  }
  EXPECT_TRUE(txn.contains("captured"));
  EXPECT_TRUE(txn.contains("platform"));
  EXPECT_TRUE(txn.contains("mid"));
  // Details owned by an account.
  TelvoraJSON details;
  // The details write into a TelvoraJSON directly, the way an account's nested object is filled.
  // "method" is missing because it is unset; once set it is written as a number.
  TelvoraAccountDetails().encode(details);
  EXPECT_EQ(keysOf(details), (Keys{"number", "routing"}));
}

TEST(Records, ResourcePaths) {
  // Pointers to the base class let one loop check each path through TelvoraResource. The table
  // owns the objects, and the loop below frees them one by one.
  const std::pair<const TelvoraResource*, const char*> cases[] = {
      {new TelvoraAccount, "/accounts"},
      {new TelvoraMember, "/members"},
      {new TelvoraPayment, "/INVALID"},
      {new TelvoraEntity, "/entities"},
      {new TelvoraSampleModelObject, "/"},
      {new TelvoraFund, "/funds"},
      {new TelvoraMerchant, "/merchants"},
      {new TelvoraChargeback, "/chargebacks"},
      {new TelvoraLogin, "/logins"},
      {new TelvoraTxnData, "/txnDatas"},
      {new TelvoraSubscription, "/subscriptions"},
      {new TelvoraTxn, "/txns"},
      {new TelvoraCustomer, "/customers"},
      {new TelvoraSession, "/sessions"},
      {new TelvoraBatch, "/batches"},
      {new TelvoraPlan, "/plans"},
  };
  for (const auto& [resource, path] : cases) {
    // EXPECT_EQ carries on after a mismatch, so the delete that follows is still reached. An
    // ASSERT here would return early and leak this object and the rest of the table.
    EXPECT_EQ(resource->methodPath(), path);
    delete resource;
  }
  // Decoding never changes the path, whatever the object holds.
  EXPECT_EQ(decode<TelvoraTxn>(withBase(R"({"methodPath":"/x"})"))->methodPath(), "/txns");
}

// The same const transaction gives two different URLs, which shows that the URL is built from the
// global settings at the call and not stored when the record is created.
TEST(Records, UrlFollowsTheHostSettingOfTheMoment) {
  // The settings live in a process-wide singleton, so values left by an earlier test would change
  // the first expected URL.
  TelvoraGlobals::sharedInstance().resetForTesting();
  const TelvoraTxn txn;
  EXPECT_EQ(txn.url(), "https://test-api.telvora.com/txns");
  // Both settings change before the next check. With test mode off, the host given here is used as
  // it stands, followed by the resource path.
  TelvoraSetAPIHostname("gw.example");
  TelvoraSetTestMode(false);
  EXPECT_EQ(txn.url(), "https://gw.example/txns");
  // The path of this class is just "/", so its URL is the host with a single trailing slash.
  EXPECT_EQ(TelvoraSampleModelObject().url(), "https://gw.example/");
  // Puts the defaults back for the tests that run later in the same process.
  TelvoraGlobals::sharedInstance().resetForTesting();
}

// Checked at compile time, so a class that stops meeting the concept breaks the build instead of a
// test run. Account details live inside an account and have no path of their own, hence the
// negated term.
static_assert(TelvoraResourceModel<TelvoraTxn> && TelvoraResourceModel<TelvoraSession> &&
              TelvoraResourceModel<TelvoraSampleModelObject> && !TelvoraResourceModel<TelvoraAccountDetails>);

TEST(Records, DecodeFromText) {
  // The text goes straight to decodeText without passing through withBase, so it has to carry
  // "creator" and "modifier" itself.
  auto session =
      TelvoraUtilities::decodeText<TelvoraSession>(R"({"login":"l1","key":"k","creator":"c","modifier":"m"})");
  EXPECT_EQ(session->key, "k");
  // Unfinished JSON surfaces as the same exception type as a wrong member, so callers need only
  // one handler for both.
  EXPECT_THROW(TelvoraUtilities::decodeText<TelvoraSession>("{"), platform::json::DecodingError);
}

TEST(Records, NoRecordWritesBaseKeys) {
  // The id, creator and creation time are filled in on purpose: their absence from the output then
  // comes from the encoder and not from empty members.
  TelvoraTxn txn("t1");
  txn.creator = std::make_shared<TelvoraLogin>("l1");
  txn.created = at(0);
  const auto json = encoded(txn);
  for (const char* key : {"id", "created", "modified", "creator", "modifier", "methodPath"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
}

// Rows with the final false skip the added base references. {"entity":null} then reports
// valueNotFound although "creator" is missing too, so the entity is read before the base.
TEST(Account, DecodingCases) {
  using A = TelvoraAccount;
  // "status" takes a number or decimal text, but the two fail differently: the text "7" leaves it
  // empty, while the number 7 is a type mismatch. "primary" is a flag carried as a number, so 2
  // reads as true and 0 as false, and a JSON true is refused.
  runCases<A>({
      {R"({"entity":"e1"})",
       {},
       [](const A& a) {
         // A fatal assertion in a check returns from the lambda only. It keeps the next line from
         // dereferencing an empty pointer, and the remaining rows still run.
         ASSERT_TRUE(a.entity);
         EXPECT_EQ(a.entity->id, "e1");
         // A reference given as text yields a record that holds just its id; its other members
         // stay empty.
         EXPECT_FALSE(a.entity->name);
         EXPECT_EQ(a.creator->id, "l1");
         EXPECT_FALSE(a.status);
         EXPECT_FALSE(a.account);
       }},
      {R"({})", Kind::keyNotFound, {}, false},
      {R"({"entity":null})", Kind::valueNotFound, {}, false},
      {R"({"entity":"e1"})", Kind::keyNotFound, {}, false},  // base "creator" missing
      {R"({"entity":"e1","status":3})", {}, [](const A& a) { EXPECT_EQ(a.status, TelvoraAccountStatus::verified); }},
      {R"({"entity":"e1","status":"3"})", {}, [](const A& a) { EXPECT_EQ(a.status, TelvoraAccountStatus::verified); }},
      {R"({"entity":"e1","status":"7"})", {}, [](const A& a) { EXPECT_FALSE(a.status); }},
      {R"({"entity":"e1","status":"ok"})", {}, [](const A& a) { EXPECT_FALSE(a.status); }},
      {R"({"entity":"e1","status":7})", Kind::typeMismatch},
      {R"({"entity":"e1","primary":2})", {}, [](const A& a) { EXPECT_EQ(a.primary, true); }},
      {R"({"entity":"e1","primary":0})", {}, [](const A& a) { EXPECT_EQ(a.primary, false); }},
      {R"({"entity":"e1","primary":true})", Kind::typeMismatch},
      {R"({"entity":"e1","account":{"method":9,"number":"123"}})",
       {},
       [](const A& a) {
         // The nested object has no "creator" or "modifier" and still decodes, so account details
         // don't need the base references that the account itself does.
         ASSERT_TRUE(a.account);
         EXPECT_EQ(a.account->method, TelvoraAccountMethod::savingsAccount);
         EXPECT_EQ(a.account->number, "123");
         EXPECT_FALSE(a.account->routing);
       }},
      {R"({"entity":"e1","account":{"method":1}})", Kind::dataCorrupted},
  });
  // Decodes the last failing row again, because runCases compares only the kind of an error, not
  // its message or path.
  auto e = errorOf<A>(withBase(R"({"entity":"e1","account":{"method":1}})"));
  EXPECT_EQ(e->debugDescription(), "Cannot initialize TelvoraAccountMethod from invalid Int value 1");
  // The path runs from the outermost key inwards. The size is asserted first so that the two index
  // reads below stay in range.
  ASSERT_EQ(e->codingPath().size(), 2u);
  EXPECT_EQ(e->codingPath()[0].stringValue, "account");
  EXPECT_EQ(e->codingPath()[1].stringValue, "method");
}

TEST(Account, Encoding) {
  TelvoraAccount account;
  // Only the id of a referenced record is written, as plain text, whatever else the entity holds.
  account.entity = std::make_shared<TelvoraEntity>("e1");
  account.status = TelvoraAccountStatus::ready;
  account.frozen = false;
  auto json = encoded(account);
  EXPECT_EQ(json["entity"], "e1");
  EXPECT_EQ(json["status"], 1);
  // A flag is written as 0 or 1. False is a set value and is written, while the unset "inactive"
  // is left out.
  EXPECT_EQ(json["frozen"], 0);
  EXPECT_FALSE(json.contains("inactive"));
  // A reference without an id has nothing to write, so the key disappears instead of turning into
  // null.
  account.entity = std::make_shared<TelvoraEntity>();
  EXPECT_FALSE(encoded(account).contains("entity"));

  TelvoraAccountDetails details;
  details.method = TelvoraAccountMethod::corporateCheckingAccount;
  TelvoraJSON out;
  details.encode(out);
  // An enumeration is written as its number, here 10, while the unset texts stay as nulls.
  EXPECT_EQ(out, nlohmann::json::parse(R"({"method":10,"number":null,"routing":null})"));
}

TEST(Payment, DecodingAndEncoding) {
  using P = TelvoraPayment;
  // Each row passes false for the base references because a payment doesn't need them. "method"
  // takes a JSON number only: an unknown 6 is corrupted data, and the text "2" is a type mismatch.
  runCases<P>({
      {R"({"id":"p1","number":"1234"})",
       {},
       [](const P& p) {
         EXPECT_EQ(p.number, "1234");
         // The "id" in the object is ignored, so a payment decoded from an object has no id. A
         // payment given as plain text inside a transaction does get one.
         EXPECT_FALSE(p.id);
         EXPECT_FALSE(p.creator);
       },
       false},
      {R"({"method":2})", {}, [](const P& p) { EXPECT_EQ(p.method, TelvoraPaymentMethod::Visa); }, false},
      {R"({"method":6})", Kind::dataCorrupted, {}, false},
      {R"({"method":"2"})", Kind::typeMismatch, {}, false},
      {R"({"cvv":123})", {}, [](const P& p) { EXPECT_EQ(p.cvv, 123); }, false},
      {R"({"cvv":"123"})", Kind::typeMismatch, {}, false},
      {R"({"creator":5,"modified":"not a date"})", {}, {}, false},  // base keys are never read
  });
  EXPECT_EQ(errorOf<P>(nlohmann::json::parse(R"({"method":6})"))->debugDescription(),
            "Cannot initialize TelvoraPaymentMethod from invalid Int value 6");

  TelvoraPayment payment;
  payment.method = TelvoraPaymentMethod::MasterCard;
  payment.track = "t";
  payment.ksn = "k";
  // Comparing the whole object also proves that the unset "number" and "cvv" are left out.
  EXPECT_EQ(encoded(payment), nlohmann::json::parse(R"({"method":3,"track":"t","ksn":"k"})"));
  // With nothing set, the result is an empty object and not null.
  EXPECT_EQ(encoded(TelvoraPayment()), nlohmann::json::object());
}

TEST(Member, DecodingCases) {
  using M = TelvoraMember;
  // The outer brace is left open, and the first row adds it. The nested merchant carries its own
  // "creator" and "modifier" because withBase adds them to the top level only.
  const std::string fullMerchant = R"({"merchant":{"entity":"e1","dba":"Shop","creator":"l1","modifier":"l1"})";
  // A merchant is tried as an object, then as text. When the object read fails, the text read
  // fails on the object too, and so a missing nested "creator" shows up as a type mismatch. "dob"
  // takes whole numbers or decimal text, and other text such as "1980-01-01" leaves it empty.
  // "ownership" takes only a number. "primary" is true just for values above zero, so -3 reads as
  // false.
  runCases<M>({
      {fullMerchant + "}", {}, [](const M& m) { EXPECT_EQ(m.merchant->dba, "Shop"); }},
      {R"({"merchant":"m1"})", {}, [](const M& m) { EXPECT_EQ(m.merchant->id, "m1"); }},
      {R"({})", Kind::keyNotFound},
      {R"({"merchant":null})", Kind::valueNotFound},
      {R"({"merchant":5})", Kind::typeMismatch},
      {R"({"merchant":{"entity":"e1"}})", Kind::typeMismatch},  // the merchant object lacks "creator"
      {R"({"merchant":"m1","dob":42})", {}, [](const M& m) { EXPECT_EQ(m.dob, 42); }},
      {R"({"merchant":"m1","dob":"42"})", {}, [](const M& m) { EXPECT_EQ(m.dob, 42); }},
      {R"({"merchant":"m1","dob":"+42"})", {}, [](const M& m) { EXPECT_EQ(m.dob, 42); }},
      {R"({"merchant":"m1","dob":"-7"})", {}, [](const M& m) { EXPECT_EQ(m.dob, -7); }},
      {R"({"merchant":"m1","dob":"1980-01-01"})", {}, [](const M& m) { EXPECT_FALSE(m.dob); }},
      {R"({"merchant":"m1","dob":""})", {}, [](const M& m) { EXPECT_FALSE(m.dob); }},
      {R"({"merchant":"m1","dob":true})", Kind::typeMismatch},
      {R"({"merchant":"m1","dob":1.5})", Kind::typeMismatch},
      {R"({"merchant":"m1","ownership":25})", {}, [](const M& m) { EXPECT_EQ(m.ownership, 25); }},
      {R"({"merchant":"m1","ownership":"25"})", Kind::typeMismatch},
      {R"({"merchant":"m1","primary":7})", {}, [](const M& m) { EXPECT_EQ(m.primary, true); }},
      {R"({"merchant":"m1","primary":-3})", {}, [](const M& m) { EXPECT_EQ(m.primary, false); }},
  });
  TelvoraMember member;
  member.merchant = std::make_shared<TelvoraMerchant>("m1");
  member.primary = true;
  member.frozen = false;
  // Taken from a decoded record so that the text "42" passes through the member and comes out
  // below as the number 42.
  member.dob = decode<M>(withBase(R"({"merchant":"m1","dob":"42"})"))->dob;
  const auto json = encoded(member);
  EXPECT_EQ(json["merchant"], "m1");
  EXPECT_EQ(json["primary"], 1);
  EXPECT_EQ(json["frozen"], 0);
  EXPECT_EQ(json["dob"], 42);
  EXPECT_FALSE(json.contains("inactive"));
}

TEST(Fund, DecodingCases) {
  using F = TelvoraFund;
  // "pending" is text and "total" a number, though both look like amounts: 500 fails for the first
  // and "500" for the second. The entity in the last row lacks its own required references, so it
  // fails as an object and then as text.
  runCases<F>({
      {R"({"entity":{"login":"l2","name":"Acme","creator":"l1","modifier":"l1"}})",
       {},
       [](const F& f) { EXPECT_EQ(f.entity->name, "Acme"); }},
      {R"({"entity":"e1","pending":"12.50"})", {}, [](const F& f) { EXPECT_EQ(f.pending, "12.50"); }},
      {R"({"entity":"e1","pending":500})", Kind::typeMismatch},
      {R"({"entity":"e1","total":"500"})", Kind::typeMismatch},
      {R"({"entity":"e1","inactive":-1})", {}, [](const F& f) { EXPECT_EQ(f.inactive, false); }},
      {R"({"entity":"e1","inactive":false})", Kind::typeMismatch},
      {R"({"entity":{"name":"no login"}})", Kind::typeMismatch},
  });
  TelvoraFund fund;
  fund.entity = std::make_shared<TelvoraEntity>("e1");
  // Only one flag is set, which is enough to show that true is written as the number 1.
  fund.frozen = true;
  const auto json = encoded(fund);
  EXPECT_EQ(json["entity"], "e1");
  EXPECT_EQ(json["frozen"], 1);
}

TEST(Entity, DecodingCases) {
  using E = TelvoraEntity;
  // The date texts here carry no zone and are read in the device's zone. Fixing it to UTC makes
  // 10:11:12 equal 1551694272 on any machine; the setting must last until the encoding checks at
  // the end.
  platform::dates::ScopedDeviceSettings device("UTC");
  // "timezone" accepts signed decimal text, so "+3" gives 3, but " 3" and "EST" leave it empty.
  // "tcDate" is just as forgiving with text it can't read, such as a date without a time, yet a
  // number there is an error. "type" is strict: unknown numbers on either side, 7 and -1, are
  // corrupted data.
  runCases<E>({
      {R"({"login":"l1"})", {}, [](const E& e) { EXPECT_EQ(e.login->id, "l1"); }},
      {R"({"login":{"login":"l0","username":"u","creator":"l1","modifier":"l1"}})",
       {},
       [](const E& e) { EXPECT_EQ(e.login->username, "u"); }},
      {R"({})", Kind::keyNotFound},
      {R"({"login":"l1","timezone":-5})", {}, [](const E& e) { EXPECT_EQ(e.timezone, -5); }},
      {R"({"login":"l1","timezone":"-5"})", {}, [](const E& e) { EXPECT_EQ(e.timezone, -5); }},
      {R"({"login":"l1","timezone":"+3"})", {}, [](const E& e) { EXPECT_EQ(e.timezone, 3); }},
      {R"({"login":"l1","timezone":"EST"})", {}, [](const E& e) { EXPECT_FALSE(e.timezone); }},
      {R"({"login":"l1","timezone":" 3"})", {}, [](const E& e) { EXPECT_FALSE(e.timezone); }},
      {R"({"login":"l1","timezone":true})", Kind::typeMismatch},
      {R"({"login":"l1","timezone":5.5})", Kind::typeMismatch},
      {R"({"login":"l1","tcAcceptDate":"7"})", Kind::typeMismatch},
      {R"({"login":"l1","type":2})",
       {},
       [](const E& e) { EXPECT_EQ(e.type, TelvoraEntityType::limitedLiabilityCompany); }},
      {R"({"login":"l1","type":7})", Kind::dataCorrupted},
      {R"({"login":"l1","type":-1})", Kind::dataCorrupted},
      {R"({"login":"l1","type":"2"})", Kind::typeMismatch},
      {R"({"login":"l1","tcDate":"2019-03-04 10:11:12"})", {}, [](const E& e) { EXPECT_EQ(e.tcDate, at(1551694272)); }},
      {R"({"login":"l1","tcDate":"2019-03-04"})", {}, [](const E& e) { EXPECT_FALSE(e.tcDate); }},
      {R"({"login":"l1","tcDate":5})", Kind::typeMismatch},
  });
  // Starts from the text "2" to show that the way a value arrived isn't kept: it is written back
  // as a number.
  auto entity = decode<E>(withBase(R"({"login":"l1","timezone":"2","tcDate":"2019-03-04 10:11:12"})"));
  const auto json = encoded(*entity);
  EXPECT_EQ(json["timezone"], 2);
  // The written date gains four fraction digits that the text read above didn't have.
  EXPECT_EQ(json["tcDate"], "2019-03-04 10:11:12.0000");
  EXPECT_EQ(json["login"], "l1");
  // Swaps in a login without an id, which removes the key although the pointer is set.
  entity->login = std::make_shared<TelvoraLogin>();
  EXPECT_FALSE(encoded(*entity).contains("login"));
}

TEST(Merchant, DecodingCases) {
  using M = TelvoraMerchant;
  // "lastActivity" has no zone in its text either, so the expected second holds only while the
  // device is set to UTC.
  platform::dates::ScopedDeviceSettings device("UTC");
  // The JSON key "new" fills the member isNew by the same above-zero rule as the other flags.
  // "lastActivity" expects a space between date and time; the form with T and Z isn't an error but
  // leaves it empty.
  runCases<M>({
      {R"({"entity":"e1","new":7})", {}, [](const M& m) { EXPECT_EQ(m.isNew, true); }},
      {R"({"entity":"e1","new":-3})", {}, [](const M& m) { EXPECT_EQ(m.isNew, false); }},
      {R"({"entity":"e1","new":true})", Kind::typeMismatch},
      {R"({"entity":"e1","status":2,"tnStatus":0})",
       {},
       [](const M& m) {
         EXPECT_EQ(m.status, TelvoraMerchantStatus::boarded);
         // Zero is a real value of this enumeration, so it must give pending and not an empty
         // member.
         EXPECT_EQ(m.tnStatus, TelvoraTaxIDStatus::pending);
       }},
      {R"({"entity":"e1","status":5})", Kind::dataCorrupted},
      {R"({"entity":"e1","status":"2"})", Kind::typeMismatch},
      {R"({"entity":"e1","lastActivity":"2019-03-04 10:11:12"})",
       {},
       [](const M& m) { EXPECT_EQ(m.lastActivity, at(1551694272)); }},
      {R"({"entity":"e1","lastActivity":"2019-03-04T10:11:12Z"})",
       {},
       [](const M& m) { EXPECT_FALSE(m.lastActivity); }},
      {R"({"entity":{"name":"no login","creator":"l1","modifier":"l1"}})", Kind::typeMismatch},
  });
  auto merchant = decode<M>(withBase(R"({"entity":"e1","lastActivity":"2019-03-04 10:11:12"})"));
  merchant->inactive = false;
  merchant->frozen = true;
  merchant->isNew = true;
  const auto json = encoded(*merchant);
  // "lastActivity" is read but not written: the record decoded above has it set, and the key is
  // still missing.
  EXPECT_FALSE(json.contains("lastActivity"));
  EXPECT_EQ(json["entity"], "e1");
  EXPECT_EQ(json["inactive"], 0);
  EXPECT_EQ(json["frozen"], 1);
  // "new" is written as a JSON boolean, unlike "inactive" and "frozen" just above, which are
  // written as 0 and 1. The JSON library doesn't treat 1 and true as equal, so this check tells
  // the two forms apart.
  EXPECT_EQ(json["new"], true);
}

// Covers the lookup from text to key. A known key gives back its own text; anything else gives an
// empty result.
TEST(Merchant, CodingKeysFromText) {
  for (const char* key : {"lastActivity", "entity", "dba", "new", "established", "annualCCSales", "avgTicket", "amex",
                          "discover", "mcc", "status", "boarded", "tnStatus", "tcVersion", "inactive", "frozen"}) {
    EXPECT_EQ(TelvoraMerchant::codingKey(key), key);
  }
  // The match is exact, so a different case or a trailing space fails. The member name isNew is no
  // key, because the JSON name is "new", and the base keys "id" and "creator" aren't part of this
  // list.
  for (const char* text : {"isNew", "Dba", "dba ", "id", "creator", "0", ""}) {
    EXPECT_FALSE(TelvoraMerchant::codingKey(text)) << text;
  }
}

TEST(SampleModelObject, ReadsOnlyTheBase) {
  auto sample = decode<TelvoraSampleModelObject>(withBase(R"({"CHANGEME":"x","id":"s1"})"));
  // The object does hold this key, and it is passed over, while "id" from the same object is read
  // by the base.
  EXPECT_FALSE(sample->CHANGEME);
  EXPECT_EQ(sample->id, "s1");
  EXPECT_EQ(errorOf<TelvoraSampleModelObject>(nlohmann::json::array())->kind(), Kind::typeMismatch);
  // The literal becomes a JSON string value here; it isn't parsed as JSON text. Like the array
  // above, it fails because it isn't an object.
  EXPECT_EQ(errorOf<TelvoraSampleModelObject>("text")->kind(), Kind::typeMismatch);
  sample->CHANGEME = "y";
  // Even a member that has been set isn't written, so the output stays an empty object.
  EXPECT_EQ(encoded(*sample), nlohmann::json::object());
}

TEST(Login, DecodingCases) {
  using L = TelvoraLogin;
  // "lastLogin" is read in the device's zone, so UTC is fixed for both the decoding rows and the
  // text compared at the end.
  platform::dates::ScopedDeviceSettings device("UTC");
  // A login requires a "login" reference of its own, so a nested login object needs one as well,
  // and a chain of them ends only with a plain id. "lastLogin" is left empty by text in another
  // form, including a date alone, while a number there fails the whole record.
  runCases<L>({
      {R"({"login":"l0"})",
       {},
       [](const L& l) {
         EXPECT_EQ(l.login->id, "l0");
         EXPECT_FALSE(l.login->username);
         // A login made from a bare id is still a full record of its class, with the right
         // resource path.
         EXPECT_EQ(l.login->methodPath(), "/logins");
       }},
      {R"({"login":{"username":"u","creator":"l1","modifier":"l1"}})", Kind::typeMismatch},  // nested lacks "login"
      {R"({})", Kind::keyNotFound},
      {R"({"login":null})", Kind::valueNotFound},
      {R"({"login":"l0","lastLogin":"2019-02-03 10:11:12"})",
       {},
       [](const L& l) { EXPECT_EQ(l.lastLogin, at(1549188672)); }},
      {R"({"login":"l0","lastLogin":"2019-02-03T10:11:12Z"})", {}, [](const L& l) { EXPECT_FALSE(l.lastLogin); }},
      {R"({"login":"l0","lastLogin":"2019-02-03"})", {}, [](const L& l) { EXPECT_FALSE(l.lastLogin); }},
      {R"({"login":"l0","lastLogin":5})", Kind::typeMismatch},
      {R"({"login":"l0","confirmed":1})", {}, [](const L& l) { EXPECT_EQ(l.confirmed, true); }},
      {R"({"login":"l0","confirmed":-3})", {}, [](const L& l) { EXPECT_EQ(l.confirmed, false); }},
      {R"({"login":"l0","confirmed":true})", Kind::typeMismatch},
      {R"({"login":"l0","roles":7})", {}, [](const L& l) { EXPECT_EQ(l.roles, 7); }},
      {R"({"login":"l0","roles":"7"})", Kind::typeMismatch},
  });
  auto login = decode<L>(withBase(R"({"login":"l0","lastLogin":"2019-02-03 10:11:12","password":"pw"})"));
  const auto json = encoded(*login);
  EXPECT_EQ(json["lastLogin"], "2019-02-03 10:11:12.0000");
  // The nested login shrinks back to its id on the way out.
  EXPECT_EQ(json["login"], "l0");
  EXPECT_EQ(json["password"], "pw");
}

// References are optional here, unlike the merchant of a member: the number 17, or an object
// without its base references, leaves the merchant empty instead of failing the transaction. The
// transaction's own "creator" is still required, as the last row shows.
TEST(Txn, DecodingCases) {
  using T = TelvoraTxn;
  // "type" and "origin" reject unknown numbers, while "status" and "reserved" given as unknown
  // text are left empty. "entryMode" keeps text as it came, so "05" keeps its zero, and turns a
  // whole number into text. "total" accepts 1000.0 because it is whole, but nothing beyond the
  // signed 64-bit range. "captured" needs a zone in its text, so no device setting is fixed here,
  // and unreadable text is an error instead of an empty date.
  runCases<T>({
      {R"({"merchant":"m1"})",
       {},
       [](const T& t) {
         EXPECT_EQ(t.merchant->id, "m1");
         EXPECT_FALSE(t.merchant->dba);
       }},
      {R"({"merchant":17})", {}, [](const T& t) { EXPECT_FALSE(t.merchant); }},
      {R"({"merchant":{"dba":"no base"}})", {}, [](const T& t) { EXPECT_FALSE(t.merchant); }},
      {R"({"type":6})", Kind::dataCorrupted},
      {R"({"type":7})", {}, [](const T& t) { EXPECT_EQ(t.type, TelvoraTxnType::echeckSaleTransaction); }},
      {R"({"origin":9})", Kind::dataCorrupted},
      {R"({"status":"3"})", {}, [](const T& t) { EXPECT_EQ(t.status, TelvoraTxnStatus::captured); }},
      {R"({"status":"7"})", {}, [](const T& t) { EXPECT_FALSE(t.status); }},
      {R"({"status":7})", Kind::typeMismatch},
      {R"({"reserved":"3"})", {}, [](const T& t) { EXPECT_EQ(t.reserved, TelvoraTxnReserved::moveIntoReserve); }},
      {R"({"reserved":"4"})", {}, [](const T& t) { EXPECT_FALSE(t.reserved); }},
      {R"({"entryMode":5})", {}, [](const T& t) { EXPECT_EQ(t.entryMode, "5"); }},
      {R"({"entryMode":-5})", {}, [](const T& t) { EXPECT_EQ(t.entryMode, "-5"); }},
      {R"({"entryMode":"05"})", {}, [](const T& t) { EXPECT_EQ(t.entryMode, "05"); }},
      {R"({"entryMode":true})", Kind::typeMismatch},
      {R"({"terminalCapability":2.5})", Kind::typeMismatch},
      {R"({"approved":"1500"})", {}, [](const T& t) { EXPECT_EQ(t.approved, 1500); }},
      {R"({"approved":"n/a"})", {}, [](const T& t) { EXPECT_FALSE(t.approved); }},
      {R"({"approved":12.5})", Kind::typeMismatch},
      {R"({"approved":{}})", Kind::typeMismatch},
      {R"({"total":1000.0})", {}, [](const T& t) { EXPECT_EQ(t.total, 1000); }},
      {R"({"total":18446744073709551615})", Kind::typeMismatch},
      {R"({"total":1e19})", Kind::typeMismatch},
      {R"({"captured":"2019-03-04T10:11:12Z"})", {}, [](const T& t) { EXPECT_EQ(t.captured, at(1551694272)); }},
      {R"({"captured":"yesterday"})", Kind::dataCorrupted},
      {R"({"fortxn":{"total":5}})", {}, [](const T& t) { EXPECT_FALSE(t.fortxn); }},  // nested lacks creator
      {R"({"fortxn":{"total":5,"creator":"l1","modifier":"l1"}})",
       {},
       [](const T& t) { EXPECT_EQ(t.fortxn->total, 5); }},
      {R"({"payment":{"number":"4111","method":2}})",
       {},
       [](const T& t) { EXPECT_EQ(t.payment->method, TelvoraPaymentMethod::Visa); }},
      {R"({"payment":"p9"})", {}, [](const T& t) { EXPECT_EQ(t.payment->id, "p9"); }},
      // A malformed payment leaves the payment empty; the transaction (and the reply) survive.
      {R"({"payment":{"method":6},"total":100})",
       {},
       [](const T& t) {
         EXPECT_FALSE(t.payment);
         EXPECT_EQ(t.total, 100);
       }},
      {R"({"txnData":{"txn":"t0","signature":"c2ln"}})",
       {},
       [](const T& t) {
         // Transaction data nested this way needs no base references, only its "txn", which is
         // given here as an id.
         EXPECT_EQ(t.txnData->signature, "c2ln");
         EXPECT_EQ(t.txnData->txn->id, "t0");
       }},
      {R"({"signature":1,"cvv":0})",
       {},
       [](const T& t) {
         // On a transaction, "signature" and "cvv" are flags, so 1 and 0 become true and false.
         // The payment's "cvv" is the number itself, and the transaction data's "signature" is
         // text.
         EXPECT_EQ(t.signature, true);
         EXPECT_EQ(t.cvv, false);
       }},
      {R"({"imported":"1"})", Kind::typeMismatch},
      {R"({"total":5})", Kind::keyNotFound, {}, false},
  });
  const auto e = errorOf<T>(withBase(R"({"type":6})"));
  EXPECT_EQ(e->debugDescription(), "Cannot initialize TelvoraTxnType from invalid Int value 6");
}

TEST(Txn, EncodingANewSale) {
  TelvoraTxn txn;
  txn.merchant = std::make_shared<TelvoraMerchant>("m1");
  txn.type = TelvoraTxnType::saleTransaction;
  txn.total = 1000;
  // This payment has no id, which decides how it is written below: as a nested object with its set
  // members.
  txn.payment = std::make_shared<TelvoraPayment>();
  txn.payment->method = TelvoraPaymentMethod::Visa;
  txn.fortxn = std::make_shared<TelvoraTxn>();  // no id: left out
  auto json = encoded(txn);
  EXPECT_EQ(json["merchant"], "m1");
  EXPECT_EQ(json["type"], 1);
  EXPECT_EQ(json["total"], 1000);
  EXPECT_EQ(json["payment"], nlohmann::json::parse(R"({"method":2})"));
  // "captured" belongs to the always-written keys, so a sale that hasn't got one sends an explicit
  // null.
  EXPECT_TRUE(json["captured"].is_null());
  EXPECT_FALSE(json.contains("fortxn"));
  EXPECT_FALSE(json.contains("origin"));
  EXPECT_FALSE(json.contains("allowPartial"));
  // "total" doesn't raise the count, because its key is written even when unset; setting it only
  // replaces the null.
  EXPECT_EQ(json.size(), 43u + 3u);  // the 43 always-written keys plus merchant, type, payment

  // Once the payment has an id, that id alone is written and its "method" is no longer sent. An id
  // therefore switches the payment from an embedded object to a reference.
  txn.payment->id = "p9";
  txn.descriptor = "d";
  json = encoded(txn);
  EXPECT_EQ(json["payment"], "p9");
  EXPECT_EQ(json["descriptor"], "d");

  txn.txnData = std::make_shared<TelvoraTxnData>();
  txn.txnData->signature = "c2ln";
  // Transaction data is embedded like a payment without an id. Its own "txn" is unset and so left
  // out.
  EXPECT_EQ(encoded(txn)["txnData"], nlohmann::json::parse(R"({"signature":"c2ln"})"));
}

TEST(Chargeback, DecodingCases) {
  using C = TelvoraChargeback;
  // The merchant is required and the transaction is not: missing, null or undecodable (type 6), it
  // simply stays empty. "cycle" is plain text with no list of allowed values, so "nonsense" is
  // kept. "issued" is a number such as 20190101, and a date text is a type mismatch.
  runCases<C>({
      {R"({"merchant":"m1","txn":"t1"})",
       {},
       [](const C& c) {
         EXPECT_EQ(c.merchant->id, "m1");
         EXPECT_EQ(c.txn->id, "t1");
       }},
      {R"({"merchant":"m1"})", {}, [](const C& c) { EXPECT_FALSE(c.txn); }},
      {R"({"merchant":"m1","txn":null})", {}, [](const C& c) { EXPECT_FALSE(c.txn); }},
      {R"({"merchant":"m1","txn":{"type":6,"creator":"l1","modifier":"l1"}})",
       {},
       [](const C& c) { EXPECT_FALSE(c.txn); }},
      {R"({"txn":"t1"})", Kind::keyNotFound},
      {R"({"merchant":null})", Kind::valueNotFound},
      {R"({"merchant":"m1","cycle":"nonsense"})", {}, [](const C& c) { EXPECT_EQ(c.cycle, "nonsense"); }},
      {R"({"merchant":"m1","issued":"2019-01-01"})", Kind::typeMismatch},
      {R"({"merchant":"m1","issued":20190101})", {}, [](const C& c) { EXPECT_EQ(c.issued, 20190101); }},
  });
}

TEST(ChargebackDisputeState, RawTextsAndDecoding) {
  // The raw text is the name of the enumerator itself, matched exactly: a capital first letter or
  // a space in the middle gives an empty result.
  EXPECT_EQ(TelvoraChargebackDisputeStateFromRawValue("arbitrationLost"),
            TelvoraChargebackDisputeState::arbitrationLost);
  for (const char* text : {"ArbitrationLost", "arbitration lost", ""}) {
    EXPECT_FALSE(TelvoraChargebackDisputeStateFromRawValue(text)) << text;
  }
  EXPECT_EQ(TelvoraChargebackDisputeStateRawValue(TelvoraChargebackDisputeState::responseToIssuerPreArbitration),
            "responseToIssuerPreArbitration");
  // The right JSON type with an unknown value. It must fail as corrupted data, whereas the number
  // further down fails as a type mismatch.
  const nlohmann::json open = "open";
  try {
    decodeTelvoraChargebackDisputeState(platform::json::Decoder(open));
    FAIL();
  } catch (const platform::json::DecodingError& e) {
    EXPECT_EQ(e.kind(), Kind::dataCorrupted);
    // Looks only for the type's name, so the rest of the message can be reworded without breaking
    // the test.
    EXPECT_NE(e.debugDescription().find("TelvoraChargebackDisputeState"), std::string::npos);
  }
  const nlohmann::json one = 1;
  EXPECT_THROW(
      {
        try {
          decodeTelvoraChargebackDisputeState(platform::json::Decoder(one));
        } catch (const platform::json::DecodingError& e) {
          EXPECT_EQ(e.kind(), Kind::typeMismatch);
          // Rethrown after its kind is checked, because EXPECT_THROW has to see the exception
          // leave the block.
          throw;
        }
      },
      platform::json::DecodingError);
}

TEST(TxnData, DecodingAndEncoding) {
  using D = TelvoraTxnData;
  // No base references are added, since this class doesn't read them. The "id" in the first row is
  // ignored too, while "txn" is required and must not be null.
  runCases<D>({
      {R"({"txn":"t1","signature":"c2ln","id":"x"})",
       {},
       [](const D& d) {
         EXPECT_EQ(d.txn->id, "t1");
         EXPECT_FALSE(d.id);
       },
       false},
      {R"({"signature":"c2ln"})", Kind::keyNotFound, {}, false},
      {R"({"txn":null})", Kind::valueNotFound, {}, false},
      {R"({"txn":"t1","signature":5})", Kind::typeMismatch, {}, false},
  });
  TelvoraTxnData data;
  data.txn = std::make_shared<TelvoraTxn>("t1");
  data.signature = "c2ln";
  EXPECT_EQ(encoded(data), nlohmann::json::parse(R"({"txn":"t1","signature":"c2ln"})"));
  // Without an id, the transaction can't be written as a reference, and its key is dropped while
  // "signature" stays.
  data.txn = std::make_shared<TelvoraTxn>();
  EXPECT_EQ(encoded(data), nlohmann::json::parse(R"({"signature":"c2ln"})"));
}

TEST(Subscription, DecodingCases) {
  using S = TelvoraSubscription;
  // "start" is a plain number such as 20190301, so the text "2019-03-01" is refused. The last row
  // has two bad members but can't show which one was reported, as both are type mismatches.
  runCases<S>({
      {R"({"plan":"p1","start":20190301})",
       {},
       [](const S& s) {
         EXPECT_EQ(s.plan->id, "p1");
         EXPECT_EQ(s.start, 20190301);
       }},
      {R"({"start":1})", Kind::keyNotFound},
      {R"({"plan":"p1","start":"2019-03-01"})", Kind::typeMismatch},
      {R"({"plan":"p1","descriptor":5,"start":"x"})", Kind::typeMismatch},
  });
  // The first bad key in reading order is the one reported.
  auto e = errorOf<S>(withBase(R"({"plan":"p1","descriptor":5,"start":"x"})"));
  // The last path element names the failing key: "descriptor" is read before "start", and decoding
  // stops at the first failure.
  EXPECT_EQ(e->codingPath().back().stringValue, "descriptor");
  TelvoraSubscription s;
  s.inactive = false;
  // False must come out as 0; leaving it out would look the same as a flag that was never set.
  EXPECT_EQ(encoded(s)["inactive"], 0);
}

TEST(Session, DecodingCases) {
  using S = TelvoraSession;
  // The nested login in the second row brings its own "login", "creator" and "modifier", as each
  // login object must. "public" follows the above-zero rule: 5 is true, -1 is false, and the text
  // "1" is refused.
  runCases<S>({
      {R"({"login":"l9","key":"k","public":1,"inactive":0})",
       {},
       [](const S& s) {
         EXPECT_EQ(s.login->id, "l9");
         EXPECT_EQ(s.key, "k");
         // The member is called publicSession because public is a C++ keyword; the JSON key stays
         // "public".
         EXPECT_EQ(s.publicSession, true);
         EXPECT_EQ(s.inactive, false);
         // A flag missing from the object stays empty, which differs from the false that
         // "inactive" gets from its 0.
         EXPECT_FALSE(s.frozen);
       }},
      {R"({"login":{"login":"l0","creator":"l1","modifier":"l1"}})",
       {},
       [](const S& s) { EXPECT_EQ(s.login->login->id, "l0"); }},
      {R"({"key":"k"})", Kind::keyNotFound},
      {R"({"login":null})", Kind::valueNotFound},
      {R"({"login":"l9","public":5})", {}, [](const S& s) { EXPECT_EQ(s.publicSession, true); }},
      {R"({"login":"l9","public":-1})", {}, [](const S& s) { EXPECT_EQ(s.publicSession, false); }},
      {R"({"login":"l9","public":"1"})", Kind::typeMismatch},
  });
  TelvoraSession session;
  session.login = std::make_shared<TelvoraLogin>();
  session.publicSession = true;
  const auto json = encoded(session);
  // The login pointer is set but has no id, so there is nothing to refer to.
  EXPECT_FALSE(json.contains("login"));
  EXPECT_EQ(json["public"], 1);
}

TEST(Customer, DecodingCases) {
  using C = TelvoraCustomer;
  // Both references are required, and one without the other fails with keyNotFound. "zip" is text
  // only, so the number 12345 is refused rather than converted.
  runCases<C>({
      {R"({"login":"l1","merchant":"m1"})",
       {},
       [](const C& c) {
         EXPECT_EQ(c.login->id, "l1");
         EXPECT_EQ(c.merchant->id, "m1");
         EXPECT_FALSE(c.first);
       }},
      {R"({"login":"l1"})", Kind::keyNotFound},
      {R"({"login":"l1","merchant":"m1","zip":12345})", Kind::typeMismatch},
      {R"({"login":"l1","merchant":"m1","zip":"12345"})", {}, [](const C& c) { EXPECT_EQ(c.zip, "12345"); }},
      {R"({"login":"l1","merchant":"m1","inactive":2})", {}, [](const C& c) { EXPECT_EQ(c.inactive, true); }},
  });
  TelvoraCustomer customer;
  // As with the other references, a merchant without an id is dropped from the output.
  customer.merchant = std::make_shared<TelvoraMerchant>();
  EXPECT_FALSE(encoded(customer).contains("merchant"));
}

TEST(Batch, DecodingCases) {
  using B = TelvoraBatch;
  // A batch date has no time or zone, so it means the start of that day on the device. In UTC,
  // 2019-03-07 is 17962 days after 1970-01-01, or 1551916800 seconds.
  platform::dates::ScopedDeviceSettings device("UTC");
  // Only the year-month-day form is understood. Other text, even an empty one, leaves the date
  // empty, and a number such as 20190307 is a type mismatch. "status" is strict: 4 is corrupted
  // data and the text "3" a mismatch.
  runCases<B>({
      {R"({"merchant":"m1","date":"2019-03-07"})", {}, [](const B& b) { EXPECT_EQ(b.date, at(1551916800)); }},
      {R"({"merchant":"m1","date":"07/03/2019"})", {}, [](const B& b) { EXPECT_FALSE(b.date); }},
      {R"({"merchant":"m1","date":""})", {}, [](const B& b) { EXPECT_FALSE(b.date); }},
      {R"({"merchant":"m1","date":20190307})", Kind::typeMismatch},
      {R"({"merchant":"m1","status":3})", {}, [](const B& b) { EXPECT_EQ(b.status, TelvoraBatchStatus::processed); }},
      {R"({"merchant":"m1","status":4})", Kind::dataCorrupted},
      {R"({"merchant":"m1","status":"3"})", Kind::typeMismatch},
      {R"({"date":"2019-03-07"})", Kind::keyNotFound},
  });
  auto batch = decode<B>(withBase(R"({"merchant":"m1","date":"2019-03-07"})"));
  // The date is read as a day but written with a time, here midnight in the device's zone.
  EXPECT_EQ(encoded(*batch)["date"], "2019-03-07 00:00:00.0000");
}

TEST(Batch, DateOnADayWithoutLocalMidnight) {
  // Clocks in Sao Paulo jumped from 00:00 to 01:00 on 2018-11-04: the day starts at 01:00 -02:00.
  platform::dates::ScopedDeviceSettings device("America/Sao_Paulo");
  auto batch = decode<TelvoraBatch>(withBase(R"({"merchant":"m1","date":"2018-11-04"})"));
  // A parser that insists on midnight would find no such moment on this day and give an empty
  // date, so this is asserted before the value is read.
  ASSERT_TRUE(batch->date);
  // 01:00 at two hours behind UTC is 03:00 UTC: 1541289600 for the start of the UTC day plus 10800
  // seconds.
  EXPECT_EQ(platform::dates::secondsSince1970(*batch->date), 1541300400.0);
}

TEST(Plan, DecodingCases) {
  using P = TelvoraPlan;
  // The valid schedules lie between 1 and 4, and the rows test both ends and the numbers just
  // outside them, 0 and 5. Those two are corrupted data and don't leave the member empty.
  runCases<P>({
      {R"({"merchant":"m1","schedule":1})", {}, [](const P& p) { EXPECT_EQ(p.schedule, TelvoraPlanSchedule::daily); }},
      {R"({"merchant":"m1","schedule":4})",
       {},
       [](const P& p) { EXPECT_EQ(p.schedule, TelvoraPlanSchedule::annually); }},
      {R"({"merchant":"m1","schedule":0})", Kind::dataCorrupted},
      {R"({"merchant":"m1","schedule":5})", Kind::dataCorrupted},
      {R"({"merchant":"m1","amount":"100"})", Kind::typeMismatch},
  });
  TelvoraPlan plan;
  // The merchant has no id, so its key is left out, while the schedule is written as its number, 2
  // for weekly.
  plan.merchant = std::make_shared<TelvoraMerchant>();
  plan.schedule = TelvoraPlanSchedule::weekly;
  const auto json = encoded(plan);
  EXPECT_FALSE(json.contains("merchant"));
  EXPECT_EQ(json["schedule"], 2);
}
