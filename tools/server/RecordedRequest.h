#pragma once
// One request as the local HTTPS server received it, for tests to assert on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
  std::string method;  // as sent, e.g. "GET", "SEARCH"
  std::string target;  // path with query, as sent
  std::string path;    // target up to the first '?'
  std::string query;   // after the first '?', empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received, names as sent
  std::string body;    // raw bytes (chunked bodies already joined)

  // The first header of that name (letter case ignored, as HTTP does), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // How many times a header of that name was sent.
  std::size_t headerCount(std::string_view name) const;
};

// Letter-case-insensitive ASCII comparison for header names.
bool headerNameEquals(std::string_view a, std::string_view b);

}  // namespace testsupport
