// Searching and paging end to end: the client's search parameters and page settings against the simulated
// gateway's operators, and the gateway's dates and logins in the replies of a sale, a refund and a list.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/dates/Date.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::CallRecord;
using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using toolgateway::GatewaySimulator;
using Fn = TelvoraSearchFunction;
using namespace std::chrono;

// Works on four stored transactions whose values are chosen to clash: B and D share a total, A and
// B differ in the case of "coffee", and C alone belongs to M2. The expected ids in the tests
// depend on them and on their order.
class SearchTest : public GatewayTest {
 protected:
  // The base class is set up first, because the records go into the gateway that it provides.
  void SetUp() override {
    GatewayTest::SetUp();
    // Four transactions, stored in this order; their dates are the gateway's text form.
    const std::vector<nlohmann::json> txns = {
        {{"id", "A"}, {"merchant", "M1"}, {"description", "Coffee Beans"}, {"total", 500}, {"status", 1},
         {"created", "2026-12-01 09:00:00.0000"}},
        {{"id", "B"}, {"merchant", "M1"}, {"description", "coffee cup"}, {"total", 1500}, {"status", 3},
         {"created", "2026-12-02 10:00:00.0000"}},
        {{"id", "C"}, {"merchant", "M2"}, {"description", "Tea"}, {"total", 250}, {"status", 3},
         {"created", "2026-12-03 11:00:00.0000"}},
        {{"id", "D"}, {"merchant", "M1"}, {"description", "Espresso"}, {"total", 1500}, {"status", 4},
         {"created", "2026-12-04 12:00:00.0000"}},
    };
    for (const auto& txn : txns) gateway.addRecord("/txns", txn);
  }

  // Holds the result of one finished load. Unlike a callback that writes to a member, it is filled
  // before load() returns, so a test can use it as a plain value.
  struct Listed {
    CallRecord record;
    TelvoraRequest<TelvoraTxn>::Records txns;
    std::shared_ptr<TelvoraResponseDetails> details;
    TelvoraErrors errors;

    // Lists the ids in reply order, with "?" for a record that has none. A missing list and an
    // empty list both give an empty result, so tests that care about the difference look at txns
    // or errors.
    std::vector<std::string> ids() const {
      std::vector<std::string> out;
      if (txns)
        for (const auto& t : *txns) out.push_back(t->id.value_or("?"));
      return out;
    }
  };

  // Sends the request and waits for the completion, which writes to the local result by reference;
  // returning before it ran would leave that reference dangling.
  Listed load(TelvoraRequest<TelvoraTxn>& request) {
    Listed listed;
    request.load([&](auto t, auto d, auto e) {
      listed.record.hit();
      listed.txns = std::move(t);
      listed.details = std::move(d);
      listed.errors = std::move(e);
    });
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(runMainUntil([&] { return listed.record.calls > 0; }));
    return listed;
  }

  // Holds the time zone and language fixed while a test runs, so that dates decode alike on
  // machines with other settings.
  platform::dates::ScopedDeviceSettings device{std::string("UTC"), std::string("en_US")};
};

// Each row is one request against the four records. Beyond filtering, the rows fix how ties and
// page numbers outside the range are treated.
TEST_F(SearchTest, OperatorsAndPagingTable) {
  struct Case {
    std::string name;
    std::vector<TelvoraSearchParameter> search;
    std::optional<int64_t> page, limit;
    std::vector<std::string> ids;             // in reply order
    // Left empty, current skips the check of the page details, so rows about searching need not
    // state them.
    std::optional<int64_t> current = {}, last = {};
    bool refused = false;                     // the gateway answers 400
  };
  // Numbers are compared as numbers: 500 and 250 are less than 1000, whereas as text neither "500"
  // nor "250" sorts before "1000". With two sort keys, the first puts C (250) before A (500), and
  // the second orders the tie at 1500 by newest date, D before B.
  const std::vector<Case> cases = {
      {"no search", {}, {}, {}, {"A", "B", "C", "D"}, 1, 1},
      {"equals ignores case", {{"description", Fn::equals, "coffee beans"}}, {}, {}, {"A"}},
      {"equals compares numbers by value", {{"total", Fn::equals, "1500.0"}}, {}, {}, {"B", "D"}},
      {"exact keeps case", {{"description", Fn::exact, "coffee beans"}}, {}, {}, {}},
      {"exact", {{"description", Fn::exact, "Coffee Beans"}}, {}, {}, {"A"}},
      {"like with a trailing %", {{"description", Fn::like, "coffee%"}}, {}, {}, {"A", "B"}},
      {"like with a leading %", {{"description", Fn::like, "%CUP"}}, {}, {}, {"B"}},
      {"like with _", {{"description", Fn::like, "_ea"}}, {}, {}, {"C"}},
      {"like without wildcards is whole", {{"description", Fn::like, "coffee"}}, {}, {}, {}},
      {"less by number, not text", {{"total", Fn::less, "1000"}}, {}, {}, {"A", "C"}},
      {"greater", {{"total", Fn::greater, "500"}}, {}, {}, {"B", "D"}},
      {"dates order by time", {{"created", Fn::greater, "2026-12-02 10:00:00.0000"}}, {}, {}, {"C", "D"}},
      {"in", {{"status", Fn::in, "3,4"}}, {}, {}, {"B", "C", "D"}},
      {"missing field never matches", {{"refunded", Fn::less, "1"}}, {}, {}, {}},
      {"terms combine", {{"merchant", Fn::equals, "M1"}, {"total", Fn::greater, "600"}}, {}, {}, {"B", "D"}},
      {"sort descending, stable", {{"total", Fn::sort, "desc"}}, {}, {}, {"B", "D", "A", "C"}},
      {"sort after a filter", {{"status", Fn::in, "3"}, {"created", Fn::sort, "desc"}}, {}, {}, {"C", "B"}},
      {"two sort keys", {{"total", Fn::sort, "asc"}, {"created", Fn::sort, "DESC"}}, {}, {}, {"C", "A", "D", "B"}},
      {"first page", {}, 1, 2, {"A", "B"}, 1, 2},
      {"second page", {}, 2, 2, {"C", "D"}, 2, 2},
      {"past the last page", {}, 3, 2, {}, 3, 2},
      {"page 0 taken as sent", {}, 0, 2, {}, 0, 2},
      {"negative page taken as sent", {}, -1, 2, {}, -1, 2},
      {"page of a search", {{"merchant", Fn::equals, "M1"}}, 2, 2, {"D"}, 2, 2},
      {"limit 0 refused", {}, 1, 0, {}, {}, {}, true},
      {"unknown sort order refused", {{"total", Fn::sort, "sideways"}}, {}, {}, {}, {}, {}, true},
      {"term without a name refused", {{"", Fn::equals, "x"}}, {}, {}, {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    for (const auto& parameter : c.search) request.addSearchParameter(parameter);
    request.pageNumber = c.page;
    request.pageLimit = c.limit;
    const Listed listed = load(request);
    // A refused search comes back as an HTTP error with the status as its code and no records, so
    // the remaining checks do not apply to it.
    if (c.refused) {
      EXPECT_FALSE(listed.txns);
      ASSERT_TRUE(listed.errors);
      EXPECT_EQ(listed.errors->front().code, 400);
      continue;
    }
    EXPECT_FALSE(listed.errors);
    EXPECT_EQ(listed.ids(), c.ids);
    if (c.current) {
      ASSERT_TRUE(listed.details && listed.details->page);
      EXPECT_EQ(listed.details->page->current, c.current);
      EXPECT_EQ(listed.details->page->last, c.last);
    }
  }
}

// M1 owns A, B and D, so pages of two hold A and B, then D. Page 0 is passed on as it is and comes
// back empty.
TEST_F(SearchTest, FacadeListsPageThroughTheSameRecords) {
  const std::vector<std::pair<int64_t, std::vector<std::string>>> pages = {{1, {"A", "B"}}, {2, {"D"}}, {0, {}}};
  for (const auto& [page, ids] : pages) {
    CallRecord record;
    TelvoraMaster::TxnList txns;
    TelvoraMaster::sharedInstance().retrieveTransactionsFor("M1", page, 2, [&](auto t, auto, auto) {
      record.hit();
      txns = t;
    });
    ASSERT_TRUE(runMainUntil([&] { return record.calls > 0; }));
    std::vector<std::string> got;
    if (txns)
      for (const auto& t : *txns) got.push_back(t->id.value_or("?"));
    EXPECT_EQ(got, ids) << "page " << page;
  }
}

// The gateway's dates and logins travel end to end: the sale's reply decodes with them, the list shows them, the
// refund's reply carries its own and expands the original, and the creator expands into its login record.
TEST_F(SearchTest, SaleRefundAndListCarryTheGatewaysDates) {
  // The half second is there on purpose: it shows that the stored text and the decoded date keep
  // fractions. The refund is two hours later, so the two sets of dates cannot be confused.
  const auto saleTime = sys_days(year(2026) / month(12) / day(12)) + hours(9) + minutes(30) + seconds(5) + milliseconds(500);
  const auto refundTime = saleTime + hours(2);
  gateway.addLogin("ann", "secret", "SK-ANN");
  // The clock is set before the log-in, since the last check of this test expects that very time
  // as lastLogin.
  gateway.setNow(saleTime);
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
  CallRecord loggedIn;
  master.validateLoginCredentials("ann", "secret", [&](bool, auto) { loggedIn.hit(); });
  ASSERT_TRUE(runMainUntil([&] { return loggedIn.calls > 0; }));

  CallRecord sold;
  std::optional<std::string> saleId;
  master.processTransaction("M9", "SK-ANN", 12.5, std::nullopt, std::nullopt, std::nullopt, 12.5, "Ann Lee", "4111",
                            TelvoraCCType::Visa, "123", "1228", std::nullopt, [&](bool ok, auto id, auto, auto) {
                              sold.hit();
                              if (ok) saleId = id;
                            });
  ASSERT_TRUE(runMainUntil([&] { return sold.calls > 0; }));
  ASSERT_TRUE(saleId) << "the sale's reply decodes, dates and all";
  // Read straight from the gateway's store, so the text form of the date is checked without the
  // client's decoding.
  const auto stored = gateway.record("/txns", *saleId);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["created"], "2026-12-12 09:30:05.5000");
  EXPECT_TRUE(stored->contains("captured") && (*stored)["captured"].is_null()) << "explicit nulls are kept";
  EXPECT_EQ((*stored)["creator"], gateway.loginIdOf("ann"));

  gateway.setNow(refundTime);
  // Carries the id alone; that is enough for the refund to refer to the sale.
  auto original = std::make_shared<TelvoraTxn>(*saleId);
  CallRecord refunded;
  std::shared_ptr<TelvoraTxn> refund;
  master.processRefund("M9", "SK-ANN", 2.5, original, [&](bool, auto r, auto) {
    refunded.hit();
    refund = r;
  });
  ASSERT_TRUE(runMainUntil([&] { return refunded.calls > 0; }));
  ASSERT_TRUE(refund);
  EXPECT_EQ(refund->created, platform::dates::toDate(refundTime));
  EXPECT_EQ(refund->modified, platform::dates::toDate(refundTime));

  // The list expands each refund's original, whose own dates decode too.
  CallRecord listed;
  TelvoraMaster::TxnList txns;
  master.retrieveTransactionsFor("M9", 1, 10, [&](auto t, auto, auto) {
    listed.hit();
    txns = t;
  });
  ASSERT_TRUE(runMainUntil([&] { return listed.calls > 0; }));
  ASSERT_TRUE(txns);
  // The sale and its refund, in the order they were made, so index 0 is the sale and index 1 the
  // refund.
  ASSERT_EQ(txns->size(), 2u);
  EXPECT_EQ(txns->at(0)->created, platform::dates::toDate(saleTime));
  ASSERT_TRUE(txns->at(1)->fortxn);
  EXPECT_EQ(txns->at(1)->fortxn->created, platform::dates::toDate(saleTime));
  EXPECT_EQ(txns->at(1)->created, platform::dates::toDate(refundTime));

  // The creator expands into ann's login record, with the time of her log-in.
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  // With an id the load fetches that one record, and the expansion turns its creator from a bare
  // id into a login record.
  request.id = *saleId;
  request.addPropertyExpansion({"creator"});
  const Listed one = load(request);
  ASSERT_TRUE(one.txns && one.txns->size() == 1);
  const auto& creator = one.txns->front()->creator;
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator->username, "ann");
  // The log-in time is kept in whole seconds, so 09:30:05.5 is expected back as 09:30:05.
  EXPECT_EQ(creator->lastLogin, platform::dates::toDate(floor<seconds>(saleTime)));
  EXPECT_TRUE(creator->created);
}

// A scripted record may lack a reference the client requires; the reply then fails as the gateway's would.
TEST_F(SearchTest, ScriptedRecordsKeepWhatTheyLack) {
  // The record has no creator, and asGiven keeps the gateway from filling one in, which is what
  // the test relies on.
  gateway.addRecord("/txns", {{"id", "X"}, {"merchant", "M3"}, {"modifier", "l1"}}, GatewaySimulator::Stamp::asGiven);
  TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
  // The four records from SetUp() belong to other merchants, so this search leaves X as the one
  // record that decides the result.
  request.addSearchParameter({"merchant", Fn::equals, "M3"});
  const Listed listed = load(request);
  // One record that does not decode fails the whole reply. The caller gets the general message,
  // and the console names the key that was not found.
  EXPECT_FALSE(listed.txns);
  ASSERT_TRUE(listed.errors);
  EXPECT_EQ(listed.errors->front().message, "Response could not be decoded");
  EXPECT_TRUE(console->contains("TelvoraFramework: DecodingError.keyNotFound: creator was not found, "));
}

}  // namespace
