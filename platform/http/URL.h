#pragma once
// URL strings as the client accepts them: an absolute URL with a scheme and a host, made only of the characters a
// URL may hold. A space, a control character, a non-ASCII character, one of "<>\"\\^`{|}", or a '%' not followed by
// two hexadecimal digits makes the string unacceptable (a caller encodes such text first). Square brackets are
// accepted, in the query too, and sent as they are.
#include "platform/PlatformExport.h"
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

class PLATFORM_EXPORT URL {
 public:
  // The parsed URL, or nullopt when the string is not acceptable.
  [[nodiscard]] static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return absoluteString_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  [[nodiscard]] std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }

 private:
  std::string absoluteString_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
};

}  // namespace platform::http
