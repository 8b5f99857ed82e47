// The session log-in end to end against the simulated gateway: what goes on the wire and what reaches the
// completion for each kind of reply.
#include <gtest/gtest.h>

#include "gateway_client/model/TelvoraSession.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

using gatewaytest::CallRecord;
using gatewaytest::runMainUntil;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

namespace {

// Holds what one log-in hands to its completion. The completion writes into this object through
// its address, so the object has to stay where it is until the call has come; the tests keep it as
// a local and wait before they read it.
struct LoginReply {
  CallRecord record;
  std::shared_ptr<TelvoraSession> session;
  std::shared_ptr<TelvoraResponseDetails> details;
  TelvoraErrors errors;

  TelvoraSession::LoginCompletion completion() {
    return [this](auto s, auto d, auto e) {
      record.hit();
      session = std::move(s);
      details = std::move(d);
      errors = std::move(e);
    };
  }
  // Waits on the call count rather than on the session, because a log-in that yields no session
  // completes too.
  bool wait() { return runMainUntil([this] { return record.calls > 0; }); }
};

class SessionLoginTest : public gatewaytest::GatewayTest {};

TEST_F(SessionLoginTest, PostsAnEmptyBodyWithTheCredentialsInHeaders) {
  gateway.addLogin("ann", "pa55 word", "SK1");
  LoginReply reply;
  TelvoraSession::sessionFromLogin("ann", "pa55 word", reply.completion());
  EXPECT_EQ(reply.record.calls, 0);  // returns at once; the completion comes later
  ASSERT_TRUE(reply.wait());
  // The wait ends at the first call, so more work gets to run here and a second call would show in
  // the count.
  gatewaytest::settle();
  EXPECT_EQ(reply.record.calls, 1);
  EXPECT_TRUE(reply.record.allOnMain);

  const auto request = onlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/sessions");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.header("USERNAME"), "ann");
  EXPECT_EQ(request.header("PASSWORD"), "pa55 word");

  // Each pointer has a fatal check before it is followed, so a missing part ends the test and does
  // not crash it.
  ASSERT_TRUE(reply.session);
  EXPECT_EQ(reply.session->key, "SK1");
  ASSERT_TRUE(reply.session->login);
  EXPECT_TRUE(reply.session->login->id);
  ASSERT_TRUE(reply.details);
  EXPECT_EQ(reply.details->requestID, "r-sim");
  EXPECT_FALSE(reply.errors);
}

TEST_F(SessionLoginTest, EmptyCredentialsAreStillSent) {
  LoginReply reply;
  TelvoraSession::sessionFromLogin("", "", reply.completion());
  ASSERT_TRUE(reply.wait());
  const auto request = onlyRequest();
  EXPECT_EQ(request.header("USERNAME"), "");
  EXPECT_EQ(request.header("PASSWORD"), "");
  EXPECT_EQ(request.body, "{}");
}

TEST_F(SessionLoginTest, RepliesReachTheCompletionAsTheyCame) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool session;
    bool details;
    // Compared whole: nullopt demands that no error list came at all, which an empty vector would
    // not match.
    std::optional<std::vector<TelvoraError>> errors;
  };
  const std::string oneSession = GatewaySimulator::envelope(
      nlohmann::json::array({{{"login", "l1"}, {"key", "K"}, {"creator", "l1"}, {"modifier", "l1"}}}));
  // The second envelope argument is the error list: code 7, severity 2 and "Locked" have to come
  // back as one TelvoraError with no fourth value.
  const std::string noSessions = GatewaySimulator::envelope(
      nlohmann::json::array(), nlohmann::json::array({{{"code", 7}, {"severity", 2}, {"msg", "Locked"}}}));
  const Case cases[] = {
      {"decoded", ScriptedReply::json(200, oneSession), true, true, std::nullopt},
      // An empty data list is no failure: no session, the details and errors of the reply.
      {"empty list", ScriptedReply::json(200, noSessions), false, true,
       std::vector<TelvoraError>{{7, 2, "Locked", std::nullopt}}},
      {"status", ScriptedReply::json(401, "{}"), false, false,
       std::vector<TelvoraError>{TelvoraError::local(401, "Request returned HTTP Status Code 401")}},
      {"no data", ScriptedReply::json(200, ""), false, false,
       std::vector<TelvoraError>{TelvoraError::local(std::nullopt, "Request returned no data")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the script of the case before, so that its reply does not answer this one.
    gateway.clearScripts();
    gateway.script("POST", "/sessions", c.reply);
    // New for each case: with the old object the count would already be 1 and the wait would end
    // before this case's reply.
    LoginReply reply;
    TelvoraSession::sessionFromLogin("ann", "pw", reply.completion());
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(static_cast<bool>(reply.session), c.session);
    EXPECT_EQ(static_cast<bool>(reply.details), c.details);
    EXPECT_EQ(reply.errors, c.errors);
  }
}

TEST_F(SessionLoginTest, AnUndecodableSessionLosesTheWholeReply) {
  // A session without "login" fails to decode, and with it the reply.
  gateway.script("POST", "/sessions",
                 ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array(
                                              {{{"key", "K"}, {"creator", "l1"}, {"modifier", "l1"}}}))));
  LoginReply reply;
  TelvoraSession::sessionFromLogin("ann", "pw", reply.completion());
  ASSERT_TRUE(reply.wait());
  EXPECT_FALSE(reply.session);
  EXPECT_FALSE(reply.details);
  // The completion has run with neither session nor details; the console line gives the reason,
  // and only this part of it is compared.
  EXPECT_TRUE(console->contains("TelvoraFramework: DecodingError.keyNotFound: "));
}

}  // namespace
