#pragma once
// A simulated payment gateway on the local HTTPS test server, for end-to-end tests of the gateway client.
//
//   toolgateway::GatewaySimulator gateway;
//   gateway.addLogin("ann", "secret", "SK1");
//   gateway.start();                           // trusts the server and maps the gateway host names to it
//   TelvoraSetAPIHostname(toolgateway::GatewaySimulator::kHostName);
//   ... use the client ...
//   auto log = gateway.requests();
//
// Resources: /sessions, /logins, /entities, /merchants, /txns, /txnDatas, /chargebacks. GET lists records, GET
// /resource/id reads one, POST creates (POST /sessions checks the USERNAME and PASSWORD headers), PUT merges,
// DELETE removes. Replies use the gateway's envelope. Scripted replies (statuses, empty or non-JSON bodies, slow
// replies, stalls, resets) win over the resources for the routes they name.
//
// Lists follow the gateway's rules:
//   - the "SEARCH" header holds name[function]=value terms joined by "&" (values percent-encoded): equals (numbers
//     by value, text ignoring letter case), exact (text as stored), like (SQL pattern: '%' any run, '_' one
//     character; ignoring case), less and greater (numbers by value, anything else as text, so the gateway's dates
//     order by time), in (a comma list of equals values) and sort (asc or desc; orders, never filters). A record
//     without the field never matches. A malformed term or an unknown function is refused with 400;
//   - page[number] is taken as sent (0 and negative pages are empty), page[limit] must be at least 1; without a
//     limit one page holds every record;
//   - expand[name][] replaces a reference by the record it names (logins included, so "creator" expands).
//
// Records carry what the gateway stamps on them: "created" and "modified" in the gateway's date form
// ("yyyy-MM-dd HH:mm:ss.SSSS", UTC), "creator" and "modifier" (the login of the credentials used); a log-in sets
// its login's "lastLogin". Created records keep the explicit nulls of their body. References other than creator
// and modifier are never invented: a record has them only when its body or its script gives them.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/server/LocalHttpsServer.h"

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

  // How addRecord stores a record: stamped as the gateway stamps every record it keeps (an id, the dates, the
  // system login as creator and modifier, each only where the record has no such key), or exactly as given.
  enum class Stamp { gateway, asGiven };
  // Stores a record under a resource ("/txns"). Returns the record's id (empty when it has none).
  std::string addRecord(const std::string& resource, nlohmann::json record, Stamp stamp = Stamp::gateway);
  std::vector<nlohmann::json> records(const std::string& resource) const;
  // Forgets every record of a resource (long runs keep the store from growing; ids keep counting).
  void clearRecords(const std::string& resource);
  std::optional<nlohmann::json> record(const std::string& resource, const std::string& id) const;

  // The gateway's clock, for the dates it stamps (the wall clock until set).
  void setNow(std::chrono::system_clock::time_point now);
  // A time as the gateway writes it: "yyyy-MM-dd HH:mm:ss.SSSS", or with fewer fraction digits (0 to 4), in UTC.
  static std::string dateText(std::chrono::system_clock::time_point time, int fractionDigits = 4);
  // The login record of the system, creator of what addRecord stores, and the id of a user's login.
  static constexpr const char* kSystemLoginId = "l000000";
  std::optional<std::string> loginIdOf(const std::string& userName) const;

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
  // The login a request acts as: the session key's user, else the system.
  std::string actingLoginId(const testsupport::RecordedRequest& request) const;
  nlohmann::json expanded(nlohmann::json record, const std::vector<std::string>& expansions) const;
  std::string nextId(const std::string& resource);
  std::string nowText() const;
  void installResourceRoute();

  struct Login {
    std::string password;
    std::string sessionKey;
    std::string loginId;
  };

  testsupport::LocalHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<nlohmann::json>> store_;
  std::map<std::string, Login> logins_;
  bool requireCredentials_ = false;
  std::vector<std::string> apiKeys_;
  uint64_t counter_ = 0;
  std::optional<std::chrono::system_clock::time_point> now_;
  bool started_ = false;
};

// Percent-decoding of %XX escapes (invalid escapes are kept as they stand).
std::string percentDecode(const std::string& text);

}  // namespace toolgateway
