/*
 * Splits an absolute URL into scheme, host, port, path and query. Two checks on the raw text come
 * before libcurl sees it, the character set first and then the presence of a host, because
 * libcurl's own parser is more lenient. The stored parts are copies, so a URL keeps nothing of the
 * libcurl handle.
 */
#include "platform/http/URL.h"

#include <curl/curl.h>

#include <memory>

#include "platform/Hex.h"

namespace platform::http {
namespace {

bool isHex(char c) { return hexDigitValue(c) >= 0; }

// RFC 3986 characters (unreserved, reserved and '%'); anything else must arrive percent-encoded.
bool hasOnlyURLCharacters(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kAllowed.find(c) != std::string_view::npos) continue;
    // Only the '%' is passed here; its two digits go through the loop as ordinary alphanumerics.
    // In "a%2" the escape is cut short: i + 2 is 3, not below the size 3, so the text is refused.
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) continue;
    return false;
  }
  return true;
}

// The authority after "scheme://" (RFC 3986 3.2) names a host: "https:///path" has none, whatever a lenient
// parser makes of it. User information before '@' and a port after ':' do not count as a host.
bool hasHostInAuthority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.substr(colon + 1, 2) != "//") return false;
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Tested before the cut at ':', since the literal holds colons itself; "[]" has size 2 and
  // counts as empty.
  if (!authority.empty() && authority.front() == '[') return authority.size() > 2;  // an IPv6 literal
  return !authority.substr(0, authority.find(':')).empty();
}

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// libcurl allocates the value, so it is copied and then released with curl_free. A part the URL
// lacks gives nullopt. With no flags set, the port is reported only when the text names one.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty() || !hasOnlyURLCharacters(text) || !hasHostInAuthority(text)) return std::nullopt;
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return std::nullopt;
  // libcurl needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  URL url;
  url.absoluteString_ = copy;
  url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
  url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
  if (url.scheme_.empty() || url.host_.empty()) return std::nullopt;
  if (auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
  url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query_ = part(handle.get(), CURLUPART_QUERY);
  return url;
}

}  // namespace platform::http
