// Gateway calls as tills and a back office meet them: keys changed by other threads while calls are made, and
// replies broken on the wire in ways a network breaks them. Each call must end once, carry its own keys, read a cut
// reply as a lost network and a whole one as the gateway's answer, and keep a large body off the console.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraSession.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/http/TransportSettings.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"
#include "tools/server/TestCertificates.h"
#include "tools/server/TlsConnection.h"

namespace {

using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using platform::Dictionary;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// The outcomes depend on how threads and sockets happen to be timed, so one pass proves little.
// Both tables and the slow-body test go through all their rows this many times.
constexpr int kRepeats = 3;
// Taken from the transport's own wording, so the rows compare with the text a caller really
// receives.
const std::string kLost = platform::http::Error::describe(platform::http::ErrorCode::NetworkConnectionLost);

// The keys a request went out with; "-" where the header was absent.
struct SentKeys {
  std::string apiKey;
  std::string sessionKey;
  friend bool operator==(const SentKeys&, const SentKeys&) = default;
};
SentKeys keysOf(const RecordedRequest& r) {
  // The substitute keeps an absent header apart from one that was sent empty, which a plain empty
  // string would hide.
  return {r.header("APIKEY").value_or("-"), r.header("SESSIONKEY").value_or("-")};
}
// Lets GoogleTest print readable keys when a comparison fails. It has to stay in the namespace of
// SentKeys to be found.
std::ostream& operator<<(std::ostream& os, const SentKeys& k) {
  return os << "{APIKEY " << k.apiKey << ", SESSIONKEY " << k.sessionKey << "}";
}

// The call kinds each broken reply is tried on.
enum class Call { load, readerSale, keyedSale, logIn };
// The tests loop over this array, so a new enumerator is exercised only once it is listed here as
// well.
constexpr std::array kCalls{Call::load, Call::readerSale, Call::keyedSale, Call::logIn};
const char* callName(Call call) {
  // Has no default branch, so compilers that check enumerations can warn about an unhandled kind.
  // The return after it covers values outside the enumeration.
  switch (call) {
    case Call::load:
      return "load";
    case Call::readerSale:
      return "reader sale";
    case Call::keyedSale:
      return "keyed sale";
    case Call::logIn:
      return "log-in";
  }
  return "?";
}

class RecordingDelegate : public TelvoraRDRTransMgrDelegate {
 public:
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse>, CoreStatus) override {
    // Success and failure share one counter, so a sale that reported both would count as two. The
    // count is not reset between rows, so readers take its value first and compare differences.
    ++calls;
    errors.clear();
    succeeded = true;
  }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse>, std::vector<std::string> e, CoreStatus) override {
    ++calls;
    errors = std::move(e);
    succeeded = false;
  }
  int calls = 0;
  bool succeeded = false;
  std::vector<std::string> errors;
};

class FaultRowsTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // Reset before the delegate is set: if a reset drops the delegate, the other order would leave
    // reader sales with nobody to report to.
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    TelvoraRDRTransMgr::sharedInstance().setDelegate(delegate);
  }
  void TearDown() override {
    // The manager is shared by the whole process, so it is reset before the base fixture takes its
    // own parts down.
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    GatewayTest::TearDown();
  }

 public:
  // The rows of a table reach the fixture through a reference.
  using GatewayTest::gateway;

  // Clean settings, request log, scripts and console between rows.
  void freshRow() {
    TelvoraGlobals::sharedInstance().resetForTesting();
    // Has to follow the reset, because the host name is one of the settings and the next row's
    // calls need it.
    TelvoraSetAPIHostname(GatewaySimulator::kHostName);
    gateway.clearScripts();
    gateway.clearRequests();
    console->clear();
  }

  // Lets queued work run briefly after the expected completions, so that a second one would be counted.
  static void shortSettle() {
    // The predicate never holds, so the main loop runs for the full 150 ms.
    runMainUntil([] { return false; }, std::chrono::milliseconds(150));
  }

  // The requests received for one path, in order.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : gateway.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  struct CallOutcome {
    int calls = 0;
    bool succeeded = false;
    std::vector<std::string> errors;
  };
  // Returns its result through out because GoogleTest's ASSERT macros can only be used in
  // functions returning void.
  void runCall(Call call, const std::optional<ScriptedReply>& reply, CallOutcome& out);
  void runWireRows();

  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
};

// ---------------------------------------------------------------------------------------------------------------
// Keys of each call.

std::shared_ptr<TelvoraTxn> capturedSale(const std::string& id) {
  // Makes a sale that the refund check takes as far as both of its queries: captured, with an
  // approved amount and a merchant. It is expected to be eligible when both lists come back empty.
  auto txn = std::make_shared<TelvoraTxn>(id);
  txn->merchant = std::make_shared<TelvoraMerchant>("M1");
  txn->type = TelvoraTxnType::saleTransaction;
  txn->status = TelvoraTxnStatus::captured;
  txn->approved = 1000;
  return txn;
}

// The rule under test is that a call takes its keys when it is made. Keys stored later must not
// reach it, whether its request is still waiting, on the wire or followed by a second query.
TEST_F(FaultRowsTest, EachCallCarriesTheKeysOfItsOwnCall) {
  gateway.addRecord("/entities", {{"id", "E1"}, {"name", "one"}}, GatewaySimulator::Stamp::asGiven);
  gateway.addRecord("/entities", {{"id", "E2"}, {"name", "two"}}, GatewaySimulator::Stamp::asGiven);

  struct Row {
    const char* name;
    // Receives the fixture because a captureless lambda in the table has no access to its members.
    std::function<void(FaultRowsTest&)> run;
  };
  const std::vector<Row> rows = {
      {"TelvoraSetKeys between two loads on one thread",
       [](FaultRowsTest& t) {
         TelvoraRequest<TelvoraEntity> request(std::make_shared<TelvoraEntity>());
         int calls = 0;
         TelvoraSetKeys("AK-1", std::nullopt);
         request.load("E1", [&](auto, auto, auto) { ++calls; });
         // An unset key clears the stored one, so the second load must go out without the APIKEY
         // header that the first one carried.
         TelvoraSetKeys(std::nullopt, "SK-2");
         request.load("E2", [&](auto, auto, auto) { ++calls; });
         // Changed once more before the main loop has run; this pair may appear on neither
         // request.
         TelvoraSetKeys("AK-3", "SK-3");
         ASSERT_TRUE(runMainUntil([&] { return calls >= 2; }));
         shortSettle();
         EXPECT_EQ(calls, 2);
         auto first = t.requestsTo("/entities/E1");
         auto second = t.requestsTo("/entities/E2");
         ASSERT_EQ(first.size(), 1u);
         ASSERT_EQ(second.size(), 1u);
         EXPECT_EQ(keysOf(first[0]), (SentKeys{"AK-1", "-"}));
         EXPECT_EQ(keysOf(second[0]), (SentKeys{"-", "SK-2"}));
       }},
      {"an API key set while session-key refunds from four threads are in flight",
       [](FaultRowsTest& t) {
         constexpr int kThreads = 4, kEach = 5;
         // A plain int is enough, since completions arrive through the main loop and the count is
         // read on that same thread.
         int calls = 0;
         std::vector<std::thread> tills;
         for (int i = 0; i < kThreads; ++i) {
           // i is captured by value because the loop moves on while the thread runs; the other
           // names refer to locals that outlive the joins.
           tills.emplace_back([&, i] {
             for (int j = 0; j < kEach; ++j) {
               auto original = std::make_shared<TelvoraTxn>("T-" + std::to_string(i) + "-" + std::to_string(j));
               t.master.processRefund("M1", "SK-TILL" + std::to_string(i), 1.0, original,
                                      [&](bool, auto, auto) { ++calls; });
             }
           });
         }
         for (auto& till : tills) till.join();
         // Stored after every refund has been called but before the completions are collected, so
         // none of the requests may carry it.
         TelvoraSetApiKey("AK-LATE");
         ASSERT_TRUE(runMainUntil([&] { return calls >= kThreads * kEach; }));
         shortSettle();
         EXPECT_EQ(calls, kThreads * kEach);
         auto sent = t.requestsTo("/txns");
         ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kEach));
         for (auto& r : sent) {
           auto fortxn = nlohmann::json::parse(r.body).value("fortxn", std::string());
           // Guards the substr below: a body without fortxn gives an empty string here, on which
           // substr(2, 1) would throw.
           ASSERT_GE(fortxn.size(), 3u);
           // The id tells which thread made the call: "T-3-1" has "3" at position 2, so SK-TILL3
           // is expected. This works for single-digit thread numbers only.
           EXPECT_EQ(keysOf(r), (SentKeys{"-", "SK-TILL" + fortxn.substr(2, 1)})) << fortxn;
         }
       }},
      {"reader sales from four threads while another thread stores session keys",
       [](FaultRowsTest& t) {
         constexpr int kThreads = 4, kEach = 5;
         // Atomic because the main thread sets it while the noise thread is reading it.
         std::atomic<bool> done{false};
         std::thread noise([&] {
           while (!done) TelvoraSetSessionKey("SK-NOISE");
         });
         std::vector<std::thread> tills;
         for (int i = 0; i < kThreads; ++i) {
           tills.emplace_back([i] {
             for (int j = 0; j < kEach; ++j) {
               // The merchant carries the thread number, so each recorded request can be matched
               // to the session key its thread passed.
               Dictionary sale{{"total", 10.0},
                               {"merchant", "M-" + std::to_string(i) + "-" + std::to_string(j)},
                               {"posentrymode", "1"}};
               TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale, "SK-READER" + std::to_string(i),
                                                                         "https://ignored.example/x");
             }
           });
         }
         for (auto& till : tills) till.join();
         // The main loop has not run since the sales began, so completions waiting for it are not
         // yet in this number.
         const int before = t.delegate->calls;
         ASSERT_TRUE(runMainUntil([&] { return t.delegate->calls - before >= kThreads * kEach; }));
         // Cleared for exit only after all sales have completed, so that keys are being stored
         // during the whole time the requests go out. The join keeps the thread from outliving the
         // flag it reads.
         done = true;
         noise.join();
         shortSettle();
         EXPECT_EQ(t.delegate->calls - before, kThreads * kEach);
         auto sent = t.requestsTo("/txns");
         ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kEach));
         for (auto& r : sent) {
           auto merchant = nlohmann::json::parse(r.body).value("merchant", std::string());
           ASSERT_GE(merchant.size(), 3u);
           EXPECT_EQ(keysOf(r), (SentKeys{"-", "SK-READER" + merchant.substr(2, 1)})) << merchant;
         }
       }},
      {"refund check's two queries with keys changed by another thread between them",
       [](FaultRowsTest& t) {
         // The first query's reply is made only after another thread has changed the keys.
         t.gateway.server().on("GET", "/txns", [](const RecordedRequest&) {
           // Joining inside the handler means the keys have changed before the first reply leaves,
           // and therefore before the second query can be made.
           std::thread([] { TelvoraSetKeys("AK-OTHER", "SK-OTHER"); }).join();
           return ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array()));
         });
         // The check sends the keys of the settings at its call (its session key argument only gates it).
         TelvoraSetKeys(std::nullopt, "SK-SET");
         int calls = 0;
         bool eligible = false;
         t.master.checkTXNRefundEligible("SK-CHECK", capturedSale("T-CHK"), [&](bool e) {
           ++calls;
           eligible = e;
         });
         ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
         shortSettle();
         EXPECT_EQ(calls, 1);
         // The scripted list is empty and no chargeback is stored, so nothing stands against a
         // refund.
         EXPECT_TRUE(eligible);
         auto first = t.requestsTo("/txns");
         auto second = t.requestsTo("/chargebacks");
         ASSERT_EQ(first.size(), 1u);
         ASSERT_EQ(second.size(), 1u);
         EXPECT_EQ(keysOf(first[0]), (SentKeys{"-", "SK-SET"}));
         EXPECT_EQ(keysOf(second[0]), (SentKeys{"-", "SK-SET"})) << "the check's own keys, not those stored meanwhile";
       }},
      {"update and delete through TelvoraRequest with keys changed from another thread",
       [](FaultRowsTest& t) {
         TelvoraRequest<TelvoraEntity> request(std::make_shared<TelvoraEntity>());
         int calls = 0;
         auto entity = std::make_shared<TelvoraEntity>("E1");
         entity->name = "renamed";
         TelvoraSetKeys("AK-U", std::nullopt);
         request.update(entity, [&](auto, auto, auto) { ++calls; });
         // The join makes the change complete before delete_ is called, so the expected keys do
         // not depend on scheduling.
         std::thread([] { TelvoraSetKeys(std::nullopt, "SK-D"); }).join();
         request.delete_("E2", [&](auto, auto, auto) { ++calls; });
         std::thread([] { TelvoraSetKeys("AK-Z", "SK-Z"); }).join();
         ASSERT_TRUE(runMainUntil([&] { return calls >= 2; }));
         shortSettle();
         EXPECT_EQ(calls, 2);
         auto log = t.gateway.requests();
         ASSERT_EQ(log.size(), 2u);
         // The two requests may arrive in either order, so each is recognised by its method and
         // not by its position.
         for (auto& r : log) {
           if (r.method == "PUT") {
             EXPECT_EQ(keysOf(r), (SentKeys{"AK-U", "-"}));
           } else {
             EXPECT_EQ(r.method, "DELETE");
             EXPECT_EQ(keysOf(r), (SentKeys{"-", "SK-D"}));
           }
         }
       }},
  };
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(repeat + 1));
      freshRow();
      row.run(*this);
      // A fatal failure inside the lambda leaves only the lambda, so the loops have to be stopped
      // here.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Replies broken on the wire.

uint32_t crc32(const std::string& data) {
  // Starts with all bits set and is inverted on return, as gzip's checksum requires. Empty input
  // gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A gzip member (RFC 1952) holding `data` in stored deflate blocks (RFC 1951 3.2.4), so the test needs no zlib.
std::string gzipStored(const std::string& data) {
  // The length is given because the header contains NUL bytes, at the first of which a plain
  // literal would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t at = 0;
  // Runs at least once, so empty data still produces the final block that a deflate stream must
  // have.
  do {
    // A stored block gives its length in 16 bits, so longer data is split. The body with the 1 MB
    // name takes 17 blocks.
    const size_t n = std::min<size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    // The low bit marks the last block, and the zero bits above it select stored, uncompressed
    // data.
    out.push_back(last ? '\x01' : '\x00');
    // The complement is sent beside the length as a check. The cast is needed because ~ works on
    // int and would leave higher bits set.
    const uint16_t len = static_cast<uint16_t>(n), nlen = static_cast<uint16_t>(~len);
    for (uint16_t v : {len, nlen}) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>(v >> 8));
    }
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  // The trailer is the checksum and then the uncompressed size, each written with the lowest byte
  // first.
  for (uint32_t v : {crc32(data), static_cast<uint32_t>(data.size())})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

std::string hex(size_t n) {
  char buf[32];
  // Chunk sizes are written in hexadecimal without a prefix, so 40 bytes are announced as "28".
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Ends after a header line and not after the blank line, so each row can add its own framing
// headers.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// Leaves out the terminating zero-size chunk, so a row can append it for a whole reply or stop
// short of it for a cut one. An empty body gives an empty string.
std::string chunked(const std::string& body, size_t pieces) {
  std::string out;
  // Rounded up so that there are never more than the requested pieces: 10 bytes in 3 pieces go out
  // as 4, 4 and 2.
  const size_t step = (body.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < body.size(); at += step) {
    const auto part = body.substr(at, step);
    out += hex(part.size()) + "\r\n" + part + "\r\n";
  }
  return out;
}

// One record, padded to about `size` bytes, in the gateway's envelope: it decodes as a transaction and as a session.
std::string recordBody(size_t size = 0) {
  // The members serve several decoders at once: login and key for the log-in, the id for loads and
  // sales.
  nlohmann::json record = {{"id", "E1"},    {"creator", "l1"}, {"modifier", "l1"},
                           {"login", "l1"}, {"key", "K"},      {"name", std::string(size, 'Q')}};
  return GatewaySimulator::envelope(nlohmann::json::array({record}));
}

struct WireRow {
  const char* name;
  ScriptedReply reply;
  // The one error text the call must end with; empty: the call succeeds.
  std::string expected;
};

// The framing decides what each row expects. With a length or with chunks, a body that stops early
// is a lost network even when TLS is closed properly. Without either, the close is the only end
// mark, so close_notify makes the body whole, and what then fails to decode is the gateway's own
// answer.
std::vector<WireRow> wireRows() {
  const std::string body = recordBody();
  const std::string big = recordBody(1 << 20);
  const std::string gz = gzipStored(body);
  const std::string bigGz = gzipStored(big);
  const std::string chunkedHead = kHead + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string wholeChunks = chunked(body, 3) + "0\r\n\r\n";
  // One complete chunk holding the first 40 bytes, so stopping right after it falls exactly on a
  // chunk boundary.
  const std::string firstChunk = chunked(body.substr(0, 40), 1);
  ScriptedReply noContent;
  noContent.status = 204;
  ScriptedReply gzipWhole = ScriptedReply::json(200, gz);
  gzipWhole.withHeader("Content-Encoding", "gzip");
  ScriptedReply bigGzipWhole = ScriptedReply::json(200, bigGz);
  bigGzipWhole.withHeader("Content-Encoding", "gzip");
  // The second argument of cut says whether the server ends TLS with close_notify before it closes
  // the connection.
  return {
      // Whole replies: the gateway's own answer.
      {"whole reply with a length", ScriptedReply::json(200, body), ""},
      {"whole chunked reply, then close_notify", ScriptedReply::cut(chunkedHead + wholeChunks, true), ""},
      {"whole gzip reply", gzipWhole, ""},
      {"whole 1 MB reply", ScriptedReply::json(200, big), ""},
      {"whole 1 MB gzip reply", bigGzipWhole, ""},
      {"204 with no body", noContent, kTelvoraMessageNoData},
      {"malformed JSON in a reply with a length", ScriptedReply::json(200, R"({"response":{"data":[{"id":"E1",}]})"),
       kTelvoraMessageUndecodable},
      {"malformed JSON in a whole chunked reply",
       ScriptedReply::cut(chunkedHead + chunked(R"({"response":{"data":[{"id":)", 2) + "0\r\n\r\n", true),
       kTelvoraMessageUndecodable},
      // Cut replies: a lost network.
      {"chunked body cut between chunks", ScriptedReply::cut(chunkedHead + firstChunk), kLost},
      {"chunked body cut between chunks, then close_notify", ScriptedReply::cut(chunkedHead + firstChunk, true), kLost},
      {"chunked body cut inside a chunk size line", ScriptedReply::cut(chunkedHead + firstChunk + "1"), kLost},
      {"chunked body cut inside a chunk size line, then close_notify",
       ScriptedReply::cut(chunkedHead + firstChunk + "1", true), kLost},
      {"chunked body cut before its last chunk's CRLF", ScriptedReply::cut(chunkedHead + chunked(body, 3) + "0\r\n"),
       kLost},
      {"gzip body with a length cut mid-stream",
       ScriptedReply::cut(kHead + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                          "\r\n\r\n" + gz.substr(0, gz.size() / 2)),
       kLost},
      {"gzip body without a length cut mid-stream",
       ScriptedReply::cut(kHead + "Content-Encoding: gzip\r\nConnection: close\r\n\r\n" + gz.substr(0, gz.size() / 2)),
       kLost},
      // A body without a length ends where the server ends TLS properly (RFC 9112 9.8): no one on the path can forge
      // close_notify, so a gzip stream cut short before it is the server's own broken answer, sorted with the whole
      // answers that carry nothing usable (the app looks the sale up), never as a refusal.
      {"gzip body without a length cut mid-stream, then close_notify",
       ScriptedReply::cut(kHead + "Content-Encoding: gzip\r\nConnection: close\r\n\r\n" + gz.substr(0, gz.size() / 2),
                          true),
       kTelvoraMessageUndecodable},
      {"Content-Length larger than the body, then close",
       ScriptedReply::cut(kHead + "Content-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" + body), kLost},
      {"Content-Length larger than the body, then close_notify",
       ScriptedReply::cut(kHead + "Content-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" + body, true),
       kLost},
      {"1 MB body with a length cut after half, after a pause",
       ScriptedReply::cut(kHead + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
                          big.substr(0, big.size() / 2))
           .after(std::chrono::milliseconds(100)),
       kLost},
      {"1 MB body without a length cut after half",
       ScriptedReply::cut(kHead + "Connection: close\r\n\r\n" + big.substr(0, big.size() / 2)), kLost},
      // Without a length a proper close ends the body (RFC 9112 6.3): whole by its framing, so the gateway's answer.
      {"1 MB body without a length ended by close_notify after half",
       ScriptedReply::cut(kHead + "Connection: close\r\n\r\n" + big.substr(0, big.size() / 2), true),
       kTelvoraMessageUndecodable},
      {"headers then the connection drops",
       ScriptedReply::cut(kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"), kLost},
      {"headers without a length then the connection drops", ScriptedReply::cut(kHead + "\r\n"), kLost},
  };
}

// Runs one call of that kind (its route scripted with `reply`, if any) to its completion, then lets queued work
// run so that a second completion would be counted.
void FaultRowsTest::runCall(Call call, const std::optional<ScriptedReply>& reply, CallOutcome& out) {
  // These refer to the caller's struct, so a second completion arriving during the settling at the
  // end is still counted there.
  int& calls = out.calls;
  bool& succeeded = out.succeeded;
  std::vector<std::string>& errors = out.errors;
  if (call == Call::load) {
    if (reply) gateway.script("GET", "/txns/E1", *reply);
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    request.load("E1", [&](auto records, auto, auto errs) {
      ++calls;
      // A load succeeds only with exactly one record and no errors; a record beside an error
      // counts as a failure.
      succeeded = records && records->size() == 1 && (!errs || errs->empty());
      errors.clear();
      if (errs)
        for (auto& e : *errs) errors.push_back(e.message.value_or("?"));
    });
    ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
  } else if (call == Call::keyedSale) {
    if (reply) gateway.script("POST", "/txns", *reply);
    master.processTransaction("M1", "SK-KEYED", 10.0, std::nullopt, std::nullopt, std::nullopt, 10.0, "Ann Smith",
                              "6011000990139424", TelvoraCCType::Discover, "012", "1228", "94105",
                              [&](bool ok, auto, auto, auto messages) {
                                ++calls;
                                succeeded = ok;
                                // A success without messages becomes an empty list, so all call
                                // kinds can be compared in the same way.
                                errors = messages.value_or(std::vector<std::string>{});
                              });
    ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
  } else if (call == Call::logIn) {
    if (reply) gateway.script("POST", "/sessions", *reply);
    TelvoraSession::sessionFromLogin("ann", "secret", [&](auto session, auto, auto errs) {
      ++calls;
      succeeded = session && (!errs || errs->empty());
      errors.clear();
      if (errs)
        for (auto& e : *errs) errors.push_back(e.message.value_or("?"));
    });
    ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
  } else {
    if (reply) gateway.script("POST", "/txns", *reply);
    // The delegate keeps counting across rows, so this call's share is the difference from here.
    const int before = delegate->calls;
    TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(
        Dictionary{{"total", 10.0}, {"merchant", "M1"}, {"posentrymode", "1"}}, "SK-SALE", "https://ignored.example/x");
    ASSERT_TRUE(runMainUntil([&] { return delegate->calls > before; }));
    // Settles before the counts are copied, because this branch copies them only once, whereas the
    // lambdas above write directly into out.
    shortSettle();
    calls = delegate->calls - before;
    succeeded = delegate->succeeded;
    errors = delegate->errors;
  }
  shortSettle();
}

// Runs each row on each call kind, several times over.
void FaultRowsTest::runWireRows() {
  // Longer than any row needs; a client waiting on a cut reply ends with a time-out instead of hanging the test.
  TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::chrono::seconds(5));
  // A diagnostic line carries at most a bounded part of a body: far below the 1 MB bodies here.
  constexpr size_t kConsoleBound = 64 * 1024;
  const auto rows = wireRows();
  // 23 rows, four call kinds and three repeats make 276 calls. Each waits out at least one 150 ms
  // settling and reader sales wait twice, so one more row adds at least 2.25 seconds.
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    for (const auto& row : rows) {
      for (Call call : kCalls) {
        SCOPED_TRACE(std::string(row.name) + " (" + callName(call) + "), run " + std::to_string(repeat + 1));
        // Must come before runCall, because it removes the scripts that runCall installs.
        freshRow();
        CallOutcome outcome;
        runCall(call, row.reply, outcome);
        if (::testing::Test::HasFatalFailure()) return;
        const int calls = outcome.calls;
        const bool succeeded = outcome.succeeded;
        const auto& errors = outcome.errors;
        EXPECT_EQ(calls, 1);
        if (row.expected.empty()) {
          EXPECT_TRUE(succeeded) << (errors.empty() ? "" : errors.front());
        } else {
          EXPECT_FALSE(succeeded);
          // The whole list is compared, so a second message beside the expected one also fails.
          EXPECT_EQ(errors, std::vector<std::string>{row.expected});
        }
        size_t total = 0;
        for (auto& line : console->lines()) {
          // Holds for each single line at 64 KiB, while the sum is held to 256 KiB below. One 1 MB
          // body would exceed the sum even if it were printed in many short lines.
          EXPECT_LE(line.size(), kConsoleBound);
          total += line.size();
        }
        EXPECT_LE(total, 4 * kConsoleBound);
      }
    }
  }
}

TEST_F(FaultRowsTest, BrokenRepliesEndOnceAndAreSortedByWhetherTheyWereWhole) { runWireRows(); }

// A one-connection HTTPS server for the gateway's host that sends a reply's head and the start of its body in small
// pieces, then sends nothing more and keeps the connection open: a slow body that stops. The scripted server cannot
// hold a connection open after part of a reply.
class TricklingServer {
 public:
  // Prepares everything before the thread starts: certificate, TLS context, listening socket, and
  // the transport settings that send the gateway's host name here. When a step fails, ready()
  // stays false, no thread is started, and the destructor still releases what exists.
  TricklingServer(std::string head, std::string part) : head_(std::move(head)), part_(std::move(part)) {
    // The certificate and the host mapping both use this name. The client checks one and connects
    // through the other, so they have to agree.
    const std::string host = std::string("test-") + GatewaySimulator::kHostName;
    certificates_ = testsupport::TestCertificates::generate({host});
    context_ = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(certificates_.leafCertificatePem.data(), -1);
    BIO* keyBio = BIO_new_mem_buf(certificates_.leafPrivateKeyPem.data(), -1);
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The chain stops at the first failure, so a null context, certificate or key is not passed on
    // to the calls after it.
    ready_ = context_ && cert && key && SSL_CTX_use_certificate(context_, cert) == 1 &&
             SSL_CTX_use_PrivateKey(context_, key) == 1;
    // The context holds its own references to the certificate and key it accepted, so the local
    // ones can be released at once.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the port was left at 0, so bind lets the system choose one, and
    // getsockname reads the choice back into address.
    ready_ = ready_ && listenFd_ >= 0 && pipe(stopPipe_) == 0 &&
             bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listenFd_, 4) == 0 &&
             getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (!ready_) return;
    auto settings = platform::http::transportSettings();
    // The path is cleared so that the generated authority, given as text on the next line, is the
    // one in use.
    settings.caBundlePath.reset();
    settings.caBundlePem = certificates_.caCertificatePem;
    // Leads connections for port 443 of the host to the port chosen above, which address holds in
    // network byte order.
    settings.hostMappings = {{host, 443, "127.0.0.1", ntohs(address.sin_port)}};
    platform::http::setTransportSettings(settings);
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    // The byte wakes a thread that is blocked on the client. Only then can the join return, and
    // only after the join may the descriptors and the context it used be released.
    if (stopPipe_[1] >= 0) (void)!write(stopPipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    // Descriptors that were never opened are still -1 and are skipped.
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
      if (fd >= 0) close(fd);
    SSL_CTX_free(context_);
  }
  // The thread holds this object's address and the object owns descriptors, so a copy would close
  // them twice.
  TricklingServer(const TricklingServer&) = delete;
  TricklingServer& operator=(const TricklingServer&) = delete;

  bool ready() const { return ready_; }

 private:
  void serve() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Waits without a time limit for a client or for the stop byte. The byte is not read here, so
    // the pipe stays readable for later waits.
    if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    {
      // Lives in a scope of its own so that the connection object is gone before its descriptor is
      // closed. It receives the stop pipe so that its waits can end with the test.
      testsupport::TlsConnection tls(context_, fd, stopPipe_[0]);
      if (tls.handshake()) {
        // The whole request: its head, then as many body bytes as it announces.
        std::string request;
        for (;;) {
          const auto end = request.find("\r\n\r\n");
          if (end != std::string::npos) {
            const auto at = request.find("Content-Length: ");
            // The offset 16 is the length of "Content-Length: ". stoul stops at the line end, and
            // a request without the header counts as having no body.
            const size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
            // The 4 stands for the blank line's CRLF pairs. With the head ending at 200 and a
            // length of 50, the request is complete at 254 bytes.
            if (request.size() >= end + 4 + body) break;
          }
          if (tls.wait(std::nullopt) != testsupport::TlsConnection::WaitResult::PeerActivity) break;
          auto bytes = tls.read();
          if (!bytes) break;
          request += *bytes;
        }
        bool sent = tls.writeAll(head_);
        // Sends 8 bytes and then pauses for 20 ms. The pauses are far shorter than the client's
        // 800 ms limit, so it is the final silence that runs into it.
        for (size_t at = 0; sent && at < part_.size(); at += 8) {
          sent = tls.writeAll(std::string_view(part_).substr(at, 8));
          // A time-out means that the client stayed quiet, as it should. Any other result, such as
          // a close or the stop byte, ends the sending.
          if (tls.wait(std::chrono::milliseconds(20)) != testsupport::TlsConnection::WaitResult::TimedOut) break;
        }
        // Nothing more, until the client gives up or the test ends.
        while (tls.wait(std::nullopt) == testsupport::TlsConnection::WaitResult::PeerActivity && tls.read()) {
        }
      }
    }
    close(fd);
  }

  std::string head_;
  std::string part_;
  testsupport::TestCertificates certificates_;
  SSL_CTX* context_ = nullptr;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  bool ready_ = false;
  // Declared last, so every member that the thread uses has been initialised before it.
  std::thread thread_;
};

// A body that arrives in small pieces and then stops, the connection still open: every call kind ends once, with the
// time-out, a lost network. Nothing of the gateway is reached, so the row runs without the simulated one.
TEST_F(FaultRowsTest, SlowBodyThatStopsEndsWithTheTimeOut) {
  // Kept short because each of the 12 calls has to wait it out, which already takes 9.6 seconds.
  TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::chrono::milliseconds(800));
  const std::string timedOut = platform::http::Error::describe(platform::http::ErrorCode::TimedOut);
  const std::string body = recordBody(200);
  // Announces the full body although only half will be sent, so the reply stays incomplete by its
  // own framing.
  const std::string head = kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    for (Call call : kCalls) {
      SCOPED_TRACE(std::string(callName(call)) + ", run " + std::to_string(repeat + 1));
      freshRow();
      // A new server for each call, since it accepts a single connection. It leaves scope at the
      // end of the round, which stops its thread before the next one takes over the host mapping.
      TricklingServer server(head, body.substr(0, body.size() / 2));
      ASSERT_TRUE(server.ready());
      CallOutcome outcome;
      // Passes no reply, so nothing is scripted in the simulator and the call meets the slow
      // server instead.
      runCall(call, std::nullopt, outcome);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_FALSE(outcome.succeeded);
      EXPECT_EQ(outcome.errors, std::vector<std::string>{timedOut});
    }
  }
}

}  // namespace
