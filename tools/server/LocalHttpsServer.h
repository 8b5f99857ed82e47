#pragma once
// A local HTTPS server for tests: listens on 127.0.0.1 on a port the OS picks, presents a certificate issued by an
// authority made when the server is constructed, answers from routes the test scripts and records every request.
//
//   testsupport::LocalHttpsServer server;
//   server.on("GET", "/items/[0-9]+", testsupport::ScriptedReply::json(200, R"({"ok":true})"));
//   server.start();
//   server.configureHttpClient();          // trust the authority (and map host names, if any)
//   ... send to server.baseUrl() + "/items/7" ...
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//
// Each connection carries one request and is closed after the reply. Connections run on threads of the server's
// own (plain OS threads, outside any simulation), so route handlers and delays use real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools/server/RecordedRequest.h"
#include "tools/server/ScriptedReply.h"
#include "tools/server/TestCertificates.h"

namespace testsupport {

class LocalHttpsServer {
 public:
  // hostNames: extra DNS names the certificate is valid for (the server still listens on 127.0.0.1 only).
  explicit LocalHttpsServer(std::vector<std::string> hostNames = {});
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  // Starts listening; throws std::runtime_error when the socket or TLS set-up fails.
  void start();
  // Stops listening, ends stalled and delayed connections and joins every thread. Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "https://localhost:<port>"
  const TestCertificates& certificates() const { return certificates_; }
  const std::vector<std::string>& hostNames() const { return hostNames_; }

  // Scripts a route. method: exact method string, or "*" for any. pathPattern: ECMAScript regular expression that
  // must match the whole path (without query). The route added last wins when several match; requests that match
  // none get 404.
  void on(std::string method, const std::string& pathPattern, ScriptedReply reply);
  void on(std::string method, const std::string& pathPattern, ReplyHandler handler);
  void clearRoutes();

  // The request log, in the order the requests were completely received (before their reply was acted upon).
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  void clearRequests();
  // Waits in real time until at least count requests have been logged; false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Points the platform HTTP client at this server: trusts the server's authority only, and maps every host name
  // given at construction (on port 443) to 127.0.0.1 at this server's port. Other transport settings are kept.
  // Call platform::http::resetTransportSettings() to undo.
  void configureHttpClient() const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    ReplyHandler handler;
  };
  struct Connection;

  void acceptLoop();
  void serve(Connection& connection);
  ScriptedReply replyFor(const RecordedRequest& request) const;
  void reapFinished();

  std::vector<std::string> hostNames_;
  TestCertificates certificates_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  void* sslContext_ = nullptr;  // SSL_CTX*, kept out of this header
  bool running_ = false;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable logChanged_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> log_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace testsupport
