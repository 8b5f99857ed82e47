// Every way a reply can be cut on the wire, on every kind of call: a cut reply is a lost network (the transport's
// sentence), never an answer of the gateway; a whole reply, even one that cannot be read, is the gateway's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraSession.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// What one call ended with: the error texts (none on success), and how often it ended.
struct Ending {
  // Zero means that the call is still pending, which is what the tests wait on. Counting, instead
  // of setting a flag, lets a second completion of the same call show up.
  int calls = 0;
  bool success = false;
  std::vector<std::string> errors;
  void end(bool ok, const TelvoraErrors& records) {
    ++calls;
    success = ok;
    errors.clear();
    // A record without a message still adds an empty text, so the number of errors stays visible
    // in the comparison.
    if (records)
      for (const auto& r : *records) errors.push_back(r.message.value_or(""));
  }
};

// Turns the reader's delegate callbacks into the same Ending that the other calls fill through
// their completions. Failures arrive here as plain texts, not as error records, so they are stored
// directly and not passed through end(). It holds just a reference, so the Ending must outlive any
// callback.
class EndingDelegate : public TelvoraRDRTransMgrDelegate {
 public:
  explicit EndingDelegate(Ending& ending) : ending_(ending) {}
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse>, CoreStatus) override {
    ++ending_.calls;
    ending_.success = true;
    ending_.errors.clear();
  }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse>, std::vector<std::string> errors,
                             CoreStatus) override {
    ++ending_.calls;
    ending_.success = false;
    ending_.errors = std::move(errors);
  }

 private:
  Ending& ending_;
};

struct CallKind {
  std::string name;
  std::function<void(Ending&)> call;
};

class WireFaultsTest : public GatewayTest {
 protected:
  // The reader manager is shared by the whole process and the sale case gives it a delegate, so it
  // is reset here. That comes before the base fixture's teardown, while what the base set up is
  // still in place.
  void TearDown() override {
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    GatewayTest::TearDown();
  }
};

TEST_F(WireFaultsTest, ACutReplyIsALostNetworkOnEveryCallAndAWholeOneIsTheGateways) {
  // Taking the sentence from the platform's own table ties the expectation to the error code and
  // not to one wording.
  const std::string lost = platform::http::Error::describe(platform::http::ErrorCode::NetworkConnectionLost);
  // One answer every call kind reads as success: a sale, a record, a page, a session with its key.
  const std::string answer =
      R"({"response":{"data":[{"id":"t1","creator":"l1","modifier":"l1","login":"l1","key":"SK-NEW","total":1000}]}})";
  // The head stops after a complete header line but without the blank line that ends the headers.
  // Sent alone it is therefore a cut reply, and the rows below can add more headers before closing
  // it.
  const std::string head = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n";
  // Half of the JSON serves two purposes: as a cut body it means a lost network, and as a complete
  // body it means an answer that could not be decoded. The bytes are the same, so the framing of
  // the reply has to decide.
  const std::string half = answer.substr(0, answer.size() / 2);
  struct Fault {
    std::string name;
    ScriptedReply reply;
    std::vector<std::string> errors;  // empty: success
  };
  // Without a length, the end of the connection is what ends the body. The row with the whole
  // answer closes the TLS session properly and succeeds, while the half body without that close
  // counts as lost. The rows closed during the status line or headers stay lost even with a proper
  // TLS close, because the headers never ended.
  const std::vector<Fault> faults = {
      {"status line then nothing", ScriptedReply::cut("HTTP/1.1 201 Created\r\n"), {lost}},
      {"status line, then the TLS session closed", ScriptedReply::cut("HTTP/1.1 200 OK\r\n", true), {lost}},
      {"headers cut", ScriptedReply::cut(head + "Content-Le"), {lost}},
      {"headers cut, then the TLS session closed", ScriptedReply::cut(head, true), {lost}},
      {"body cut under a length",
       ScriptedReply::cut(head + "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + half), {lost}},
      {"body without a length cut mid-record", ScriptedReply::cut(head + "Connection: close\r\n\r\n" + half), {lost}},
      {"reset after the request", ScriptedReply::reset(), {lost}},
      {"closed after the request", ScriptedReply::close(), {lost}},
      {"whole answer without a length", ScriptedReply::cut(head + "Connection: close\r\n\r\n" + answer, true), {}},
      {"whole answer", ScriptedReply::json(201, answer), {}},
      {"whole answer that is malformed JSON", ScriptedReply::json(201, half), {"Response could not be decoded"}},
      {"whole answer without a body", ScriptedReply::json(200, ""), {"Request returned no data"}},
  };
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
  const std::vector<CallKind> kinds = {
      {"reader sale",
       [](Ending& ending) {
         // The sale reports through the manager's delegate and takes no completion of its own, so
         // the delegate has to be in place before the sale starts.
         TelvoraRDRTransMgr::sharedInstance().setDelegate(std::make_shared<EndingDelegate>(ending));
         platform::Dictionary sale{{"total", 10.0},
                                   {"merchant", "M1"},
                                   {"posentrymode", "5"},
                                   {"payment", platform::Dictionary{{"ksn", "K"}, {"emv", "E"}}}};
         TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale, "SK", "");
       }},
      {"retrieval",
       [](Ending& ending) {
         TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
         // The request is a local that may be gone before the reply arrives, so the completion
         // captures nothing but the Ending, which lives in the loop below. Success needs both a
         // result and the absence of errors.
         request.load("t1", [&ending](auto txns, auto, auto errors) { ending.end(txns && !errors, errors); });
       }},
      {"search page",
       [&master](Ending& ending) {
         master.retrieveTransactionsFor(
             "M1", 1, 20, [&ending](auto txns, auto, auto errors) { ending.end(txns && !errors, errors); });
       }},
      {"log-in",
       [](Ending& ending) {
         TelvoraSession::sessionFromLogin("ann", "secret", [&ending](auto session, auto, auto errors) {
           // A session without a key counts as a failed log-in here, which is why the shared
           // answer carries a "key".
           ending.end(session && session->key && !errors, errors);
         });
       }},
  };
  for (const auto& fault : faults) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(fault.name + " / " + kind.name);
      // Scripts and recorded requests from the previous pair are dropped first. Otherwise the
      // request count at the end would include earlier calls.
      gateway.clearScripts();
      gateway.clearRequests();
      // The wildcards match any method and path, so one script serves all four kinds of call.
      gateway.script("*", ".*", fault.reply);
      Ending ending;
      kind.call(ending);
      ASSERT_TRUE(runMainUntil([&] { return ending.calls > 0; }));
      // The wait above stops at the first completion. Settling gives a second completion or a
      // repeated request the chance to appear before both are counted.
      gatewaytest::settle();
      EXPECT_EQ(ending.calls, 1);
      EXPECT_EQ(ending.success, fault.errors.empty());
      EXPECT_EQ(ending.errors, fault.errors);
      EXPECT_EQ(gateway.requests().size(), 1u) << "sent once, never again";
    }
  }
}

// What the README tells an application to do after a sale's answer was lost: the search by merchant, sale type,
// total and creation time finds that sale and no other.
TEST_F(WireFaultsTest, TheSearchTheReadmeGivesFindsASaleWhoseAnswerWasLost) {
  using namespace std::chrono;
  const auto start = system_clock::now();
  // Each of the four decoys differs from the wanted sale in exactly one respect: creation time,
  // total, merchant or type. Leaving out any one filter would let its decoy into the result. The
  // simulator's clock is moved back ten minutes for the first record alone.
  gateway.setNow(start - minutes(10));
  gateway.addRecord("/txns", {{"merchant", "M1"}, {"type", 1}, {"total", 1234}});  // an earlier sale, same amount
  gateway.setNow(start);
  gateway.addRecord("/txns", {{"merchant", "M1"}, {"type", 1}, {"total", 999}});   // another sale meanwhile
  gateway.addRecord("/txns", {{"merchant", "M2"}, {"type", 1}, {"total", 1234}});  // another merchant's
  gateway.addRecord("/txns", {{"merchant", "M1"}, {"type", 5}, {"total", 1234}});  // a refund
  const std::string taken =
      gateway.addRecord("/txns", {{"merchant", "M1"}, {"type", 1}, {"total", 1234}});  // the sale the gateway took

  // The bound lies between the two creation times: the sale from ten minutes ago falls outside it,
  // and the records made at the start fall inside. Using the start itself would not do, since the
  // search asks for strictly later times.
  const std::string postedAfter = GatewaySimulator::dateText(start - minutes(1));
  TelvoraRequest<TelvoraTxn> search(std::make_shared<TelvoraTxn>());
  search.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, "M1"));
  search.addSearchParameter(TelvoraSearchParameter("type", TelvoraSearchFunction::equals, "1"));
  search.addSearchParameter(TelvoraSearchParameter("total", TelvoraSearchFunction::equals, "1234"));
  search.addSearchParameter(TelvoraSearchParameter("created", TelvoraSearchFunction::greater, postedAfter));
  // "created" is sent twice on purpose: one parameter filters by time, the other sets the order of
  // the results.
  search.addSearchParameter(TelvoraSearchParameter("created", TelvoraSearchFunction::sort, "desc"));
  Ending ending;
  std::vector<std::string> found;
  search.load([&](auto txns, auto, auto errors) {
    // If no result arrives, value_or supplies an empty list, so the loop runs zero times and the
    // failure shows in the checks below.
    for (const auto& txn : txns.value_or(std::vector<std::shared_ptr<TelvoraTxn>>{})) found.push_back(*txn->id);
    ending.end(txns && !errors, errors);
  });
  ASSERT_TRUE(runMainUntil([&] { return ending.calls > 0; }));
  EXPECT_TRUE(ending.success);
  EXPECT_EQ(found, std::vector<std::string>{taken});
}

}  // namespace
