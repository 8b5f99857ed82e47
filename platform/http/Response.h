#pragma once
// The response part of a completed transfer: final URL, status code and header fields.
#include "platform/PlatformExport.h"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

struct PLATFORM_EXPORT Response {
  std::string url;  // the URL the reply came from
  int statusCode = 0;
  // Header fields of the final response in the order received, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headerFields;

  // The first header field of that name, letter case ignored; nullopt when there is none.
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
  // "{ name: value, ... }": the header fields as one line, for diagnostics.
  std::string headerDescription() const;
};

}  // namespace platform::http
