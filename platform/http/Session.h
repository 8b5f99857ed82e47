#pragma once
// URL sessions on libcurl. A session carries a configuration (additional headers for every request, the idle
// time-out) and makes tasks; a task sends one request once resumed and calls its completion exactly once, on the
// main queue, with what the transfer produced:
//   success: (body bytes, possibly empty; the response; nullopt)
//   failure: (nullopt; nullopt; the error)  — connection, TLS, idle time-out, cancel.
// An HTTP status outside 2xx is no failure here. TLS verification is always on; redirects are handed back as they
// are (never followed, so credential headers never travel to another host); nothing is cached, no cookies are kept
// and no connection is reused between requests, so every session is ephemeral.
//
//   platform::http::SessionConfiguration config = platform::http::SessionConfiguration::ephemeral();
//   config.httpAdditionalHeaders["Content-Type"] = "application/json";
//   platform::http::Session session(config);
//   session.dataTask({.url = url, .httpMethod = "DELETE"}, [](auto data, auto response, auto error) { ... })
//       ->resume();
//
// Under a simulation the transfer holds an ExternalWork token until its completion is posted, so the scheduler
// waits for it in real time; its time-outs are real time too.
#include "platform/PlatformExport.h"
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Value.h"
#include "platform/core/Time.h"
#include "platform/http/Error.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

namespace platform::http {

namespace detail {
struct Transfer;
}

using Completion =
    std::function<void(std::optional<Bytes> data, std::optional<Response> response, std::optional<Error> error)>;

struct PLATFORM_EXPORT SessionConfiguration {
  // Sent with every request of the session; a request's own header of the same name (any letter case) wins.
  HeaderMap httpAdditionalHeaders;
  // Idle time-out of the session's requests (see Request::timeoutInterval).
  Duration timeoutIntervalForRequest = std::chrono::seconds(60);

  // A configuration that keeps no cookies, cache or credentials, with the transport's default idle time-out
  // (60 seconds unless TransportSettings say otherwise).
  static SessionConfiguration ephemeral();
};

class PLATFORM_EXPORT Task {
 public:
  enum class State { Suspended, Running, Completed };

  // Starts the transfer; later calls do nothing.
  void resume();
  // Ends the transfer with ErrorCode::Cancelled unless it has already completed; also before resume().
  void cancel();
  State state() const;
  // The request as it is sent (session headers merged in).
  const Request& request() const;

  explicit Task(std::shared_ptr<detail::Transfer> transfer);

 private:
  std::shared_ptr<detail::Transfer> transfer_;
};

class PLATFORM_EXPORT Session {
 public:
  explicit Session(SessionConfiguration configuration = SessionConfiguration::ephemeral());

  // A task for the request as given (its body, if any, is sent).
  std::shared_ptr<Task> dataTask(Request request, Completion completion) const;
  // A task that sends `body` as the request's body.
  std::shared_ptr<Task> uploadTask(Request request, Bytes body, Completion completion) const;

  const SessionConfiguration& configuration() const { return configuration_; }

 private:
  SessionConfiguration configuration_;
};

// One request on a new ephemeral session, started at once.
PLATFORM_EXPORT std::shared_ptr<Task> send(Request request, Completion completion);

}  // namespace platform::http
