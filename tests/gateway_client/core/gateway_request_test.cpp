// The generic request end to end: exact URLs, methods, headers and bodies on the wire, the reply checks, and the
// one completion on the main queue, against the simulated gateway over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraSession.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/sim/Simulation.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::CallRecord;
using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// Gathers what one completion hands over, so that a test can check it after waiting. The callback
// from completion() keeps a pointer to this object, so it must stay at the same address and live
// until the callback has run.
struct TxnReply {
  CallRecord record;
  TelvoraRequest<TelvoraTxn>::Records txns;
  std::shared_ptr<TelvoraResponseDetails> details;
  TelvoraErrors errors;

  // The returned callback counts the call first and then moves the three results in. A second call
  // would raise the count and overwrite the first results, which is why tests check that calls is
  // 1 as well as the contents.
  TelvoraRequest<TelvoraTxn>::Completion completion() {
    return [this](auto t, auto d, auto e) {
      record.hit();
      txns = std::move(t);
      details = std::move(d);
      errors = std::move(e);
    };
  }
  // Returns whether a first call arrived. settle() runs between that arrival and the return, so a
  // caller's check for exactly one call is made after it and not at the very moment of the first
  // hit.
  bool wait() {
    bool arrived = runMainUntil([this] { return record.calls > 0; });
    gatewaytest::settle();
    return arrived;
  }
};

class RequestTest : public GatewayTest {};

// One request carries every kind of load setting at once, so the test also fixes the order in
// which they are put together: expansions first, then the page number, then the page limit.
TEST_F(RequestTest, LoadSendsExpansionsPagingAndSearchHeader) {
  gateway.addRecord("/txns", {{"merchant", "M"}, {"status", 3}, {"total", 1000}});
  // No API key is set here, and that is what lets the session key travel: the checks below expect
  // SESSIONKEY to be sent and APIKEY to be missing.
  TelvoraSetSessionKey("SK1");
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  request.addPropertyExpansion({"payment"});
  request.pageNumber = 2;
  request.pageLimit = 50;
  request.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, "M"));
  request.addSearchParameter(TelvoraSearchParameter("status", TelvoraSearchFunction::in, "3"));
  TxnReply reply;
  request.load(reply.completion());
  EXPECT_EQ(reply.record.calls, 0) << "never completes inside the call";
  ASSERT_TRUE(reply.wait());

  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "GET");
  // Each query piece brings its own closing ampersand, so the target ends with one. The brackets
  // are sent as they are, not percent-encoded.
  EXPECT_EQ(sent.target, "/txns?expand[payment][]&page[number]=2&page[limit]=50&");
  // Search conditions travel in a header and not in the URL. They are joined by an ampersand in
  // the order they were added, here without a closing one.
  EXPECT_EQ(sent.header("SEARCH"), "merchant[equals]=M&status[in]=3");
  EXPECT_EQ(sent.header("Content-Type"), "text/json; charset=UTF-8");
  EXPECT_EQ(sent.header("SESSIONKEY"), "SK1");
  EXPECT_FALSE(sent.header("APIKEY"));
  EXPECT_TRUE(sent.body.empty());
  // lastURL is the host URL followed by the same target the gateway saw, query included.
  EXPECT_EQ(request.lastURL, hostURL() + "/txns?expand[payment][]&page[number]=2&page[limit]=50&");

  EXPECT_EQ(reply.record.calls, 1);
  EXPECT_TRUE(reply.record.allOnMain);
  EXPECT_FALSE(reply.errors);
  // The details arrive even though no records do, so a caller must not take missing records for a
  // failure; the missing errors are what marks success.
  ASSERT_TRUE(reply.details);
  EXPECT_EQ(reply.details->requestID, "r-sim");
  // Page 2 of a one-record list is empty: the gateway's empty "data" reads as no records.
  EXPECT_FALSE(reply.txns);
}

// Each row sets up a fresh request, loads it and compares the exact target. The rows without a
// page setting or an expansion show that the question mark is left out too.
TEST_F(RequestTest, LoadURLForms) {
  struct Case {
    std::function<void(TelvoraRequest<TelvoraTxn>&)> configure;
    // Chooses the overload of load(): nullopt calls the one without an id, a value calls the one
    // that takes it. An empty string is still a value, and gives "/txns/" where nullopt gives
    // "/txns".
    std::optional<std::string> fromId;
    std::string target;
  };
  const std::vector<Case> cases = {
      {[](auto&) {}, std::nullopt, "/txns"},
      {[](auto& r) { r.pageLimit = 25; }, std::nullopt, "/txns?page[limit]=25&"},
      {[](auto& r) { r.pageNumber = 0; }, std::nullopt, "/txns?page[number]=0&"},
      {[](auto& r) { r.pageNumber = -3; }, std::nullopt, "/txns?page[number]=-3&"},
      {[](auto& r) {
         // Each call adds one expansion path and keeps the earlier ones. The keys within one call
         // are nested, so {"b", "c"} becomes expand[b][c][] and not two separate expansions.
         r.addPropertyExpansion({"a"});
         r.addPropertyExpansion({"b", "c"});
       },
       std::nullopt, "/txns?expand[a][]&expand[b][c][]&"},
      {[](auto& r) {
         // Clearing leaves no trace of the expansion: the target is the bare resource again,
         // without an empty query.
         r.addPropertyExpansion({"a"});
         r.clearPropertyExpansions();
       },
       std::nullopt, "/txns"},
      {[](auto& r) { r.id = "t1"; }, std::nullopt, "/txns/t1"},
      {[](auto& r) { r.id = "ignored"; }, std::string("t2"), "/txns/t2"},
      {[](auto&) {}, std::string(""), "/txns/"},
      // Identifiers are one path segment: nothing in them can reach another segment or the query.
      {[](auto&) {}, std::string("a b/c?d#e%"), "/txns/a%20b%2Fc%3Fd%23e%25"},
      // Nor can a dot segment climb out of the resource.
      {[](auto&) {}, std::string(".."), "/txns/%2E%2E"},
      {[](auto& r) { r.id = "."; }, std::nullopt, "/txns/%2E"},
      {[](auto&) {}, std::string("..a"), "/txns/..a"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    // The gateway logs requests across rounds, so the log is emptied for onlyRequest() to find
    // this round's request and no earlier one.
    gateway.clearRequests();
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    cases[i].configure(request);
    TxnReply reply;
    // An id passed to load() wins over the one in the request: with request.id "ignored" and the
    // argument "t2" the target is /txns/t2.
    if (cases[i].fromId)
      request.load(*cases[i].fromId, reply.completion());
    else
      request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    auto sent = onlyRequest();
    EXPECT_EQ(sent.target, cases[i].target);
    // No row adds a search parameter, so the header must be missing altogether and not sent empty.
    EXPECT_FALSE(sent.header("SEARCH"));
    EXPECT_EQ(reply.record.calls, 1);
  }
}

// The same request object is used for a load, a create and a second load, so its headers and
// search parameters carry over from step to step until they are cleared.
TEST_F(RequestTest, SearchHeaderReplacesCustomOneOnLoadOnly) {
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  request.addHTTPHeader("SEARCH", "custom");
  request.addHTTPHeader("X-Extra", "1");
  // The value holds the characters that separate conditions in the header. They are
  // percent-encoded, so "a b&c=d" arrives as a%20b%26c%3Dd and still reads as one condition.
  request.addSearchParameter(TelvoraSearchParameter("name", TelvoraSearchFunction::like, "a b&c=d"));
  TxnReply load;
  request.load(load.completion());
  ASSERT_TRUE(load.wait());
  // The search parameter takes the place of the custom SEARCH header for this load, but the custom
  // value stays in the request: the create below sends it.
  EXPECT_EQ(onlyRequest().header("SEARCH"), "name[like]=a%20b%26c%3Dd");
  EXPECT_EQ(onlyRequest().header("X-Extra"), "1");

  gateway.clearRequests();
  TxnReply create;
  request.create(nullptr, create.completion());
  ASSERT_TRUE(create.wait());
  EXPECT_EQ(onlyRequest().header("SEARCH"), "custom") << "search conditions never travel with a create";

  gateway.clearRequests();
  // Both sources of the SEARCH header have to go. With the search parameters cleared but the
  // custom header left, a load would still have "custom" to send.
  request.clearSearchParameters();
  // The two arguments do not choose what is removed. Neither names a header set above, yet both
  // SEARCH and X-Extra are gone afterwards.
  request.clearHTTPHeaders("anything", "at all");
  TxnReply again;
  request.load(again.completion());
  ASSERT_TRUE(again.wait());
  EXPECT_FALSE(onlyRequest().header("SEARCH"));
  EXPECT_FALSE(onlyRequest().header("X-Extra"));
}

// The steps build on each other: the id the gateway gives to the first created record is the one
// that is later updated and deleted, so their order matters.
TEST_F(RequestTest, CreateUpdateDeleteOnTheWire) {
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  // Set so that it could show up in a target by mistake. The create goes to plain /txns, and the
  // update and the delete use the id of the record they are given.
  request.id = "not-used";

  TxnReply empty;
  request.create(nullptr, empty.completion());
  ASSERT_TRUE(empty.wait());
  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/txns");
  // Creating without a record still uploads an empty JSON object. Its two characters are the "2
  // bytes" the console line below reports.
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(request.lastURL, hostURL() + "/txns");
  EXPECT_TRUE(console->contains("\n Data Bytes: 2 bytes \n\n"));
  EXPECT_TRUE(console->contains("\n\nURL Request: \n " + hostURL() + "/txns \n"));
  ASSERT_TRUE(empty.txns);
  ASSERT_EQ(empty.txns->size(), 1u);
  // Copied out of the reply because the update and the delete further down need a record that the
  // gateway really holds.
  const std::string createdId = *empty.txns->front()->id;

  gateway.clearRequests();
  auto txn = std::make_shared<TelvoraTxn>();
  txn->total = 1250;
  txn->type = TelvoraTxnType::saleTransaction;
  TxnReply created;
  request.create(txn, created.completion());
  ASSERT_TRUE(created.wait());
  // The body is parsed and not compared as text, so the order of its keys does not matter to this
  // test.
  auto body = nlohmann::json::parse(onlyRequest().body);
  EXPECT_EQ(body["total"], 1250);
  // The enumeration travels as its number, not as a name.
  EXPECT_EQ(body["type"], 1);
  EXPECT_FALSE(body.contains("id")) << "base keys are never uploaded";
  ASSERT_TRUE(created.txns);
  EXPECT_EQ(created.txns->front()->approved, 1250);

  gateway.clearRequests();
  // A record built from nothing but the id. The id goes into the URL, while the description is
  // what the body carries.
  auto changed = std::make_shared<TelvoraTxn>(createdId);
  changed->description = "changed";
  TxnReply updated;
  request.update(changed, updated.completion());
  ASSERT_TRUE(updated.wait());
  sent = onlyRequest();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/txns/" + createdId) << "the record's own id, not the request's";
  EXPECT_EQ(nlohmann::json::parse(sent.body)["description"], "changed");
  EXPECT_EQ(request.lastURL, hostURL() + "/txns/" + createdId);

  gateway.clearRequests();
  TxnReply deleted;
  request.delete_(changed, deleted.completion());
  ASSERT_TRUE(deleted.wait());
  sent = onlyRequest();
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.target, "/txns/" + createdId);
  // A delete sends no body but keeps the default Content-Type header, just as a load does.
  EXPECT_TRUE(sent.body.empty());
  EXPECT_EQ(sent.header("Content-Type"), "text/json; charset=UTF-8");
  // Looks into the gateway's own store, so the delete is proved by its effect and not just by the
  // request that was sent.
  EXPECT_FALSE(gateway.record("/txns", createdId));
}

// The body is the same valid envelope for each status, so the status alone decides between success
// and error. A body that would decode does not rescue a 404.
TEST_F(RequestTest, StatusCodesOutsideTwoHundredsAreErrors) {
  const std::string body = GatewaySimulator::envelope(nlohmann::json::array(
      {{{"id", "t9"}, {"creator", "l1"}, {"modifier", "l1"}, {"total", 5}}}));
  // 200 and 299 are the edges of the accepted range and 300 is the first value above it. The value
  // just below, 199, has its own test.
  for (int status : {200, 201, 299, 300, 404, 500}) {
    SCOPED_TRACE(status);
    // Drops the reply scripted in the round before, so that the new status is the one this round
    // gets.
    gateway.clearScripts();
    gateway.script("GET", "/txns", ScriptedReply::json(status, body));
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    TxnReply reply;
    request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.record.calls, 1);
    if (status >= 200 && status <= 299) {
      ASSERT_TRUE(reply.txns);
      EXPECT_EQ(reply.txns->front()->id, "t9");
      EXPECT_FALSE(reply.errors);
    } else {
      EXPECT_FALSE(reply.txns);
      EXPECT_FALSE(reply.details);
      ASSERT_TRUE(reply.errors);
      ASSERT_EQ(reply.errors->size(), 1u);
      // The error is made by the client, with the HTTP status as its code: 404 gives code 404 and
      // the text "Request returned HTTP Status Code 404". The console gets the same text after its
      // prefix.
      EXPECT_EQ(reply.errors->front(),
                TelvoraError::local(status, "Request returned HTTP Status Code " + std::to_string(status)));
      EXPECT_TRUE(console->contains("TelvoraFramework: Request returned HTTP Status Code " + std::to_string(status)));
    }
  }
}

// HTTP treats 1xx statuses as interim answers, so the test asks for one completion with one error
// and no records, and leaves the code and text of that error open.
TEST_F(RequestTest, InformationalStatusIsNoSuccess) {
  gateway.script("GET", "/txns", ScriptedReply::json(199, GatewaySimulator::envelope(nlohmann::json::array())));
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  request.load(reply.completion());
  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.record.calls, 1);
  EXPECT_FALSE(reply.txns);
  ASSERT_TRUE(reply.errors);
  EXPECT_EQ(reply.errors->size(), 1u);
}

// Three replies with status 200 that yield no records. The caller gets a short message without a
// code, and the console line is what tells a body that is not JSON (dataCorrupted) from JSON with
// a wrong type (typeMismatch), as with the number 7 for requestID.
TEST_F(RequestTest, EmptyAndUndecodableBodiesAreTold) {
  struct Case {
    ScriptedReply reply;
    std::string message;
    // Start of the line expected on the console; an empty string skips that check.
    std::string consoleLine;
  };
  const std::vector<Case> cases = {
      {ScriptedReply::json(200, ""), "Request returned no data", ""},
      {ScriptedReply::text(200, "<html>oops</html>"), "Response could not be decoded",
       "TelvoraFramework: DecodingError.dataCorrupted: "},
      {ScriptedReply::json(200, R"({"response":{"details":{"requestID":7}}})"), "Response could not be decoded",
       "TelvoraFramework: DecodingError.typeMismatch: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    gateway.clearScripts();
    // Two rows expect a console line, so the lines of earlier rows are dropped before they can
    // satisfy a later check.
    console->clear();
    gateway.script("GET", "/txns", c.reply);
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    TxnReply reply;
    request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.record.calls, 1);
    EXPECT_FALSE(reply.txns);
    EXPECT_FALSE(reply.details);
    ASSERT_TRUE(reply.errors);
    ASSERT_EQ(reply.errors->size(), 1u);
    EXPECT_EQ(reply.errors->front(), TelvoraError::local(std::nullopt, c.message));
    if (!c.consoleLine.empty()) {
      EXPECT_TRUE(console->contains(c.consoleLine));
    }
  }
}

// No HTTP response is completed in these rows, so the error comes from the transport: it keeps the
// platform's code and has a message, and it is still delivered once and on the main queue.
TEST_F(RequestTest, TransportFailuresCarryThePlatformError) {
  struct Case {
    ScriptedReply reply;
    std::optional<int64_t> code;  // nullopt: any transport code
  };
  const std::vector<Case> cases = {
      {ScriptedReply::stall(), static_cast<int64_t>(platform::http::ErrorCode::TimedOut)},
      {ScriptedReply::reset(), std::nullopt},
      {ScriptedReply::close(), std::nullopt},
  };
  for (const auto& c : cases) {
    // A stalled reply ends only through the time-out, so this row shortens it to 500 milliseconds
    // to keep the test quick. The other rows pass nullopt, which takes the short value away again.
    const bool stalls = c.reply.action == ScriptedReply::Action::Stall;
    TelvoraNetworkRequest::setTimeoutIntervalForTesting(
        stalls ? std::optional<platform::Duration>(std::chrono::milliseconds(500)) : std::nullopt);
    gateway.clearScripts();
    gateway.script("*", "/txns", c.reply);
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    TxnReply reply;
    request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.record.calls, 1);
    EXPECT_TRUE(reply.record.allOnMain);
    EXPECT_FALSE(reply.txns);
    ASSERT_TRUE(reply.errors);
    ASSERT_EQ(reply.errors->size(), 1u);
    const auto& error = reply.errors->front();
    ASSERT_TRUE(error.code);
    // Transport codes are negative, so they cannot be mistaken for the HTTP statuses that other
    // errors carry as their code.
    EXPECT_LT(*error.code, 0);
    // Just the time-out has a code that is fixed here. For a reset or closed connection any
    // negative code will do.
    if (c.code) {
      EXPECT_EQ(error.code, c.code);
    }
    EXPECT_EQ(error.severity, 1);
    EXPECT_TRUE(error.message && !error.message->empty());
  }
}

// A large reply is decoded whole, but the console gets a bounded part of it (its first few kilobytes and its
// length), masked like a short one; so does a large upload, a large reply that is no JSON, and a failure whose
// description quotes the body.
TEST_F(RequestTest, LargeBodiesAreKeptWholeButTheConsoleGetsABoundedPart) {
  constexpr size_t kLineBound = 16 * 1024;  // the copy's own limit is smaller; the note after it is short
  const std::string card = "4111111111111111";
  nlohmann::json txns = nlohmann::json::array();
  // The descriptions alone come to 6000 times 300, or 1,800,000 characters. The ids, card data and
  // key names take the envelope over the two million bytes that are asserted below.
  for (int i = 0; i < 6000; ++i) {
    txns.push_back({{"id", "t" + std::to_string(i)},
                    {"creator", "l1"},
                    {"modifier", "l1"},
                    {"total", 1000 + i},
                    {"description", std::string(300, 'd')},
                    {"payment", {{"number", card}, {"method", 2}}}});
  }
  const std::string large = GatewaySimulator::envelope(txns);
  ASSERT_GT(large.size(), 2'000'000u);
  struct Case {
    std::string name;
    std::string body;
    std::optional<size_t> records;  // nullopt: the reply does not decode
    std::string shows;              // a fragment of the console copy
  };
  // The byte counts follow from the bodies: "<html>" is 6 bytes, so with 3,000,000 more the
  // console names 3000006, and the opening of the unterminated JSON is 37 bytes, which gives
  // 3000037. Changing a body means changing its count.
  const std::vector<Case> cases = {
      {"large envelope", large, 6000, "... <" + std::to_string(large.size()) + " bytes in all>"},
      {"large body that is no JSON", "<html>" + std::string(3'000'000, 'x'), std::nullopt,
       "<body of 3000006 bytes not shown: not JSON>"},
      {"one long string in a large envelope",
       R"({"response":{"data":[{"id":"t1","creator":"l1","modifier":"l1","description":")" +
           std::string(3'000'000, 'y') + R"("}]}})",
       1,
       "bytes in all>"},
      {"one long unterminated string", R"({"response":{"details":{"requestID":")" + std::string(3'000'000, 'z'),
       std::nullopt, "<body of 3000037 bytes not shown: not JSON>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.clearScripts();
    console->clear();
    gateway.script("GET", "/txns", ScriptedReply::json(200, c.body));
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    TxnReply reply;
    request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.record.calls, 1);
    // Success depends on the body being whole, valid JSON and not on its size: the envelope with
    // 6000 records and the one with a single huge string both decode.
    if (c.records) {
      ASSERT_TRUE(reply.txns);
      EXPECT_EQ(reply.txns->size(), *c.records);
      EXPECT_FALSE(reply.errors);
    } else {
      EXPECT_FALSE(reply.txns);
      ASSERT_TRUE(reply.errors);
    }
    EXPECT_TRUE(console->contains(c.shows));
    // The card number is in each record of the first body, so that row is the one that tests the
    // masking of a shortened copy. The other bodies do not contain it.
    EXPECT_FALSE(console->contains(card));
    // The bound holds for each console line by itself, not for the sum of them. A failure prints
    // the first 200 characters, so the report stays short as well.
    for (const auto& line : console->lines()) EXPECT_LE(line.size(), kLineBound) << line.substr(0, 200);
  }

  // A large upload: the record's JSON, the "Data" line and the transport's line are bounded the same way, while the
  // gateway receives the whole body.
  console->clear();
  // With the scripts gone, the create below is answered by the simulated gateway itself.
  gateway.clearScripts();
  auto txn = std::make_shared<TelvoraTxn>();
  txn->description = std::string(1'000'000, 'u');
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  request.create(txn, reply.completion());
  ASSERT_TRUE(reply.wait());
  // The request log is not cleared in this test: four loads from the table plus this create make
  // five, and the create is the last. A new row in the table changes this number.
  ASSERT_EQ(gateway.requests().size(), 5u);
  EXPECT_GT(gateway.requests().back().body.size(), 1'000'000u);
  EXPECT_TRUE(console->contains("bytes in all>"));
  for (const auto& line : console->lines()) EXPECT_LE(line.size(), kLineBound) << line.substr(0, 200);
}

// The reply is held back for 200 milliseconds against a time-out of 2000, which leaves ample room
// on a slow machine. The test shows that a delay alone is no error.
TEST_F(RequestTest, SlowReplyWithinTheTimeOutSucceeds) {
  TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::chrono::milliseconds(2000));
  gateway.script("GET", "/txns",
                 ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array()))
                     .after(std::chrono::milliseconds(200)));
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  request.load(reply.completion());
  ASSERT_TRUE(reply.wait());
  EXPECT_FALSE(reply.errors);
  ASSERT_TRUE(reply.details);
}

// Each row fails before anything is sent, yet the caller sees the same pattern as for a sent
// request: nothing happens inside the call, then one completion arrives on the main queue with an
// error.
TEST_F(RequestTest, RequestsThatCannotBeSentCompleteOnceWithALocalError) {
  struct Case {
    std::string name;
    // Does the row's own setup and makes the call. It gets the reply too, because the completion
    // has to be handed to whichever method the row is testing.
    std::function<void(TelvoraRequest<TelvoraTxn>&, TxnReply&)> send;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"host with a space",
       [](auto& r, auto& reply) {
         TelvoraSetAPIHostname("bad host");
         r.load(reply.completion());
       },
       "Request URL is not valid"},
      {"empty host",
       [](auto& r, auto& reply) {
         TelvoraSetAPIHostname("");
         TelvoraSetTestMode(false);
         r.create(nullptr, reply.completion());
       },
       "Request URL is not valid"},
      {"update without id", [](auto& r, auto& reply) { r.update(std::make_shared<TelvoraTxn>(), reply.completion()); },
       "Record has no id"},
      {"delete without id", [](auto& r, auto& reply) { r.delete_(std::make_shared<TelvoraTxn>(), reply.completion()); },
       "Record has no id"},
      {"header value with CR LF",
       [](auto& r, auto& reply) {
         r.addHTTPHeader("X-Note", "a\r\nInjected: yes");
         r.load(reply.completion());
       },
       "Request header contains CR, LF or NUL"},
      {"header name with LF",
       [](auto& r, auto& reply) {
         r.addHTTPHeader("X\nNote", "a");
         r.create(nullptr, reply.completion());
       },
       "Request header contains CR, LF or NUL"},
      {"session key with NUL",
       [](auto& r, auto& reply) {
         // The length is given because the text holds a NUL. Built from the bare literal, the
         // string would end there and be just "k", which is a valid header value.
         TelvoraSetSessionKey(std::string("k\0x", 3));
         r.delete_("t1", reply.completion());
       },
       "Request header contains CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows change the shared host name, test mode or session key, so each one starts from reset
    // settings. The simulator's host name is put in after the reset, so that it is the one in
    // force.
    TelvoraGlobals::sharedInstance().resetForTesting();
    TelvoraSetAPIHostname(GatewaySimulator::kHostName);
    gateway.clearRequests();
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    // A marker that must survive: a request that is refused before sending leaves lastURL at its
    // earlier value.
    request.lastURL = "previous";
    TxnReply reply;
    c.send(request, reply);
    EXPECT_EQ(reply.record.calls, 0) << "never completes inside the call";
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.record.calls, 1);
    EXPECT_TRUE(reply.record.allOnMain);
    ASSERT_TRUE(reply.errors);
    EXPECT_EQ(reply.errors->front(), TelvoraError::local(std::nullopt, c.message));
    EXPECT_EQ(request.lastURL, "previous");
    EXPECT_EQ(gateway.requests().size(), 0u);
  }
}

// An API key takes precedence over a session key, so the two are not sent together on the client's
// own account. It is the presence of the key that counts: an empty API key still goes out as an
// empty header and keeps the session key back.
TEST_F(RequestTest, CredentialHeaders) {
  struct Case {
    std::string name;
    std::optional<std::string> apiKey;
    std::optional<std::string> sessionKey;
    std::vector<std::pair<std::string, std::string>> custom;
    // nullopt means the header must be missing, while an empty string means it must be there with
    // no value.
    std::map<std::string, std::optional<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"no keys", std::nullopt, std::nullopt, {}, {{"APIKEY", std::nullopt}, {"SESSIONKEY", std::nullopt}}},
      {"both keys", "AK", "SK", {}, {{"APIKEY", "AK"}, {"SESSIONKEY", std::nullopt}}},
      {"session key only", std::nullopt, "SK", {}, {{"APIKEY", std::nullopt}, {"SESSIONKEY", "SK"}}},
      {"empty api key", "", "SK", {}, {{"APIKEY", ""}, {"SESSIONKEY", std::nullopt}}},
      {"custom overrides",
       "AK",
       std::nullopt,
       {{"Content-Type", "application/json"}, {"APIKEY", "AK2"}, {"SESSIONKEY", "SK2"}},
       {{"APIKEY", "AK2"}, {"SESSIONKEY", "SK2"}, {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.clearRequests();
    TelvoraSetKeys(c.apiKey, c.sessionKey);
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    for (const auto& [name, value] : c.custom) request.addHTTPHeader(name, value);
    TxnReply reply;
    request.load(reply.completion());
    ASSERT_TRUE(reply.wait());
    auto sent = onlyRequest();
    for (const auto& [name, value] : c.expected) EXPECT_EQ(sent.header(name), value) << name;
    // Comparing the value would not show a header that was sent twice. The count proves that a
    // custom APIKEY replaces the configured one: AK2 goes out and AK does not follow it.
    EXPECT_EQ(sent.headerCount("APIKEY"), c.expected.at("APIKEY") ? 1u : 0u);
    if (!c.expected.count("Content-Type")) {
      EXPECT_EQ(sent.header("Content-Type"), "text/json; charset=UTF-8");
    }
  }
}

// The HTTP status is 200, so the failure is told by the body alone. The gateway's own numbers and
// text must reach the caller unchanged, not replaced by an error the client makes.
TEST_F(RequestTest, GatewayErrorEnvelopeIsHandedOn) {
  gateway.script("POST", "/txns", ScriptedReply::json(200, GatewaySimulator::errorEnvelope("Declined", 22, 3)));
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  request.create(std::make_shared<TelvoraTxn>(), reply.completion());
  ASSERT_TRUE(reply.wait());
  EXPECT_FALSE(reply.txns);
  ASSERT_TRUE(reply.errors);
  ASSERT_EQ(reply.errors->size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(reply.errors->front(), (TelvoraError{22, 3, "Declined", std::nullopt}));
}

// The first half looks at secrets in headers and in a reply, the second at secrets in an uploaded
// record. Each time the gateway must get the real values while the console must not show them.
TEST_F(RequestTest, ConsoleCopiesMaskSecretsButTheWireDoesNot) {
  gateway.addLogin("ann", "pa55word", "SECRET-SESSION");
  TelvoraSetApiKey("SECRET-API");
  TelvoraRequest<TelvoraSession> request(std::make_shared<TelvoraSession>());
  request.addHTTPHeader("USERNAME", "ann");
  request.addHTTPHeader("PASSWORD", "pa55word");
  CallRecord record;
  std::optional<std::string> key;
  // The callback writes to local variables by reference, so the wait below has to finish before
  // they are read or go out of scope.
  request.create(nullptr, [&](auto sessions, auto, auto) {
    record.hit();
    if (sessions) key = sessions->front()->key;
  });
  ASSERT_TRUE(runMainUntil([&] { return record.calls > 0; }));
  EXPECT_EQ(key, "SECRET-SESSION");
  EXPECT_EQ(onlyRequest().header("PASSWORD"), "pa55word");
  EXPECT_EQ(onlyRequest().header("APIKEY"), "SECRET-API");
  EXPECT_TRUE(console->contains("\"PASSWORD\": \"********\""));
  EXPECT_TRUE(console->contains("TelvoraFramework: Received JSON <----------=============="));
  // The three secrets take different ways: the password and the API key go out as request headers,
  // while the session key comes back in the reply body.
  for (const char* secret : {"pa55word", "SECRET-SESSION", "SECRET-API"})
    EXPECT_FALSE(console->contains(secret)) << secret;

  // The log is emptied so that the "Encoded JSON" line found below belongs to the sale and not to
  // the session request.
  console->clear();
  gateway.clearRequests();
  auto txn = std::make_shared<TelvoraTxn>();
  txn->payment = std::make_shared<TelvoraPayment>();
  txn->payment->number = "4111111111111111";
  txn->payment->cvv = 987;
  txn->payment->track = "TRACKDATA";
  TelvoraRequest<TelvoraTxn> sale(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  sale.create(txn, reply.completion());
  ASSERT_TRUE(reply.wait());
  auto body = nlohmann::json::parse(onlyRequest().body);
  EXPECT_EQ(body["payment"]["number"], "4111111111111111");
  EXPECT_EQ(body["payment"]["cvv"], 987);
  EXPECT_TRUE(console->contains("TelvoraFramework: Encoded JSON for upload"));
  for (const char* secret : {"4111111111111111", "987", "TRACKDATA"}) EXPECT_FALSE(console->contains(secret)) << secret;
}

// The rows pair each method with the less obvious function, such as POST with the download and GET
// with the upload. The method on the wire must come from the type passed in and not from the
// function that is called.
TEST_F(RequestTest, TransportMethodFollowsTheRequestType) {
  using Type = TelvoraNetworkRequest::HTTPRequestType;
  struct Case {
    Type type;
    // Chooses netUpload(), which carries the two-byte body "{}", or netDownload(), which carries
    // none.
    bool upload;
    std::string method;
  };
  for (const auto& c : std::vector<Case>{{Type::post, false, "POST"},
                                         {Type::get, true, "GET"},
                                         {Type::put, true, "PUT"},
                                         {Type::delete_, false, "DELETE"}}) {
    SCOPED_TRACE(c.method);
    gateway.clearRequests();
    console->clear();
    CallRecord record;
    std::optional<int> status;
    auto completion = [&](auto, std::optional<platform::http::Response> response, auto) {
      record.hit();
      if (response) status = response->statusCode;
    };
    if (c.upload) {
      TelvoraNetworkRequest::netUpload(hostURL() + "/txns", c.type, platform::Bytes{'{', '}'}, std::nullopt,
                                       completion);
    } else {
      TelvoraNetworkRequest::netDownload(hostURL() + "/txns", c.type, TelvoraHeaderMap{{"X-A", "1"}}, completion);
    }
    ASSERT_TRUE(runMainUntil([&] { return record.calls > 0; }));
    auto sent = onlyRequest();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.upload ? "{}" : "");
    // Any status will do, as the test asks for an answer and not for a particular one.
    EXPECT_TRUE(status);
    EXPECT_EQ(console->contains("Data Bytes: "), c.upload) << "only uploads write their two lines";
  }
}

TEST_F(RequestTest, RunsUnderTheSimulatedScheduler) {
  // The simulation waits in real time for the transfer instead of racing virtual time past it.
  platform::sim::Simulation sim(7);
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  TxnReply reply;
  request.load(reply.completion());
  // The simulation drives the main queue here, so its runUntil() stands in for reply.wait(). It
  // gives up after 30 seconds, and the assertion then fails.
  ASSERT_TRUE(sim.runUntil([&] { return reply.record.calls > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(reply.record.calls, 1);
  EXPECT_TRUE(reply.record.allOnMain);
  EXPECT_FALSE(reply.errors);
}

}  // namespace
