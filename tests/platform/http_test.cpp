// The HTTP client against the local HTTPS server: real TLS on 127.0.0.1, under the simulated scheduler (which waits
// in real time while a transfer is outstanding) and on the real back end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Core.h"
#include "platform/http/Http.h"
#include "platform/sim/Simulation.h"
#include "tools/server/HttpRequestParser.h"
#include "tools/server/LocalHttpsServer.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::http::ErrorCode;
using platform::http::Request;
using platform::http::Session;
using platform::http::SessionConfiguration;
using testsupport::LocalHttpsServer;
using testsupport::ScriptedReply;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What one task's completion saw; `calls` counts how often it ran, `onMain` whether always on the main thread.
struct Outcome {
  // Zero means still pending, which is what runUntilDone looks for; more than one means the
  // completion was repeated.
  int calls = 0;
  // Starts true and can only turn false, so it says something only once calls is above zero.
  bool onMain = true;
  std::optional<Bytes> data;
  std::optional<platform::http::Response> response;
  std::optional<platform::http::Error> error;

  // The returned function holds the address of this object. An Outcome must therefore stay where
  // it is, and stay alive, until its task has completed.
  platform::http::Completion completion() {
    return [this](std::optional<Bytes> d, std::optional<platform::http::Response> r,
                  std::optional<platform::http::Error> e) {
      ++calls;
      onMain = onMain && platform::isMainThread();
      // A repeated completion would overwrite the first result, so it is the count that gives it
      // away.
      data = std::move(d);
      response = std::move(r);
      error = std::move(e);
    };
  }
};

// Runs each test against its own freshly started server, with the client set up to reach and trust
// it. Tests that need other transport settings change a copy of the current ones and put it back,
// which keeps the rest of the setup.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    server.configureHttpClient();
  }
  void TearDown() override {
    // The transport settings are process-wide; left in place they would go on pointing the client
    // at a stopped server.
    platform::http::resetTransportSettings();
    // One test stops the server itself, so stopping must also be harmless the second time.
    server.stop();
  }

  // Runs the simulation until every outcome has completed; the virtual limit is generous because real I/O does
  // not advance virtual time.
  bool runUntilDone(platform::sim::Simulation& sim, const std::vector<Outcome*>& outcomes) {
    // An error or a cancellation counts as done, because it runs the completion too. The result is
    // false when the limit is reached first, so callers assert on it before they read an outcome.
    return sim.runUntil(
        [&] {
          for (const Outcome* o : outcomes) {
            if (o->calls == 0) return false;
          }
          return true;
        },
        10min);
  }

  // The target starts with a slash and is appended as it stands, with no escaping.
  std::string url(const std::string& target) const { return server.baseUrl() + target; }

  // The extra host name is the one that the mapped-host test puts in its URL.
  LocalHttpsServer server{{"api.gateway.test"}};
};

TEST_F(HttpTest, RoundTripCarriesMethodHeadersAndBodyBothWays) {
  server.on("POST", "/v1/items", ScriptedReply::json(201, R"({"id":"7"})").withHeader("X-Request-Id", "abc"));
  platform::sim::Simulation sim(1);

  SessionConfiguration config = SessionConfiguration::ephemeral();
  config.httpAdditionalHeaders = {{"Content-Type", "text/json; charset=UTF-8"}, {"APIKEY", "k1"}};
  Outcome outcome;
  // The Session is a temporary, gone at the end of this statement. The task has to carry whatever
  // it needs from the configuration by itself.
  auto task = Session(config).dataTask(
      {.url = url("/v1/items?expand[]=a&page=2"), .httpMethod = "POST", .headers = {{"X-Extra", "1"}},
       .body = bytes(R"({"name":"n"})")},
      outcome.completion());
  // A task from dataTask stays suspended until it is resumed, whereas http::send, used in most
  // other tests, starts it as well.
  task->resume();
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));

  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.onMain);
  // The message after the stream operator is evaluated only on failure, when the error is known to
  // hold a value.
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  ASSERT_TRUE(outcome.response && outcome.data);
  EXPECT_EQ(outcome.response->statusCode, 201);
  // Looked up in lower case though the server sent it in mixed case: header names compare without
  // regard to case.
  EXPECT_EQ(outcome.response->value("x-request-id"), "abc");
  EXPECT_EQ(outcome.response->value("Content-Type"), "application/json");
  EXPECT_EQ(text(*outcome.data), R"({"id":"7"})");
  EXPECT_EQ(task->state(), platform::http::Task::State::Completed);

  const auto requests = server.requests();
  // One task makes one request; a silent retry would show here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/items");
  EXPECT_EQ(requests[0].query, "expand[]=a&page=2");  // brackets travel unescaped
  EXPECT_EQ(requests[0].header("Content-Type"), "text/json; charset=UTF-8");
  EXPECT_EQ(requests[0].header("APIKEY"), "k1");
  EXPECT_EQ(requests[0].header("X-Extra"), "1");
  EXPECT_EQ(requests[0].body, R"({"name":"n"})");
  // The client adds no Expect header of its own for a body. One that the caller sets is sent, as a
  // later test shows.
  EXPECT_EQ(requests[0].headerCount("Expect"), 0u);
}

TEST_F(HttpTest, AnyMethodIsSentAsGiven) {
  server.on("*", "/m", ScriptedReply::text(200, "ok"));
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expectedBody;
    // No value means that the header must be absent, which is not the same as a length of 0.
    std::optional<std::string> expectedLength;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, "", std::nullopt},
      {"DELETE", std::nullopt, "", std::nullopt},
      {"POST", std::nullopt, "", "0"},  // a bodiless POST still states its length
      {"PUT", std::string("{}"), "{}", "2"},
      {"SEARCH", std::string("q"), "q", "1"},
  };
  platform::sim::Simulation sim(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The simulation and the server serve all the rows, so earlier requests are dropped to let the
    // count below speak for this row alone.
    server.clearRequests();
    Outcome outcome;
    Request request{.url = url("/m"), .httpMethod = c.method};
    // A body is set only where the row has one, since an unset body and an empty one are different
    // requests.
    if (c.body) request.body = bytes(*c.body);
    platform::http::send(request, outcome.completion());
    ASSERT_TRUE(runUntilDone(sim, {&outcome}));
    ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
    EXPECT_EQ(outcome.response->statusCode, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, c.expectedBody);
    // Compares two optionals: GET and DELETE without a body must send no length at all, while PUT
    // with {} states 2.
    EXPECT_EQ(requests[0].header("Content-Length"), c.expectedLength);
  }
}

TEST_F(HttpTest, RequestHeadersOverrideSessionHeadersAndEmptyValuesAreSent) {
  server.on("GET", "/h", ScriptedReply::text(200, ""));
  platform::sim::Simulation sim(3);
  SessionConfiguration config = SessionConfiguration::ephemeral();
  config.httpAdditionalHeaders = {{"Content-Type", "text/json; charset=UTF-8"}, {"APIKEY", ""}};
  Outcome outcome;
  // Both the session and the task handle are temporaries here, so the transfer has to finish after
  // its caller has let go of both.
  Session(config)
      .dataTask({.url = url("/h"), .headers = {{"content-type", "application/json"}}}, outcome.completion())
      ->resume();
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  EXPECT_TRUE(outcome.data && outcome.data->empty());  // an empty body is data, not its absence

  const auto request = server.requests().at(0);
  // The two spellings of Content-Type are one header. The request's value replaces the session's,
  // and a count of 2 would mean that both were sent.
  EXPECT_EQ(request.headerCount("Content-Type"), 1u);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // An empty value still makes a header line; dropping it would look to the server like a missing
  // key.
  EXPECT_EQ(request.headerCount("APIKEY"), 1u);
  EXPECT_EQ(request.header("APIKEY"), "");
}

TEST_F(HttpTest, ErrorStatusIsAReplyNotAFailure) {
  server.on("GET", "/missing", ScriptedReply::json(404, R"({"errors":[]})"));
  platform::sim::Simulation sim(4);
  Outcome outcome;
  platform::http::send({.url = url("/missing")}, outcome.completion());
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  // The error is kept for transfers that yield no reply. A 404 arrives as a response with its
  // body, and judging the status is left to the caller.
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 404);
  EXPECT_EQ(text(*outcome.data), R"({"errors":[]})");
}

TEST_F(HttpTest, MappedHostNameReachesTheLocalServer) {
  server.on("GET", "/v1/ping", ScriptedReply::text(200, "pong"));
  platform::sim::Simulation sim(5);
  Outcome outcome;
  platform::http::send({.url = "https://api.gateway.test/v1/ping"}, outcome.completion());
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  EXPECT_EQ(text(*outcome.data), "pong");
  // The server sees the name from the URL, not the local address and port that the mapping leads
  // to.
  EXPECT_EQ(server.requests().at(0).header("Host"), "api.gateway.test");
}

TEST_F(HttpTest, CaBundleFileAndExpectContinueWork) {
  server.on("PUT", "/file", ScriptedReply::text(200, "trusted"));
  const std::string path = server.certificates().writeCaBundle();
  platform::http::TransportSettings settings = platform::http::transportSettings();
  // Clears the authority held in memory, so that trust can come from the file alone; otherwise the
  // request could succeed without the file being read.
  settings.caBundlePem.reset();
  settings.caBundlePath = path;
  platform::http::setTransportSettings(settings);

  platform::sim::Simulation sim(14);
  Outcome outcome;
  // A caller that asks for the 100-continue exchange gets it; the server answers it before the body.
  platform::http::send({.url = url("/file"), .httpMethod = "PUT", .headers = {{"Expect", "100-continue"}},
                        .body = bytes("payload")},
                       outcome.completion());
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  // Kept until the transfer has completed, then removed ahead of the checks on the outcome, which
  // may leave the test early.
  std::remove(path.c_str());
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  EXPECT_EQ(text(*outcome.data), "trusted");
  EXPECT_EQ(server.requests().at(0).body, "payload");
}

TEST_F(HttpTest, UntrustedCertificatesFail) {
  server.on("*", ".*", ScriptedReply::text(200, "must not be reached"));
  // A server whose authority the client does not trust, and a trusted certificate presented for another name.
  LocalHttpsServer stranger;
  stranger.on("*", ".*", ScriptedReply::text(200, "must not be reached"));
  stranger.start();
  platform::http::TransportSettings settings = platform::http::transportSettings();
  // Leads another name to the trusted server. The authority is then accepted and only the name
  // fails to match, which separates this case from the stranger's.
  settings.hostMappings.push_back({"wrong.example", 443, "127.0.0.1", server.port()});
  platform::http::setTransportSettings(settings);

  const std::vector<std::string> urls = {stranger.baseUrl() + "/", "https://wrong.example/"};
  platform::sim::Simulation sim(6);
  for (const std::string& u : urls) {
    SCOPED_TRACE(u);
    Outcome outcome;
    platform::http::send({.url = u}, outcome.completion());
    ASSERT_TRUE(runUntilDone(sim, {&outcome}));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, ErrorCode::ServerCertificateUntrusted) << outcome.error->debugDescription;
    EXPECT_EQ(outcome.error->numericCode(), -1202);
    // A failed handshake leaves nothing to report but the error: no response and no partial data.
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.data);
  }
  // The check fails before the request is sent, so neither server may have recorded one. The
  // counts are unsigned, so a sum of zero means that both are zero.
  EXPECT_EQ(server.requestCount() + stranger.requestCount(), 0u);
}

TEST_F(HttpTest, StalledServerHitsTheIdleTimeOutOnce) {
  server.on("GET", "/stall", ScriptedReply::stall());
  platform::sim::Simulation sim(7);
  SessionConfiguration config = SessionConfiguration::ephemeral();
  // Set here for the whole session; the next test sets a limit on a single request instead.
  config.timeoutIntervalForRequest = 200ms;
  Outcome outcome;
  Session(config).dataTask({.url = url("/stall")}, outcome.completion())->resume();
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  EXPECT_LT(sim.elapsed(), 1s);  // the scheduler waited in real time; virtual time did not race ahead
  sim.runFor(1s);                // nothing more arrives later
  // Checked after the extra second, in which a late answer from the abandoned transfer would have
  // raised the count.
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.onMain);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, ErrorCode::TimedOut);
  EXPECT_EQ(outcome.error->localizedDescription, "The request timed out.");
  // A time-out does not lead to a second attempt.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpTest, ReplyWithinTheIdleTimeOutArrives) {
  // The reply is held back for 100 ms, well within the 5 s that the request allows, so the delay
  // alone must not end it.
  server.on("GET", "/slow", ScriptedReply::text(200, "late").after(100ms));
  platform::sim::Simulation sim(8);
  Outcome outcome;
  platform::http::send({.url = url("/slow"), .timeoutInterval = 5s}, outcome.completion());
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  EXPECT_EQ(text(*outcome.data), "late");
}

TEST_F(HttpTest, DroppedConnectionsFail) {
  server.on("GET", "/close", ScriptedReply::close());
  server.on("GET", "/reset", ScriptedReply::reset());
  platform::sim::Simulation sim(9);
  Outcome closed;
  Outcome reset;
  platform::http::send({.url = url("/close")}, closed.completion());
  platform::http::send({.url = url("/reset")}, reset.completion());
  // Both transfers are under way at once and are waited for together. An orderly close without a
  // reply and a reset must end with the same code.
  ASSERT_TRUE(runUntilDone(sim, {&closed, &reset}));
  for (const Outcome* o : {&closed, &reset}) {
    EXPECT_EQ(o->calls, 1);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, ErrorCode::NetworkConnectionLost) << o->error->debugDescription;
  }
}

// A reply cut anywhere is a lost connection, never a reply: after its status line, inside its headers, inside a
// body under a Content-Length, a chunked body, or a body that runs to the end of the connection when the
// connection ends without TLS close_notify (RFC 9112 9.8). The last rows are whole replies, cut only as their own
// framing allows.
TEST_F(HttpTest, RepliesCutOnTheWireFailAsALostConnection) {
  // This text is 48 bytes long. The rows that cut a body send its first 16 or 20 bytes, so a
  // client that passed on what it had would hand over broken JSON.
  const std::string json = R"({"response":{"data":[{"id":"t1","total":1000}]}})";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    // The second argument of cut() says whether the connection ends with close_notify after the
    // text; by default it does not.
    ScriptedReply reply;
    std::optional<std::string> body;  // nullopt: ends with NetworkConnectionLost
  };
  // The same bytes can be whole or cut depending on the framing. A stated length of 48 with 20
  // bytes sent is short. The chunk size 10 is hexadecimal, so its 16 bytes are there, but the
  // closing empty chunk is not. A body without a length is whole only if close_notify marks its
  // end.
  const std::vector<Case> cases = {
      {"status line then nothing", ScriptedReply::cut("HTTP/1.1 200 OK\r\n"), std::nullopt},
      {"status line then close_notify", ScriptedReply::cut("HTTP/1.1 201 Created\r\n", true), std::nullopt},
      {"status line cut", ScriptedReply::cut("HTTP/1.1 20"), std::nullopt},
      {"headers cut", ScriptedReply::cut(head + "Content-Len"), std::nullopt},
      {"headers cut, then close_notify", ScriptedReply::cut(head + "Connection: close\r\n", true), std::nullopt},
      {"headers whole, no blank line", ScriptedReply::cut(head + "Content-Length: 0\r\n"), std::nullopt},
      {"body cut under a length",
       ScriptedReply::cut(head + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json.substr(0, 20)),
       std::nullopt},
      {"chunked body cut", ScriptedReply::cut(head + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + json.substr(0, 16)),
       std::nullopt},
      {"body without a length cut", ScriptedReply::cut(head + "Connection: close\r\n\r\n" + json.substr(0, 20)),
       std::nullopt},
      {"body without a length, whole, then close_notify",
       ScriptedReply::cut(head + "Connection: close\r\n\r\n" + json, true), json},
      {"empty body under a length", ScriptedReply::cut(head + "Content-Length: 0\r\n\r\n"), ""},
      {"whole body under a length",
       ScriptedReply::cut(head + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json), json},
  };
  platform::sim::Simulation sim(13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so the previous row's route has to go before the new one is added.
    server.clearRoutes();
    server.on("*", "/cut", c.reply);
    Outcome outcome;
    platform::http::send({.url = url("/cut"), .timeoutInterval = 5s}, outcome.completion());
    ASSERT_TRUE(runUntilDone(sim, {&outcome}));
    EXPECT_EQ(outcome.calls, 1);
    if (!c.body) {
      // If a cut reply is accepted by mistake, the message shows its status; the 0 covers the case
      // without a response.
      ASSERT_TRUE(outcome.error) << "status " << (outcome.response ? outcome.response->statusCode : 0);
      EXPECT_EQ(outcome.error->code, ErrorCode::NetworkConnectionLost) << outcome.error->debugDescription;
      EXPECT_FALSE(outcome.response);
      EXPECT_FALSE(outcome.data);
    } else {
      ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
      // The row with an empty body needs this too: its data must be present and empty, not absent.
      ASSERT_TRUE(outcome.response && outcome.data);
      EXPECT_EQ(outcome.response->statusCode, 200);
      EXPECT_EQ(text(*outcome.data), *c.body);
    }
  }
}

TEST_F(HttpTest, NothingListeningFailsToConnect) {
  // Taken while the server is still up; afterwards the address leads to a port where nothing
  // listens.
  const std::string target = url("/gone");
  server.stop();
  platform::sim::Simulation sim(10);
  Outcome outcome;
  platform::http::send({.url = target}, outcome.completion());
  ASSERT_TRUE(runUntilDone(sim, {&outcome}));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, ErrorCode::CannotConnectToHost) << outcome.error->debugDescription;
}

TEST_F(HttpTest, CancelCompletesOnceWithCancelled) {
  server.on("GET", "/stall", ScriptedReply::stall());
  platform::sim::Simulation sim(11);
  Outcome running;
  Outcome suspended;
  auto task = platform::http::send({.url = url("/stall")}, running.completion());
  // Waits until the request has reached the server, so that the cancel meets a transfer in
  // progress and not one that has yet to start.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  task->cancel();
  // Created but not resumed, so the cancel has to complete a task that has never touched the
  // network.
  auto never = Session().dataTask({.url = url("/stall")}, suspended.completion());
  never->cancel();
  never->resume();  // too late: it has completed
  ASSERT_TRUE(runUntilDone(sim, {&running, &suspended}));
  // Gives a second completion, from the stopped transfer or from the late resume, time to show up
  // in the counts.
  sim.runFor(1s);
  for (const Outcome* o : {&running, &suspended}) {
    EXPECT_EQ(o->calls, 1);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, ErrorCode::Cancelled);
  }
  // The one request is that of the running task; the suspended one was not sent.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpTest, HeadersThatWouldSplitTheMessageAreRefused) {
  server.on("*", ".*", ScriptedReply::text(200, ""));
  platform::sim::Simulation sim(12);
  Outcome badValue;
  Outcome badMethod;
  // A line break inside a value would end the header and turn the rest into a header of its own.
  platform::http::send({.url = url("/x"), .headers = {{"X-A", "1\r\nX-Injected: 2"}}}, badValue.completion());
  // A space in the method would put a second target on the request line.
  platform::http::send({.url = url("/x"), .httpMethod = "GET /evil"}, badMethod.completion());
  ASSERT_TRUE(runUntilDone(sim, {&badValue, &badMethod}));
  EXPECT_TRUE(badValue.error);
  EXPECT_TRUE(badMethod.error);
  // Both are refused before anything is sent, yet the refusal still arrives through the
  // completion, like other errors.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpTest, ConcurrentRequestsEachCompleteOnceInTheirOwnRight) {
  server.on("GET", "/n/([0-9]+)", [](const testsupport::RecordedRequest& r) {
    // Echoes what follows the three characters of the prefix, so a path ending in 5 answers 5 and
    // each caller can tell its own reply.
    return ScriptedReply::text(200, r.path.substr(3));
  });
  platform::sim::Simulation sim(13);
  // Sized once and not grown afterwards: the completions and the pointers hold the addresses of
  // the elements, which a reallocation would move.
  std::vector<Outcome> outcomes(8);
  std::vector<Outcome*> pointers;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    platform::http::send({.url = url("/n/" + std::to_string(i))}, outcomes[i].completion());
    pointers.push_back(&outcomes[i]);
  }
  ASSERT_TRUE(runUntilDone(sim, pointers));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].calls, 1);
    EXPECT_TRUE(outcomes[i].onMain);
    ASSERT_TRUE(outcomes[i].data);
    EXPECT_EQ(text(*outcomes[i].data), std::to_string(i));
  }
}

TEST_F(HttpTest, RealBackEndDeliversOnTheMainRunLoop) {
  server.on("GET", "/real", ScriptedReply::text(200, "real"));
  Outcome outcome;
  // No Simulation exists in this test, so the transfer and the run loop use real threads and real
  // time.
  platform::http::send({.url = url("/real")}, outcome.completion());
  EXPECT_EQ(outcome.calls, 0);  // never synchronously
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome.calls > 0; }, 10s));
  // One more turn of the loop, up to 50 ms, in which a repeated completion could still arrive.
  platform::RunLoop::main().runOnce(50ms);
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_FALSE(outcome.error) << outcome.error->debugDescription;
  EXPECT_EQ(text(*outcome.data), "real");
}

TEST(HttpURLTest, AcceptsURLsAndRefusesUnsafeStrings) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The parser refuses what would need escaping and does not repair it: spaces, quotes, raw
  // non-ASCII bytes and a percent sign without two hex digits. Square brackets pass unescaped,
  // both in a query and around an IPv6 host. User details or a port do not make up for a missing
  // host.
  const Case cases[] = {
      {"https://api.example.com/v1/txns?expand[]=a&page[number]=2", true},
      {"https://api.example.com:8443/v1/txns/", true},
      {"https://api.example.com/a%20b", true},
      {"https://api example.com/v1", false},
      {"https://api.example.com/v1/t 1", false},
      {"https://api.example.com/v1/%zz", false},
      {"https://api.example.com/v1/\"x\"", false},
      {"https://api.example.com/v1/caf\xc3\xa9", false},
      {"no scheme", false},
      {"", false},
      // An empty authority names no host, however the path reads.
      {"https:///nohost", false},
      {"https:///", false},
      {"https://:443/x", false},
      {"https://user@/x", false},
      {"https:nohost/x", false},
      {"https://user:pw@api.example.com/x", true},
      {"https://[::1]:8443/x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::http::URL::parse(c.text).has_value(), c.accepted) << c.text;
  }
  const auto url = platform::http::URL::parse("https://api.example.com:8443/v1/t?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "api.example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/v1/t");
  // Neither part includes the question mark between them.
  EXPECT_EQ(url->query(), "x=1");
}

// The server's request parser, fed byte by byte and in one piece.
TEST(LocalHttpsServerParserTest, ParsesFramingsAndRejectsMalformedRequests) {
  using Status = testsupport::HttpRequestParser::Status;
  struct Case {
    std::string raw;
    Status status;
    // Compared only for complete and unfinished requests; in the refused rows it is a placeholder.
    std::string body;
  };
  // The chunked row joins 3 and 2 bytes to abcde and skips the extension after the semicolon. Two
  // differing lengths, or a length together with chunked coding, leave the end of the body in
  // doubt and are invalid. The last length and the long header pass the parser's limits, which has
  // a status of its own.
  const std::vector<Case> cases = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", Status::Complete, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Status::Complete, "abc"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", Status::Complete,
       "abcde"},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", Status::NeedMore, "ab"},
      {"POST /a HTTP/1.1\r\nContent-Length: x\r\n\r\n", Status::Invalid, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Status::Invalid, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", Status::Invalid, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", Status::TooLarge, ""},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Status::Invalid, ""},
      {"GET a HTTP/1.1\r\n\r\n", Status::Invalid, ""},
      {"GET /a HTTP/1.1\r\n folded\r\n\r\n", Status::Invalid, ""},
      {"GET /a HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", Status::TooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 60));
    testsupport::HttpRequestParser whole;
    EXPECT_EQ(whole.feed(c.raw), c.status);
    testsupport::HttpRequestParser split;
    Status status = Status::NeedMore;
    // Only the status after the last byte is kept. A refusal reached midway must therefore hold
    // while the remaining bytes come in, and a complete request must not be reported differently
    // from the one fed whole.
    for (char ch : c.raw) status = split.feed(std::string_view(&ch, 1));
    EXPECT_EQ(status, c.status);
    if (c.status == Status::Complete || c.status == Status::NeedMore) {
      EXPECT_EQ(whole.request().body, c.body);
      // An unfinished request already shows the part of the body that has arrived, ab out of three
      // bytes, however it was fed.
      EXPECT_EQ(split.request().body, c.body);
    }
  }
}

}  // namespace
