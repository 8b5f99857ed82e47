/*
 * Runs a small TLS server on the loopback address for tests. One thread accepts connections and
 * gives each its own thread, which reads one request, logs it, looks up a scripted route and acts
 * on the reply. mutex_ guards the routes, the log and the connection list; it is not held while a
 * handler runs or a reply is sent. Shutdown rests on a pipe: one byte written to it and never read
 * keeps it readable, so the accept loop and each waiting connection see it. configureHttpClient()
 * needs the port, so it is called after start().
 */
#include "tools/server/LocalHttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "platform/http/TransportSettings.h"
#include "tools/server/HttpRequestParser.h"
#include "tools/server/TlsConnection.h"

namespace testsupport {
namespace {

SSL_CTX* makeContext(const TestCertificates& certificates) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("local HTTPS server: no TLS context");
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  BIO* certBio = BIO_new_mem_buf(certificates.leafCertificatePem.data(),
                                 static_cast<int>(certificates.leafCertificatePem.size()));
  BIO* keyBio = BIO_new_mem_buf(certificates.leafPrivateKeyPem.data(),
                                static_cast<int>(certificates.leafPrivateKeyPem.size()));
  X509* cert = certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(context, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  // The context holds its own references to the certificate and key, so the local ones are
  // released on success and failure alike; these free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!ok) {
    SSL_CTX_free(context);
    throw std::runtime_error("local HTTPS server: cannot load its certificate");
  }
  return context;
}

const char* reasonPhrase(int status) {
  static const struct {
    int status;
    const char* text;
  } kPhrases[] = {{100, "Continue"},     {200, "OK"},
                  {201, "Created"},      {202, "Accepted"},
                  {204, "No Content"},   {301, "Moved Permanently"},
                  {302, "Found"},        {304, "Not Modified"},
                  {400, "Bad Request"},  {401, "Unauthorized"},
                  {403, "Forbidden"},    {404, "Not Found"},
                  {405, "Method Not Allowed"}, {409, "Conflict"},
                  {413, "Content Too Large"},  {422, "Unprocessable Content"},
                  {429, "Too Many Requests"},  {500, "Internal Server Error"},
                  {502, "Bad Gateway"},  {503, "Service Unavailable"}};
  for (const auto& p : kPhrases) {
    if (p.status == status) return p.text;
  }
  return "Status";
}

// Scripted headers go out as given; a default is added only where the script has none. For status
// 200 with body "abc" and no headers that is Content-Length: 3 and Connection: close.
std::string formatReply(const ScriptedReply& reply, bool headRequest) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  bool hasLength = false;
  bool hasConnection = false;
  for (const auto& [name, value] : reply.headers) {
    hasLength = hasLength || headerNameEquals(name, "Content-Length");
    hasConnection = hasConnection || headerNameEquals(name, "Connection");
    out += name + ": " + value + "\r\n";
  }
  // 1xx, 204 and 304 responses carry no body in HTTP, so neither the body nor a default length is
  // written for them. A HEAD reply keeps the length but drops the body.
  const bool bodyless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (!hasLength && !bodyless) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!hasConnection) out += "Connection: close\r\n";
  out += "\r\n";
  if (!headRequest && !bodyless) out += reply.body;
  return out;
}

void ignoreSigpipeOnce() {
  // A peer that hangs up while we write must not kill the test process.
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

struct LocalHttpsServer::Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
};

// certificates_ is made from the member hostNames_, not from the moved-from parameter; this relies
// on hostNames_ being declared first.
LocalHttpsServer::LocalHttpsServer(std::vector<std::string> hostNames)
    : hostNames_(std::move(hostNames)), certificates_(TestCertificates::generate(hostNames_)) {}

LocalHttpsServer::~LocalHttpsServer() { stop(); }

std::string LocalHttpsServer::baseUrl() const { return "https://localhost:" + std::to_string(port_); }

void LocalHttpsServer::start() {
  if (running_) return;
  ignoreSigpipeOnce();
  SSL_CTX* context = makeContext(certificates_);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  address.sin_port = 0;                              // the OS picks the port
  socklen_t length = sizeof address;
  // The checks run in order and stop at the first failure. getsockname replaces the zero port in
  // address with the one the OS chose.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(context);
    throw std::runtime_error("local HTTPS server: cannot listen on 127.0.0.1");
  }
  // The accept thread reads these members, so they are set before it starts.
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  sslContext_ = context;
  running_ = true;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void LocalHttpsServer::stop() {
  if (!running_) return;
  running_ = false;
  const char byte = 'x';
  [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &byte, 1);  // wakes every waiting poll
  // Once the accept thread has ended, no connection can be added behind the swap below.
  acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;

  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);  // ends reads blocked inside TLS
    }
    connections.swap(connections_);
  }
  // Joined without the mutex, because each serve() takes it once more before it ends.
  for (auto& c : connections) c->thread.join();

  // Connection threads use the context and poll the pipe, so both are released only after the
  // joins.
  SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
  sslContext_ = nullptr;
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  stopPipe_[0] = stopPipe_[1] = -1;
}

void LocalHttpsServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the connection is in the list. serve() needs the same mutex to set finished, so a
    // connection cannot be reaped before its thread member is assigned.
    std::lock_guard<std::mutex> lock(mutex_);
    reapFinished();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The thread keeps this address. Moving the unique_ptr into the vector, or the vector growing,
    // leaves the Connection where it is.
    Connection* raw = connection.get();
    connection->thread = std::thread([this, raw] { serve(*raw); });
    connections_.push_back(std::move(connection));
  }
}

// Called with mutex_ held. finished is set under that mutex as a thread's last work, so join()
// here waits only for the thread to return and cannot deadlock.
void LocalHttpsServer::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// Handles one connection from handshake to close. The inner scope destroys the TLS session before
// the descriptor is closed at the end.
void LocalHttpsServer::serve(Connection& connection) {
  {
    TlsConnection tls(static_cast<SSL_CTX*>(sslContext_), connection.fd, stopPipe_[0]);
    bool reset = false;
    if (tls.handshake()) {
      HttpRequestParser parser;
      bool continueSent = false;
      while (parser.status() == HttpRequestParser::Status::NeedMore) {
        // A client that sent Expect may hold its body back until this interim reply arrives. If
        // the whole request came in with the first read, the loop has already ended and none is
        // sent.
        if (parser.headersComplete() && parser.expectsContinue() && !continueSent) {
          continueSent = tls.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        }
        const auto bytes = tls.read();
        if (!bytes) break;
        parser.feed(*bytes);
      }
      switch (parser.status()) {
        case HttpRequestParser::Status::NeedMore:
          break;  // the peer went away before the request was complete
        case HttpRequestParser::Status::Invalid:
          tls.writeAll(formatReply(ScriptedReply::text(400, "malformed request"), false));
          tls.closeGracefully();
          break;
        case HttpRequestParser::Status::TooLarge:
          tls.writeAll(formatReply(ScriptedReply::text(413, "request too large"), false));
          tls.closeGracefully();
          break;
        case HttpRequestParser::Status::Complete: {
          const RecordedRequest& request = parser.request();
          {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before the reply is looked up, so a test can wait for a request whose reply
            // is delayed or stalled. Malformed and oversized requests are not logged.
            log_.push_back(request);
          }
          logChanged_.notify_all();
          const ScriptedReply reply = replyFor(request);
          if (reply.delay.count() > 0 &&
              tls.wait(reply.delay) != TlsConnection::WaitResult::TimedOut) {
            break;  // stopped, or the client gave up while we were waiting
          }
          switch (reply.action) {
            case ScriptedReply::Action::Respond:
              tls.writeAll(formatReply(reply, request.method == "HEAD"));
              tls.closeGracefully();
              break;
            case ScriptedReply::Action::Stall:
              tls.wait(std::nullopt);
              break;
            case ScriptedReply::Action::Close:
              tls.closeGracefully();
              break;
            case ScriptedReply::Action::Reset:
              reset = true;
              break;
            case ScriptedReply::Action::Cut:
              tls.writeAll(reply.wire);
              if (reply.closeNotify) {
                tls.closeGracefully();
              } else {
                tls.closeWithoutNotify();
              }
              break;
          }
          break;
        }
      }
    }
    if (reset) tls.reset();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(connection.fd);
  // Cleared under the mutex so stop() cannot shut down a descriptor number the OS has since given
  // to something else.
  connection.fd = -1;
  connection.finished = true;
}

ScriptedReply LocalHttpsServer::replyFor(const RecordedRequest& request) const {
  ReplyHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searched from the newest route back, so a later route overrides an earlier one: with "*"
    // added after "GET" for the same path, a GET gets the "*" reply.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if ((it->method == "*" || it->method == request.method) && std::regex_match(request.path, it->pattern)) {
        // Copied out so that it runs without the mutex: a handler may then call requests() or on()
        // on this server without deadlock, and a slow one does not hold up other connections.
        handler = it->handler;
        break;
      }
    }
  }
  if (!handler) return ScriptedReply::text(404, "no route for " + request.method + " " + request.path);
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return ScriptedReply::text(500, std::string("route handler failed: ") + e.what());
  }
}

void LocalHttpsServer::on(std::string method, const std::string& pathPattern, ScriptedReply reply) {
  on(std::move(method), pathPattern, ReplyHandler([reply](const RecordedRequest&) { return reply; }));
}

void LocalHttpsServer::on(std::string method, const std::string& pathPattern, ReplyHandler handler) {
  // The pattern is compiled before the lock is taken; a bad one throws std::regex_error to the
  // caller and leaves the routes unchanged.
  Route route{std::move(method), std::regex(pathPattern, std::regex::ECMAScript), std::move(handler)};
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back(std::move(route));
}

void LocalHttpsServer::clearRoutes() {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.clear();
}

std::vector<RecordedRequest> LocalHttpsServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::size_t LocalHttpsServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

void LocalHttpsServer::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

bool LocalHttpsServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return logChanged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void LocalHttpsServer::configureHttpClient() const {
  platform::http::TransportSettings settings = platform::http::transportSettings();
  settings.caBundlePath.reset();
  settings.caBundlePem = certificates_.caCertificatePem;
  auto map = [&](const std::string& host, std::uint16_t port) {
    std::erase_if(settings.hostMappings, [&](const auto& m) { return m.host == host && m.port == port; });
    settings.hostMappings.push_back({host, port, "127.0.0.1", port_});
  };
  map("localhost", port_);  // never the IPv6 loopback first
  for (const std::string& host : hostNames_) map(host, 443);
  platform::http::setTransportSettings(std::move(settings));
}

}  // namespace testsupport
