#pragma once
// One HTTP request as a caller describes it: URL, method, headers, optional body, optional idle time-out.
#include "platform/PlatformExport.h"
#include <map>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/core/Time.h"

namespace platform::http {

// Header name to value. Names are kept as given; when two maps are merged for sending, names are compared without
// letter case (as HTTP does) and the more specific map wins.
using HeaderMap = std::map<std::string, std::string>;

// Every member has a default, so designated initializers may name only what they set:
//   Request{.url = u, .httpMethod = "DELETE"}.
struct PLATFORM_EXPORT Request {
  std::string url{};
  // Any method token: "GET", "POST", "PUT", "DELETE", or a custom one such as "SEARCH".
  std::string httpMethod = "GET";
  HeaderMap headers{};
  // The body; absent sends none. POST, PUT and PATCH without body still say "Content-Length: 0".
  std::optional<Bytes> body{};
  // The longest time without any progress (connect, TLS, bytes in either direction) before the transfer fails with
  // ErrorCode::TimedOut. Absent: the session configuration's.
  std::optional<Duration> timeoutInterval{};
};

}  // namespace platform::http
