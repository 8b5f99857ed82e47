// Two tills on one client, each with its own session key, calling from several threads at once while a third
// thread keeps storing another key: every request the gateway receives carries the key of the call that made it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using testsupport::RecordedRequest;

struct Till {
  std::string name;        // "a": its merchant is "M-a", its user "till-a", its transactions "T-a-..."
  std::string sessionKey;  // "SK-TILL-a"
};

// Counts the completions of every call kind; all of them arrive on the main thread, which the test drives.
class CountingDelegate : public TelvoraRDRTransMgrDelegate {
 public:
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse>, CoreStatus) override { ++*answers; }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse>, std::vector<std::string>, CoreStatus) override {
    ++*answers;
  }
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
};

class CredentialsTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    TelvoraRDRTransMgr::sharedInstance().setDelegate(delegate);
    for (const Till& till : tills) gateway.addLogin("till-" + till.name, "pw", till.sessionKey);
  }
  void TearDown() override {
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    GatewayTest::TearDown();
  }

  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
  const std::vector<Till> tills = {{"a", "SK-TILL-a"}, {"b", "SK-TILL-b"}};
};

// One row per call kind: how a till makes the call, and which till a request the gateway received belongs to
// (read from what the call put in it) with the session key that request must carry.
struct CallKind {
  std::string name;
  std::function<void(const Till&, int n, const std::shared_ptr<std::atomic<int>>& answers)> call;
};

std::string bodyMember(const RecordedRequest& request, const char* key) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains(key)) return "";
  const auto& member = body[key];
  return member.is_string() ? member.get<std::string>() : member.dump();
}

// The till whose call sent the request, and the key that call stored: from the merchant of a sale or refund, the
// transaction of a signature, the key searched for by a session check, the user of a log-in (which stores "").
std::optional<std::pair<std::string, std::string>> expectedKey(const RecordedRequest& r) {
  auto tillOf = [](const std::string& text, const std::string& prefix) -> std::optional<std::string> {
    if (text.rfind(prefix, 0) != 0 || text.size() <= prefix.size()) return std::nullopt;
    return text.substr(prefix.size(), 1);
  };
  std::optional<std::string> till;
  bool logIn = false;
  if (r.method == "POST" && r.path == "/txns") till = tillOf(bodyMember(r, "merchant"), "M-");
  if (r.method == "POST" && r.path == "/txnDatas") till = tillOf(bodyMember(r, "txn"), "T-");
  if (r.method == "GET" && r.path == "/sessions")
    till = tillOf(r.header("SEARCH").value_or(""), "key[equals]=SK-TILL-");
  if (r.method == "POST" && r.path == "/sessions") {
    till = tillOf(r.header("USERNAME").value_or(""), "till-");
    logIn = true;
  }
  if (!till) return std::nullopt;
  return std::make_pair(*till, logIn ? std::string() : "SK-TILL-" + *till);
}

TEST_F(CredentialsTest, EachRequestCarriesTheKeyOfItsOwnCallWhateverOtherThreadsStore) {
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
  const std::vector<CallKind> kinds = {
      {"refund",
       [&](const Till& t, int n, const auto& answers) {
         master.processRefund("M-" + t.name, t.sessionKey, 1.25, std::make_shared<TelvoraTxn>("T-" + t.name + "-" +
                                                                                              std::to_string(n)),
                              [answers](bool, auto, auto) { ++*answers; });
       }},
      {"keyed sale",
       [&](const Till& t, int, const auto& answers) {
         master.processTransaction("M-" + t.name, t.sessionKey, 10.0, std::nullopt, std::nullopt, std::nullopt, 10.0,
                                   "Ann Smith", "4111111111111111", std::nullopt, "123", "1230", std::nullopt,
                                   [answers](bool, auto, auto, auto) { ++*answers; });
       }},
      {"signature",
       [&](const Till& t, int n, const auto& answers) {
         master.addSignatureToTransaction("T-" + t.name + "-" + std::to_string(n), "c2ln", t.sessionKey,
                                          [answers](bool, auto) { ++*answers; });
       }},
      {"session check",
       [&](const Till& t, int, const auto& answers) {
         master.verifySessionKey(t.sessionKey, [answers](bool) { ++*answers; });
       }},
      {"log-in",
       [&](const Till& t, int, const auto& answers) {
         master.validateLoginCredentials("till-" + t.name, "pw", [answers](bool, auto) { ++*answers; });
       }},
      {"reader sale",
       [&](const Till& t, int, const auto&) {
         platform::Dictionary sale{{"total", 10.0},
                                   {"merchant", "M-" + t.name},
                                   {"posentrymode", "5"},
                                   {"payment", platform::Dictionary{{"ksn", "K"}, {"emv", "E"}}}};
         TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale, t.sessionKey, "");
       }},
  };
  constexpr int kThreadsPerTill = 4;
  constexpr int kCallsPerThread = 18;  // three of each kind
  const int expectedCalls = static_cast<int>(tills.size()) * kThreadsPerTill * kCallsPerThread;

  auto answers = delegate->answers;  // the facade's completions count here too
  std::atomic<bool> done{false};
  std::thread stray([&] {
    // Another part of the application changing the settings all along.
    for (int i = 0; !done; ++i) {
      if (i % 2 == 0) {
        TelvoraSetSessionKey("SK-STRAY");
      } else {
        TelvoraSetKeys(std::nullopt, "SK-STRAY-2");
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (const Till& till : tills) {
    for (int w = 0; w < kThreadsPerTill; ++w) {
      workers.emplace_back([&, till, w] {
        for (int i = 0; i < kCallsPerThread; ++i)
          kinds[static_cast<size_t>(i + w) % kinds.size()].call(till, w * 100 + i, answers);
      });
    }
  }
  for (auto& worker : workers) worker.join();
  const bool allAnswered = runMainUntil([&] { return answers->load() >= expectedCalls; }, std::chrono::seconds(120));
  done = true;
  stray.join();
  ASSERT_TRUE(allAnswered) << answers->load() << " of " << expectedCalls;
  gatewaytest::settle();
  EXPECT_EQ(answers->load(), expectedCalls);

  const auto log = gateway.requests();
  ASSERT_EQ(log.size(), static_cast<size_t>(expectedCalls));
  int wrong = 0;
  for (const RecordedRequest& request : log) {
    auto expected = expectedKey(request);
    ASSERT_TRUE(expected) << request.method << " " << request.target << " " << request.body;
    EXPECT_EQ(request.headerCount("APIKEY"), 0u);
    const auto sent = request.header("SESSIONKEY");
    if (sent != expected->second) {
      ++wrong;
      ADD_FAILURE() << request.method << " " << request.path << " of till " << expected->first << " carried "
                    << sent.value_or("no SESSIONKEY");
      if (wrong > 5) break;
    }
  }
}

// With an API key set, a call's request carries the API key of its own moment (and no session key), even while
// another thread removes it.
TEST_F(CredentialsTest, AnApiKeyOfTheCallIsSentWhileAnotherThreadClearsIt) {
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
  auto answers = std::make_shared<std::atomic<int>>(0);
  constexpr int kCalls = 40;
  std::atomic<bool> done{false};
  std::thread stray([&] {
    while (!done) {
      TelvoraSetKeys(std::nullopt, "SK-STRAY");
      std::this_thread::yield();
    }
  });
  std::thread till([&] {
    for (int i = 0; i < kCalls; ++i) {
      // Set and used by this one thread: its calls take it as it stands when they are made, or none.
      TelvoraSetKeys("AK-TILL", std::nullopt);
      master.processRefund("M-a", "SK-TILL-a", 1.0, std::make_shared<TelvoraTxn>("T-a"),
                           [answers](bool, auto, auto) { ++*answers; });
    }
  });
  till.join();
  const bool allAnswered = runMainUntil([&] { return answers->load() >= kCalls; }, std::chrono::seconds(60));
  done = true;
  stray.join();
  ASSERT_TRUE(allAnswered);
  for (const RecordedRequest& request : gateway.requests()) {
    // Either the API key was still in force when the call was made, or it had been cleared: then the call's own
    // session key goes, never the stray one.
    const auto apiKey = request.header("APIKEY");
    const auto sessionKey = request.header("SESSIONKEY");
    if (apiKey) {
      EXPECT_EQ(apiKey, "AK-TILL");
      EXPECT_FALSE(sessionKey);
    } else {
      EXPECT_EQ(sessionKey, "SK-TILL-a");
    }
  }
}

}  // namespace
