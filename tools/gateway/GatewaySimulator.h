#pragma once
// A simulated payment gateway on the local HTTPS test server, for end-to-end tests of the gateway client.
//
//   toolgateway::GatewaySimulator gateway;
//   gateway.addLogin("ann", "secret", "SK1");
//   gateway.start();                           // trusts the server and maps the gateway host names to it
//   telvora::TelvoraSetAPIHostname(toolgateway::GatewaySimulator::kHostName);
//   ... use the client ...
//   auto log = gateway.requests();
//
// Resources: /sessions, /logins, /entities, /merchants, /txns, /txnDatas, /chargebacks. GET lists records (filtered
// by the "SEARCH" header: name[equals]=v and name[in]=a,b; paged by page[number] and page[limit]; expanded by
// expand[name][]), GET /resource/id reads one, POST creates (POST /sessions checks the USERNAME and PASSWORD
// headers), PUT merges, DELETE removes. Replies use the gateway's envelope. Scripted replies (statuses, empty or
// non-JSON bodies, slow replies, stalls, resets) win over the resources for the routes they name.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/server/LocalHttpsServer.h"

namespace toolgateway {

class GatewaySimulator {
 public:
  // The white-label host name the client is pointed at; the certificate also covers its "test-" form.
  static constexpr const char* kHostName = "gateway.telvora.test";

  GatewaySimulator();
  ~GatewaySimulator();
  GatewaySimulator(const GatewaySimulator&) = delete;
  GatewaySimulator& operator=(const GatewaySimulator&) = delete;

  // Starts the server and points the platform's HTTP client at it (trust and host mapping).
  void start();
  // Stops the server and restores the HTTP client's settings.
  void stop();
  testsupport::LocalHttpsServer& server() { return server_; }

  // A user who can open a session: POST /sessions with these USERNAME and PASSWORD headers returns a session whose
  // key is sessionKey.
  void addLogin(const std::string& userName, const std::string& password, const std::string& sessionKey);
  // When on, every request but POST /sessions must carry a known SESSIONKEY or an APIKEY given here; others get 401.
  void requireCredentials(bool on, std::vector<std::string> apiKeys = {});

  // Stores a record under a resource ("/txns"); base keys the client requires (id, creator, modifier) are filled
  // in when missing. Returns the record's id.
  std::string addRecord(const std::string& resource, nlohmann::json record);
  std::vector<nlohmann::json> records(const std::string& resource) const;
  std::optional<nlohmann::json> record(const std::string& resource, const std::string& id) const;

  // A scripted reply for requests of that method ("*": any) whose path matches the pattern (a whole-path regular
  // expression); the latest script wins. clearScripts() drops them all.
  void script(const std::string& method, const std::string& pathPattern, testsupport::ScriptedReply reply);
  void clearScripts();

  std::vector<testsupport::RecordedRequest> requests() const { return server_.requests(); }
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return server_.waitForRequests(count, timeout);
  }
  void clearRequests() { server_.clearRequests(); }

  // The gateway's envelope: {"response":{"data":[...],"details":{...},"errors":[]}}, plus a top-level "errors"
  // list when errors are given.
  static std::string envelope(const nlohmann::json& data, const nlohmann::json& errors = nlohmann::json::array());
  // An error envelope with one error record.
  static std::string errorEnvelope(const std::string& message, int64_t code = 15, int64_t severity = 2);

 private:
  testsupport::ScriptedReply handle(const testsupport::RecordedRequest& request);
  testsupport::ScriptedReply list(const std::string& resource, const testsupport::RecordedRequest& request);
  testsupport::ScriptedReply create(const std::string& resource, const testsupport::RecordedRequest& request);
  testsupport::ScriptedReply openSession(const testsupport::RecordedRequest& request);
  bool isAuthorized(const testsupport::RecordedRequest& request) const;
  nlohmann::json expanded(nlohmann::json record, const std::vector<std::string>& expansions) const;
  std::string nextId(const std::string& resource);
  void installResourceRoute();

  struct Login {
    std::string password;
    std::string sessionKey;
  };

  testsupport::LocalHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<nlohmann::json>> store_;
  std::map<std::string, Login> logins_;
  bool requireCredentials_ = false;
  std::vector<std::string> apiKeys_;
  uint64_t counter_ = 0;
  bool started_ = false;
};

// Percent-decoding of %XX escapes (invalid escapes are kept as they stand).
std::string percentDecode(const std::string& text);

}  // namespace toolgateway
