// The refund-eligibility check against the simulated gateway: the transaction's own fields, its following
// transactions and its chargebacks, with the journal trace of every decision.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/dates/Date.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::CallRecord;
using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// Builds the transaction under check, always with merchant M1. Passing nullopt leaves a field
// unset, which is how the cases reach the "nil" and "Approved is Empty" entries. `refunded` is the
// transaction's own refunded amount, which only the e-check cases set.
std::shared_ptr<TelvoraTxn> originalTxn(std::string id, std::optional<TelvoraTxnType> type,
                                        std::optional<TelvoraTxnStatus> status, std::optional<int64_t> approved,
                                        std::optional<int64_t> refunded = std::nullopt) {
  auto txn = std::make_shared<TelvoraTxn>(std::move(id));
  txn->merchant = std::make_shared<TelvoraMerchant>("M1");
  txn->type = type;
  txn->status = status;
  txn->approved = approved;
  txn->refunded = refunded;
  return txn;
}

// A refund that follows transaction `of`.
nlohmann::json refund(const std::string& of, int status, std::optional<int64_t> amount, nlohmann::json extra = {}) {
  // Type 5 marks the record as a refund: in the amounts test, a type 1 record with status 0 and a
  // refunded amount adds nothing to the total.
  nlohmann::json r = {{"fortxn", of}, {"type", 5}, {"status", status}};
  if (amount) r["refunded"] = *amount;
  // An omitted `extra` is a JSON null, and `key()` works only on object iterators, so anything but
  // an object is skipped. Extra fields are written last and would replace a field of the same name
  // set above.
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// Fixture that runs a check to completion and reads its decision trace back from the console. The
// trace matters as much as the result, because many different failures all end in `false` and only
// the entries tell them apart.
class RefundCheckTest : public GatewayTest {
 protected:
  // Filled in by the completion callback through a reference, so a Result must stay in scope until
  // its check has called back.
  struct Result {
    CallRecord record;
    bool eligible = false;
  };

  // Runs one check to its end; returns the eligibility and leaves the journal messages in `entries`.
  bool check(const std::shared_ptr<TelvoraTxn>& txn, const std::string& sessionKey = "SK") {
    // The console collects output from all earlier checks in the test; clearing it keeps `entries`
    // to this one alone.
    console->clear();
    Result r;
    master.checkTXNRefundEligible(sessionKey, txn, [&](bool eligible) {
      r.record.hit();
      r.eligible = eligible;
    });
    // The answer arrives through the main loop, so the loop has to run until the first callback.
    // Settling afterwards gives a wrong second callback time to show up before the count is
    // compared with 1.
    EXPECT_TRUE(runMainUntil([&] { return r.record.calls > 0; }));
    gatewaytest::settle();
    EXPECT_EQ(r.record.calls, 1);
    EXPECT_TRUE(r.record.allOnMain);
    entries = journalMessages();
    return r.eligible;
  }

  // The message line of every journal entry written, in order.
  std::vector<std::string> journalMessages() const {
    std::vector<std::string> messages;
    auto lines = console->lines();
    // One journal entry is three console lines: header, message, footer. Writing the bound as `i +
    // 2 < size` keeps the lookahead in range and, unlike `size - 2`, does not wrap around when
    // fewer than two lines exist.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
      // Header and footer must both match, so other console output, and entries whose source is
      // not a TelvoraMaster, are left out.
      if (lines[i].rfind("\n *** <TelvoraMaster: ", 0) == 0 && lines[i + 2] == "--- \n") messages.push_back(lines[i + 1]);
    }
    return messages;
  }

  TelvoraMaster master;
  // Messages of the latest check() only; each call replaces them.
  std::vector<std::string> entries;
};

// The trace shared by every check that gets as far as the chargeback query. That query starts only
// once the pending-refund step has passed, so the order here is part of what is tested.
const std::vector<std::string> kBothQueries = {"Starting checkTXNRefundEligible", "Starting: doCheckPendingRefund",
                                               "Starting: doCheckActiveChargebacks"};

std::vector<std::string> withQueries(std::initializer_list<std::string> tail) {
  std::vector<std::string> all = kBothQueries;
  all.insert(all.end(), tail);
  return all;
}

// Rejections that need no gateway call are delivered before checkTXNRefundEligible returns. The
// last case has an unsuitable type, no status and an empty session key, yet only the key is
// reported, so the key is examined before the other two.
TEST_F(RefundCheckTest, TheTransactionItselfIsCheckedFirst) {
  struct Case {
    std::shared_ptr<TelvoraTxn> txn;
    std::string sessionKey;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {originalTxn("T1", TelvoraTxnType::authTransaction, TelvoraTxnStatus::captured, 100), "SK",
       "Failed Transaction Type: Optional(2)"},
      {originalTxn("T1", std::nullopt, TelvoraTxnStatus::captured, 100), "SK", "Failed Transaction Type: nil"},
      {originalTxn("T1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::approved, 100), "SK",
       "Failed Transaction Status: Optional(1)"},
      {originalTxn("T1", TelvoraTxnType::captureTransaction, std::nullopt, 100), "SK", "Failed Transaction Status: nil"},
      {originalTxn("T1", TelvoraTxnType::authTransaction, std::nullopt, 100), "", "Failed SessionKey is Empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    int calls = 0;
    // Starts as true so that the expected false can only have come from the callback.
    bool eligible = true;
    console->clear();
    // Calls the master directly instead of through check(), which runs the main loop and would
    // hide whether the answer came synchronously.
    master.checkTXNRefundEligible(c.sessionKey, c.txn, [&](bool e) {
      ++calls;
      eligible = e;
    });
    EXPECT_EQ(calls, 1) << "answered before returning";
    EXPECT_FALSE(eligible);
    EXPECT_EQ(journalMessages(), (std::vector<std::string>{"Starting checkTXNRefundEligible", c.entry}));
  }
  // Settling first lets a request that was started late reach the simulator, so the zero count
  // covers those as well.
  gatewaytest::settle();
  EXPECT_EQ(gateway.requests().size(), 0u);
}

// The refunded total must be strictly below the approved amount: 400 + 600 = 1000 against 1000 is
// refused, while 400 against 1000 passes. Sums and comparison are in cents; dollars appear only in
// the journal text.
TEST_F(RefundCheckTest, RefundedAmountIsComparedInCents) {
  struct Case {
    std::string name;
    int64_t approved;
    std::vector<nlohmann::json> following;  // refunds of "T"
    bool eligible;
    std::string entry;
  };
  // In the 1250 case nothing counts: the 1000 refund has status 4, the second has no amount and
  // the third record is not type 5. The total stays 0, giving "0.0 < 12.5".
  const std::vector<Case> cases = {
      {"400 + 600 against 1000", 1000, {refund("T", 0, 400), refund("T", 0, 600)}, false,
       "Failed: Refunded 10.0 >= Approved 10.0"},
      {"400 against 1000", 1000, {refund("T", 0, 400)}, true, "Ok: Refunded 4.0 < Approved 10.0"},
      // 0.70 + 0.10 is 0.7999999999999999 in doubles; in cents it is exactly 80.
      {"70 + 10 against 80", 80, {refund("T", 0, 70), refund("T", 0, 10)}, false,
       "Failed: Refunded 0.8 >= Approved 0.8"},
      {"settled or amountless refunds add nothing",
       1250,
       {refund("T", 4, 1000), refund("T", 0, std::nullopt), {{"fortxn", "T"}, {"type", 1}, {"status", 0}, {"refunded", 999}}},
       true,
       "Ok: Refunded 0.0 < Approved 12.5"},
      {"an imported refund in a batch is no pending refund but counts", 1000,
       {refund("T", 0, 300, {{"batch", "b1"}, {"imported", 1}})}, true, "Ok: Refunded 3.0 < Approved 10.0"},
      {"no following transactions", 1, {}, true, "Ok: Refunded 0.0 < Approved 0.01"},
      // Amounts print as the platform prints a double: positional up to 1e16, exponent form from there.
      {"large amounts stay positional", 10000000, {refund("T", 0, 1234567)}, true,
       "Ok: Refunded 12345.67 < Approved 100000.0"},
      {"below 1e16 dollars, positional", 100000000000000000, {}, true,
       "Ok: Refunded 0.0 < Approved 1000000000000000.0"},
      {"from 1e16 dollars on, exponent form", 1000000000000000000, {}, true, "Ok: Refunded 0.0 < Approved 1e+16"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Emptied per case so that the request count and positions checked below belong to this check
    // alone.
    gateway.clearRequests();
    // Each case checks its own original transaction, so earlier cases' refunds do not follow it.
    const std::string id = "T" + std::to_string(i);
    // Copied by value because the case table is const and the placeholder "T" has to be replaced
    // by this case's id.
    for (auto t : c.following) {
      t["fortxn"] = id;
      gateway.addRecord("/txns", t);
    }
    EXPECT_EQ(check(originalTxn(id, TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, c.approved)),
              c.eligible);
    EXPECT_EQ(entries, withQueries({c.entry}));
    // Two requests in all: the following transactions first, then the chargebacks. The refunded
    // total is therefore worked out from the reply already fetched for the pending-refund step,
    // without a third query.
    auto log = gateway.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("SEARCH"), "fortxn[equals]=" + id);
    EXPECT_EQ(log[1].path, "/chargebacks");
  }
}

// Each blocking condition leaves two entries, the specific finding and then the step that failed.
// Query errors and unreadable replies block just as a real pending refund or chargeback does, so
// an unknown state never makes a transaction eligible.
TEST_F(RefundCheckTest, PendingRefundsAndChargebacksBlockTheRefund) {
  struct Case {
    std::string name;
    std::function<void(const std::string& id)> arrange;
    std::vector<std::string> entries;
  };
  // Stops one entry short of kBothQueries: a failure in the pending step ends the check before the
  // chargeback query starts.
  const std::vector<std::string> pendingFailed = {"Starting checkTXNRefundEligible", "Starting: doCheckPendingRefund"};
  auto pending = [&](std::initializer_list<std::string> tail) {
    auto all = pendingFailed;
    all.insert(all.end(), tail);
    return all;
  };
  const std::vector<Case> cases = {
      {"pending refund in a batch",
       [&](const std::string& id) { gateway.addRecord("/txns", refund(id, 0, 100, {{"batch", "b1"}})); },
       pending({"Failed: Found Pending Refunds", "Failed: Pending Refunds"})},
      {"pending refund in a batch, imported false",
       [&](const std::string& id) {
         gateway.addRecord("/txns", refund(id, 0, 100, {{"batch", "b1"}, {"imported", 0}}));
       },
       pending({"Failed: Found Pending Refunds", "Failed: Pending Refunds"})},
      {"empty top-level error list",
       [&](const std::string&) {
         // For this query the mere presence of an `errors` list counts as a failure, even when it
         // is empty. The chargeback query treats the same reply as a success with no records.
         gateway.script("GET", "/txns", ScriptedReply::json(200, R"({"response":{"data":[]},"errors":[]})"));
       },
       pending({"Failed: Errors checking Pending", "Failed: Pending Refunds"})},
      {"pending query fails",
       [&](const std::string&) { gateway.script("GET", "/txns", ScriptedReply::reset()); },
       pending({"Failed: Errors checking Pending", "Failed: Pending Refunds"})},
      {"pending reply undecodable",
       [&](const std::string&) { gateway.script("GET", "/txns", ScriptedReply::text(200, "<html/>")); },
       pending({"Failed: Errors checking Pending", "Failed: Pending Refunds"})},
      {"one chargeback",
       [&](const std::string& id) {
         // The chargeback's state makes no difference here: one already lost in arbitration still
         // blocks the refund.
         gateway.addRecord("/chargebacks",
                           {{"merchant", "M1"}, {"txn", id}, {"cycle", "arbitration"}, {"status", "lost"}});
       },
       withQueries({"Failed: Found Active Chargebacks", "Failed: Active Chargebacks"})},
      {"chargeback query fails",
       [&](const std::string&) { gateway.script("GET", "/chargebacks", ScriptedReply::json(500, "{}")); },
       withQueries({"Failed: Errors checking Chargebacks", "Failed: Active Chargebacks"})},
      {"chargeback query answered with gateway errors",
       [&](const std::string&) {
         // The HTTP status is 200, so the failure has to be recognised from the errors in the
         // body.
         gateway.script("GET", "/chargebacks", ScriptedReply::json(200, GatewaySimulator::errorEnvelope("Denied")));
       },
       withQueries({"Failed: Errors checking Chargebacks", "Failed: Active Chargebacks"})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Drops replies scripted by the previous case so they cannot answer this one; the fresh id
    // does the same for records added earlier.
    gateway.clearScripts();
    const std::string id = "P" + std::to_string(i);
    c.arrange(id);
    EXPECT_FALSE(check(originalTxn(id, TelvoraTxnType::saleTransaction, TelvoraTxnStatus::settled, 1000)));
    EXPECT_EQ(entries, c.entries);
  }
}

// Counterpart of the empty error list case for pending refunds: the same body, sent for
// chargebacks, lets the check go on to the amount comparison.
TEST_F(RefundCheckTest, ChargebackQueryWithAnEmptyErrorListFoundNone) {
  gateway.script("GET", "/chargebacks", ScriptedReply::json(200, R"({"response":{"data":[]},"errors":[]})"));
  EXPECT_TRUE(check(originalTxn("C1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::settled, 1000)));
  EXPECT_EQ(entries, withQueries({"Ok: Refunded 0.0 < Approved 10.0"}));
}

// A facade the application releases while its check runs: the check holds it to the end (AddressSanitizer sees
// any use after it is freed), and one owned otherwise is never reached after it is gone.
TEST_F(RefundCheckTest, AReleasedFacadeFinishesItsCheck) {
  gateway.addRecord("/txns", refund("R1", 0, 100));
  auto facade = std::make_shared<TelvoraMaster>();
  // Taken while the facade is still alive, since the journal header is compared with it after the
  // object is gone.
  const std::string source = facade->description();
  std::weak_ptr<TelvoraMaster> watch = facade;
  Result r;
  console->clear();
  facade->checkTXNRefundEligible("SK", originalTxn("R1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 1000),
                                 [&](bool e) {
                                   r.record.hit();
                                   r.eligible = e;
                                 });
  // Drops the test's only owning reference while the queries are still outstanding, so from here
  // on the check alone keeps the facade alive.
  facade.reset();
  EXPECT_FALSE(watch.expired()) << "held by its check";
  ASSERT_TRUE(runMainUntil([&] { return r.record.calls > 0; }));
  gatewaytest::settle();
  EXPECT_EQ(r.record.calls, 1);
  EXPECT_TRUE(r.eligible);
  EXPECT_TRUE(watch.expired()) << "released after the last completion";
  EXPECT_TRUE(console->contains("\n *** " + source + " At- "));
  EXPECT_EQ(journalMessages(), withQueries({"Ok: Refunded 1.0 < Approved 10.0"}));

  // A unique_ptr has no shared count for the check to join, so this facade is destroyed at the
  // reset, in mid-check. The callback must still arrive, with the right answer.
  auto owned = std::make_unique<TelvoraMaster>();
  Result u;
  owned->checkTXNRefundEligible("SK", originalTxn("R1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 1000),
                                [&](bool e) {
                                  u.record.hit();
                                  u.eligible = e;
                                });
  owned.reset();
  ASSERT_TRUE(runMainUntil([&] { return u.record.calls > 0; }));
  EXPECT_TRUE(u.eligible);
}

// For an e-check sale the total comes from the transaction's own `refunded` field, not from
// following refunds. With that field unset the check passes without a closing entry; with it set,
// the usual strict comparison applies, so 999 of 1000 passes and 1000 of 1000 fails.
TEST_F(RefundCheckTest, ECheckSaleUsesItsOwnRefundedAmount) {
  gateway.addRecord("/txns", refund("E1", 0, 999));  // ignored for an e-check sale
  EXPECT_TRUE(check(originalTxn("E1", TelvoraTxnType::echeckSaleTransaction, TelvoraTxnStatus::captured, 1000)));
  // Had the 999 refund been counted, the result would still be eligible, but an "Ok: Refunded 9.99
  // < Approved 10.0" entry would follow. Its absence is what shows the record was ignored.
  EXPECT_EQ(entries, kBothQueries) << "no final entry";
  EXPECT_TRUE(check(originalTxn("E1", TelvoraTxnType::echeckSaleTransaction, TelvoraTxnStatus::captured, 1000, 999)));
  EXPECT_FALSE(check(originalTxn("E1", TelvoraTxnType::echeckSaleTransaction, TelvoraTxnStatus::captured, 1000, 1000)));
  EXPECT_EQ(entries, withQueries({"Failed: Refunded 10.0 >= Approved 10.0"}));
  // `refunded` is unset here too, yet the check fails, so a missing approved amount takes
  // precedence over the pass given for a missing refunded amount.
  EXPECT_FALSE(check(originalTxn("E1", TelvoraTxnType::echeckSaleTransaction, TelvoraTxnStatus::captured, std::nullopt)));
  EXPECT_EQ(entries, withQueries({"Failed: Approved is Empty"}));
  EXPECT_FALSE(check(originalTxn("E1", TelvoraTxnType::captureTransaction, TelvoraTxnStatus::captured, std::nullopt)));
  EXPECT_EQ(entries, withQueries({"Failed: Approved is Empty"}));
}

// Without a merchant or a transaction id the pending query cannot be made. That counts as a query
// error and refuses the refund; the request count at the end covers both checks.
TEST_F(RefundCheckTest, MissingIdsFailClosedWithoutSending) {
  auto noMerchant = originalTxn("X1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 100);
  noMerchant->merchant = nullptr;
  EXPECT_FALSE(check(noMerchant));
  EXPECT_EQ(entries, (std::vector<std::string>{"Starting checkTXNRefundEligible", "Starting: doCheckPendingRefund",
                                               "Failed: Errors checking Pending", "Failed: Pending Refunds"}));
  auto noId = originalTxn("X1", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 100);
  noId->id.reset();
  EXPECT_FALSE(check(noId));
  EXPECT_EQ(gateway.requests().size(), 0u);
}

// Two checks run at once on one master. A has 1000 refunded of 1000 and must fail, B has nothing
// refunded and must pass; following transactions kept in the master and shared between checks
// could give one the other's answer.
TEST_F(RefundCheckTest, OverlappingChecksKeepTheirOwnFollowingTransactions) {
  gateway.addRecord("/txns", refund("A", 0, 1000));
  Result a, b;
  master.checkTXNRefundEligible("SK", originalTxn("A", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 1000),
                                [&](bool e) {
                                  a.record.hit();
                                  a.eligible = e;
                                });
  master.checkTXNRefundEligible("SK", originalTxn("B", TelvoraTxnType::saleTransaction, TelvoraTxnStatus::captured, 1000),
                                [&](bool e) {
                                  b.record.hit();
                                  b.eligible = e;
                                });
  // Waits for both answers because the order in which they arrive is not fixed.
  ASSERT_TRUE(runMainUntil([&] { return a.record.calls > 0 && b.record.calls > 0; }));
  EXPECT_FALSE(a.eligible);
  EXPECT_TRUE(b.eligible) << "B has no refunds of its own";
}

TEST_F(RefundCheckTest, JournalEntryForm) {
  {
    // The short styles of the device's locale, in its zone (ICU puts a narrow no-break space before "AM").
    struct Case {
      const char* zone;
      const char* locale;
      std::chrono::minutes sinceEpoch;
      std::string text;
    };
    using std::chrono::hours;
    // 24 * 40 + 15 hours and 7 minutes is 40 days and 15:07 after 1 January 1970, which is 10
    // February, 3:07 PM. In New York the epoch itself falls five hours earlier, on the evening of
    // 31 December 1969.
    const std::vector<Case> cases = {
        {"UTC", "en_US", hours(0), "1/1/70, 12:00\u202fAM"},
        {"UTC", "en_US", hours(24 * 40 + 15) + std::chrono::minutes(7), "2/10/70, 3:07\u202fPM"},
        {"UTC", "de_DE", hours(24 * 40 + 15) + std::chrono::minutes(7), "10.02.70, 15:07"},
        {"UTC", "en_GB", hours(0), "01/01/1970, 00:00"},
        {"America/New_York", "en_US", hours(0), "12/31/69, 7:00\u202fPM"},
    };
    for (const auto& c : cases) {
      platform::dates::ScopedDeviceSettings device(c.zone, c.locale);
      EXPECT_EQ(TelvoraJournal::shortDateTimeText(std::chrono::system_clock::time_point{} + c.sinceEpoch), c.text)
          << c.zone << " " << c.locale;
    }
  }
  // Freezes the journal's clock so that the date in both headers can be computed again below and
  // compared exactly.
  TelvoraJournal::setClockForTesting([] { return std::chrono::system_clock::time_point{}; });
  console->clear();
  // A type that gives the journal no description of itself; its header shows "---" where the
  // master's shows its class and address.
  struct Plain {};
  Plain plain;
  TelvoraJournal::sharedInstance().logToConsole(&plain, "message text");
  TelvoraJournal::sharedInstance().logToConsole(&master, "second");
  // The clock is static and would carry over into later tests. It is reset before the ASSERT
  // below, which can leave the test early.
  TelvoraJournal::setClockForTesting(nullptr);
  auto lines = console->lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::string date = TelvoraJournal::shortDateTimeText(std::chrono::system_clock::time_point{});
  EXPECT_EQ(lines[0], "\n *** --- At- " + date + ":");
  EXPECT_EQ(lines[1], "message text");
  EXPECT_EQ(lines[2], "--- \n");
  // The address after "0x" differs from run to run, so the header is matched in two parts around
  // it.
  EXPECT_EQ(lines[3].rfind("\n *** <TelvoraMaster: 0x", 0), 0u);
  EXPECT_NE(lines[3].find("> At- " + date + ":"), std::string::npos);
}

}  // namespace
