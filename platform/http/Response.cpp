/*
 * Searches and prints a reply's header fields in stored order, leaving repeated names as separate
 * entries.
 */
#include "platform/http/Response.h"

#include <algorithm>

namespace platform::http {

std::optional<std::string> Response::value(std::string_view name) const {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headerFields) {
    // The size check comes first because std::equal reads as many characters of name as key has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Response::headerDescription() const {
  std::string out = "{";
  for (std::size_t i = 0; i < headerFields.size(); ++i) {
    out += (i == 0 ? " " : ", ") + headerFields[i].first + ": " + headerFields[i].second;
  }
  // No fields give "{}"; one gives "{ A: 1 }".
  return out + (headerFields.empty() ? "}" : " }");
}

}  // namespace platform::http
