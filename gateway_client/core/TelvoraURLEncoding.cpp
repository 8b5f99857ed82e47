#include "gateway_client/core/TelvoraURLEncoding.h"

#include "platform/Hex.h"

namespace telvora_core {
namespace {
bool isAlphaNumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <typename Allowed>
std::string percentEncode(std::string_view text, Allowed allowed) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlphaNumeric(c) || allowed(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out += platform::toHex(std::span<const uint8_t>(&c, 1));
    }
  }
  return out;
}
}  // namespace

std::string percentEncodeSearchValue(std::string_view value) {
  return percentEncode(value, [](unsigned char c) {
    return std::string_view("!$'()*+,-.:;[]_~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string percentEncodePathSegment(std::string_view segment) {
  // A segment of only "." or ".." would be removed with the segment before it (RFC 3986, section 5.2.4), sending
  // the request to another resource; its dots are escaped instead.
  if (segment == "." || segment == "..") return segment.size() == 1 ? "%2E" : "%2E%2E";
  // pchar = unreserved / pct-encoded / sub-delims / ":" / "@"
  return percentEncode(segment, [](unsigned char c) {
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool containsHeaderBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace telvora_core
