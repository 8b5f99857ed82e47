/*
 * Looks up request headers by name without regard to ASCII letter case, through one shared
 * comparison.
 */
#include "tools/server/RecordedRequest.h"

#include <algorithm>

namespace testsupport {

bool headerNameEquals(std::string_view a, std::string_view b) {
  // Folds only A to Z, so the result does not depend on the locale and other bytes must match
  // exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (headerNameEquals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return headerNameEquals(h.first, name); }));
}

}  // namespace testsupport
