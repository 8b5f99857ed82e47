// The transfer engine: one OS thread of its own running a libcurl multi handle for every transfer in flight. It is
// deliberately not a platform thread, so a simulation never schedules it: it does real I/O in real time and posts
// each completion to the main queue.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/detail/Transfer.h"

namespace platform::http::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

ErrorCode errorCodeFor(CURLcode code) {
  static const struct {
    CURLcode curl;
    ErrorCode code;
  } kMap[] = {
      {CURLE_UNSUPPORTED_PROTOCOL, ErrorCode::UnsupportedURL},
      {CURLE_URL_MALFORMAT, ErrorCode::BadURL},
      {CURLE_COULDNT_RESOLVE_HOST, ErrorCode::CannotFindHost},
      {CURLE_COULDNT_RESOLVE_PROXY, ErrorCode::CannotFindHost},
      {CURLE_COULDNT_CONNECT, ErrorCode::CannotConnectToHost},
      {CURLE_OPERATION_TIMEDOUT, ErrorCode::TimedOut},
      {CURLE_PEER_FAILED_VERIFICATION, ErrorCode::ServerCertificateUntrusted},
      {CURLE_SSL_CONNECT_ERROR, ErrorCode::SecureConnectionFailed},
      {CURLE_SSL_CACERT_BADFILE, ErrorCode::SecureConnectionFailed},
      {CURLE_SSL_CERTPROBLEM, ErrorCode::SecureConnectionFailed},
      {CURLE_SSL_CIPHER, ErrorCode::SecureConnectionFailed},
      {CURLE_SSL_ISSUER_ERROR, ErrorCode::SecureConnectionFailed},
      {CURLE_SEND_ERROR, ErrorCode::NetworkConnectionLost},
      {CURLE_RECV_ERROR, ErrorCode::NetworkConnectionLost},
      {CURLE_GOT_NOTHING, ErrorCode::NetworkConnectionLost},
      {CURLE_PARTIAL_FILE, ErrorCode::NetworkConnectionLost},
      {CURLE_WEIRD_SERVER_REPLY, ErrorCode::BadServerResponse},
      {CURLE_HTTP2, ErrorCode::BadServerResponse},
      {CURLE_HTTP2_STREAM, ErrorCode::BadServerResponse},
      {CURLE_BAD_CONTENT_ENCODING, ErrorCode::CannotDecodeContentData},
      {CURLE_ABORTED_BY_CALLBACK, ErrorCode::Cancelled},
  };
  for (const auto& entry : kMap) {
    if (entry.curl == code) return entry.code;
  }
  return ErrorCode::Unknown;
}

bool isToken(const std::string& s) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

// Header values must not break the message apart: no CR, LF or NUL.
bool isSafeValue(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A transfer on the engine's thread: the caller's shared state plus what libcurl needs while it runs.
struct Active {
  std::shared_ptr<Transfer> transfer;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headerFields;
  // The blank line that ends the last response's header block arrived. libcurl ends a transfer whose connection
  // closed inside the headers as a success: without this the cut reply would read as a bodiless 200.
  bool headersEnded = false;
  bool tls = false;  // libcurl made a TLS context for the transfer
  // The server ended the TLS session with close_notify, which alone marks the end of a body that runs to the end of
  // the connection: a bare TCP close may be a cut (RFC 9112 9.8).
  bool closeNotifyReceived = false;
  SteadyClock::time_point lastActivity;
  SteadyClock::duration idleTimeout{};
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Active() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
  }
  void touch() { lastActivity = SteadyClock::now(); }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* active = static_cast<Active*>(user);
  active->body.append(data, size * count);
  active->touch();
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* active = static_cast<Active*>(user);
  std::string_view line(data, size * count);
  active->touch();
  if (line.rfind("HTTP/", 0) == 0) {
    active->headerFields.clear();  // a new response (after 100 Continue, for one) starts a new header block
    active->headersEnded = false;
    return size * count;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    active->headersEnded = true;
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  active->headerFields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

int tlsContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void onTlsInfo(const SSL* ssl, int where, int alert) {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xFF) != SSL_AD_CLOSE_NOTIFY) return;
  auto* active = static_cast<Active*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsContextIndex()));
  if (active != nullptr) active->closeNotifyReceived = true;
}

// libcurl makes a TLS context for each connection, and every transfer here has a connection of its own.
CURLcode onTlsContext(CURL*, void* sslContext, void* user) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_ex_data(context, tlsContextIndex(), user);
  SSL_CTX_set_info_callback(context, onTlsInfo);
  static_cast<Active*>(user)->tls = true;
  return CURLE_OK;
}

// The reply's body has neither a length nor chunks: it ends where the connection ends (HTTP/1.x only).
bool bodyRunsToTheClose(const Active& active, long status, long httpVersion) {
  if (httpVersion != CURL_HTTP_VERSION_1_0 && httpVersion != CURL_HTTP_VERSION_1_1) return false;
  if (status / 100 == 1 || status == 204 || status == 304 || active.transfer->request.httpMethod == "HEAD")
    return false;
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  for (const auto& [name, value] : active.headerFields) {
    const std::string field = lower(name);
    if (field == "content-length") return false;
    if (field == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) return false;
  }
  return true;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* active = static_cast<Active*>(user);
  if (downloaded != active->lastDown || uploaded != active->lastUp) {
    active->lastDown = downloaded;
    active->lastUp = uploaded;
    active->touch();
  }
  return 0;
}

class Engine {
 public:
  static Engine& instance() {
    // Never destroyed (a late start() from another thread finds it alive), but its thread is stopped and joined at
    // exit: the exit handler is registered after curl_global_init has set up OpenSSL, so it runs before OpenSSL
    // frees its state, and the thread is never inside libcurl then.
    static Engine* engine = [] {
      auto* created = new Engine();
      std::atexit([] { Engine::instance().stop(); });
      return created;
    }();
    return *engine;
  }

  void start(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancels_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  // Ends the thread; transfers still in flight are dropped without a completion (the process is exiting).
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> incoming;
      std::vector<std::shared_ptr<Transfer>> cancels;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
        incoming.swap(incoming_);
        cancels.swap(cancels_);
      }
      for (auto& transfer : incoming) begin(std::move(transfer));
      for (auto& transfer : cancels) {
        auto it = std::find_if(active_.begin(), active_.end(),
                               [&](const auto& entry) { return entry.second->transfer == transfer; });
        if (it != active_.end()) {
          finish(it, std::nullopt, std::nullopt, Error::make(ErrorCode::Cancelled));
        } else {
          // Still queued behind this batch, or never started: completing is idempotent either way.
          completeTransfer(*transfer, std::nullopt, std::nullopt, Error::make(ErrorCode::Cancelled));
        }
      }

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active_.find(message->easy_handle);
        if (it != active_.end()) finishWithResult(it, message->data.result);
      }

      // Idle time-outs: our own, because libcurl's low-speed limit only counts whole seconds.
      const auto now = SteadyClock::now();
      auto wait = std::chrono::milliseconds(active_.empty() ? 60000 : 1000);
      for (auto it = active_.begin(); it != active_.end();) {
        Active& active = *it->second;
        const auto deadline = active.lastActivity + active.idleTimeout;
        if (now >= deadline) {
          const auto next = std::next(it);
          finish(it, std::nullopt, std::nullopt,
                 Error::make(ErrorCode::TimedOut, "no progress for the idle time-out"));
          it = next;
          continue;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wait = std::min(wait, remaining);
        ++it;
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
    }
    for (auto& [easy, active] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
  }

  void begin(std::shared_ptr<Transfer> transfer) {
    if (transfer->completed) return;  // cancelled before it got here
    auto active = std::make_unique<Active>();
    active->transfer = transfer;
    const Request& request = transfer->request;
    const TransportSettings& settings = transfer->settings;

    std::string rejected;
    if (!isToken(request.httpMethod)) rejected = "invalid method";
    for (const auto& [name, value] : request.headers) {
      if (!isToken(name) || !isSafeValue(value)) rejected = "invalid header " + name;
    }
    CURL* easy = curl_easy_init();
    if (!rejected.empty() || easy == nullptr) {
      if (easy != nullptr) curl_easy_cleanup(easy);
      completeTransfer(*transfer, std::nullopt, std::nullopt,
                       Error::make(rejected.empty() ? ErrorCode::Unknown : ErrorCode::BadURL, rejected));
      return;
    }
    active->easy = easy;

    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      active->headers = curl_slist_append(active->headers, line.c_str());
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      hasExpect = hasExpect || lower == "expect";
    }
    // No "Expect: 100-continue" round trip before bodies: it only adds a wait.
    if (!hasExpect) active->headers = curl_slist_append(active->headers, "Expect:");

    std::string noProxy = "localhost,127.0.0.1,::1";
    for (const HostMapping& m : settings.hostMappings) {
      const std::string entry = m.host + ":" + std::to_string(m.port) + ":" + m.address + ":" +
                                std::to_string(m.addressPort);
      active->connectTo = curl_slist_append(active->connectTo, entry.c_str());
      noProxy += "," + m.host;
    }

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, active->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, active.get());
    if (request.httpMethod == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }
    const bool bodyMethod =
        request.httpMethod == "POST" || request.httpMethod == "PUT" || request.httpMethod == "PATCH";
    if (request.body || bodyMethod) {
      static const char kEmpty[] = "";
      const char* data = request.body && !request.body->empty()
                             ? reinterpret_cast<const char*>(request.body->data())
                             : kEmpty;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);  // the Transfer keeps the bytes alive
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, active->headers);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, active.get());
    if (settings.caBundlePem) {
      curl_blob blob{const_cast<char*>(settings.caBundlePem->data()), settings.caBundlePem->size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    } else if (settings.caBundlePath) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caBundlePath->c_str());
    }
    if (active->connectTo != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, active->connectTo);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());

    const Duration idle = request.timeoutInterval.value_or(std::chrono::seconds(60));
    active->idleTimeout = std::chrono::duration_cast<SteadyClock::duration>(idle);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(
                         1, std::chrono::duration_cast<std::chrono::milliseconds>(idle).count())));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, active.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, active.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, active.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    active->touch();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      active.reset();
      completeTransfer(*transfer, std::nullopt, std::nullopt, Error::make(ErrorCode::Unknown, "cannot start"));
      return;
    }
    active_.emplace(easy, std::move(active));
  }

  using ActiveMap = std::map<CURL*, std::unique_ptr<Active>>;

  void finishWithResult(ActiveMap::iterator it, CURLcode result) {
    Active& active = *it->second;
    if (result != CURLE_OK) {
      std::string detail = curl_easy_strerror(result);
      if (active.errorBuffer[0] != '\0') detail += ": " + std::string(active.errorBuffer);
      finish(it, std::nullopt, std::nullopt, Error::make(errorCodeFor(result), detail));
      return;
    }
    if (!active.headersEnded) {
      finish(it, std::nullopt, std::nullopt,
             Error::make(ErrorCode::NetworkConnectionLost, "connection ended inside the reply's headers"));
      return;
    }
    Response response;
    long status = 0;
    curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
    long httpVersion = 0;
    curl_easy_getinfo(active.easy, CURLINFO_HTTP_VERSION, &httpVersion);
    if (active.tls && !active.closeNotifyReceived && bodyRunsToTheClose(active, status, httpVersion)) {
      finish(it, std::nullopt, std::nullopt,
             Error::make(ErrorCode::NetworkConnectionLost, "connection ended without TLS close_notify inside a body "
                                                           "that runs to the end of the connection"));
      return;
    }
    char* url = nullptr;
    curl_easy_getinfo(active.easy, CURLINFO_EFFECTIVE_URL, &url);
    response.statusCode = static_cast<int>(status);
    response.url = url != nullptr ? url : active.transfer->request.url;
    response.headerFields = std::move(active.headerFields);
    Bytes data(active.body.begin(), active.body.end());
    finish(it, std::move(data), std::move(response), std::nullopt);
  }

  void finish(ActiveMap::iterator it, std::optional<Bytes> data, std::optional<Response> response,
              std::optional<Error> error) {
    std::unique_ptr<Active> active = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, active->easy);
    // The handle is torn down before the completion is posted: once the caller has its answer, nothing of this
    // transfer is left inside libcurl.
    std::shared_ptr<Transfer> transfer = std::move(active->transfer);
    active.reset();
    completeTransfer(*transfer, std::move(data), std::move(response), std::move(error));
  }

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::shared_ptr<Transfer>> cancels_;
  CURLM* multi_ = nullptr;
  ActiveMap active_;
  std::thread thread_;
};

}  // namespace

void startTransfer(std::shared_ptr<Transfer> transfer) { Engine::instance().start(std::move(transfer)); }

void cancelTransfer(std::shared_ptr<Transfer> transfer) { Engine::instance().cancel(std::move(transfer)); }

}  // namespace platform::http::detail
