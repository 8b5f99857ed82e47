/*
 * Collects the parts of a request and turns them into a query string and a header map, then checks
 * finished URLs and headers. Expansions and paging end up in the query, while search conditions
 * travel in a header. The builders escape and refuse nothing themselves; the checks at the end
 * look at the assembled text.
 */
#include "gateway_client/core/TelvoraRequestForm.h"

#include <string_view>

#include "gateway_client/core/TelvoraURLEncoding.h"

// {"payment", "merchant"} gives "expand[payment][merchant][]"; an empty list still adds
// "expand[]".
void TelvoraRequestForm::addPropertyExpansion(const std::vector<std::string>& properties) {
  std::string expansion = "expand";
  for (const auto& property : properties) expansion += "[" + property + "]";
  expansion += "[]";
  expansionStrings_.push_back(std::move(expansion));
}

void TelvoraRequestForm::clearPropertyExpansions() { expansionStrings_.clear(); }

void TelvoraRequestForm::addHTTPHeader(const std::string& header, const std::string& value) {
  if (!customHTTPHeaders_) customHTTPHeaders_.emplace();
  (*customHTTPHeaders_)[header] = value;
}

void TelvoraRequestForm::clearHTTPHeaders(const std::string& /*header*/, const std::string& /*value*/) {
  customHTTPHeaders_.reset();
}

void TelvoraRequestForm::addSearchParameter(const TelvoraSearchParameter& parameter) {
  if (!searchParameterString_.empty()) searchParameterString_ += "&";
  searchParameterString_ += parameter.propertyName;
  searchParameterString_ += "[";
  searchParameterString_ += TelvoraSearchFunctionRawValue(parameter.searchFunction);
  searchParameterString_ += "]=";
  searchParameterString_ += parameter.parameterValue;
}

void TelvoraRequestForm::clearSearchParameters() { searchParameterString_.clear(); }

// Each item brings its own trailing "&", and only the first finds the query empty and gets the
// "?". One expansion of "payment" with page 2 gives "?expand[payment][]&page[number]=2&".
std::string TelvoraRequestForm::loadQuery() const {
  std::string query;
  auto item = [&query](const std::string& text) {
    query += query.empty() ? "?" : "";
    query += text;
    query += "&";
  };
  for (const auto& expansion : expansionStrings_) item(expansion);
  if (pageNumber) item("page[number]=" + std::to_string(*pageNumber));
  if (pageLimit) item("page[limit]=" + std::to_string(*pageLimit));
  return query;
}

TelvoraHeaderMap TelvoraRequestForm::loadHeaders() const {
  TelvoraHeaderMap headers = customHTTPHeaders_.value_or(TelvoraHeaderMap{});
  // Replaces an extra header stored under exactly "SEARCH"; without search conditions that header
  // stays.
  if (!searchParameterString_.empty()) headers["SEARCH"] = searchParameterString_;
  return headers;
}

namespace telvora_core {
namespace {
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isHostCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Splits host from port and checks each. "[::1]:8443" yields the address "::1" and port "8443". An
// "@" is no host character, so user information before the host is refused.
bool isAcceptableAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    // A closing bracket at index 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : authority.substr(1, close - 1))
      if (!isHexDigit(c) && c != ':' && c != '.') return false;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    host = {};
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  // A bracketed address was checked above and left host empty, so it must skip this test. Reading
  // front() relies on the caller having refused an empty authority.
  if (authority.front() != '[') {
    if (host.empty()) return false;
    for (char c : host)
      if (!isHostCharacter(c)) return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isAcceptablePathAndQuery(std::string_view rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, the second catches them. Either way non-ASCII text must arrive
    // percent-encoded.
    if (c <= 0x20 || c >= 0x7F) return false;
    // Square brackets are deliberately absent from this set, because the expansion and paging
    // items contain them unescaped.
    if (std::string_view("\"<>\\^`{|}#").find(c) != std::string_view::npos) return false;
    if (c == '%') {
      // Both digits must lie inside the text: in "/%4" the index 1 + 2 equals the size 3, so it is
      // refused.
      if (i + 2 >= rest.size()) return false;
      if (!isHexDigit(rest[i + 1]) || !isHexDigit(rest[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}
}  // namespace

bool isAcceptableRequestURL(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  std::string_view text = url;
  if (text.substr(0, kScheme.size()) != kScheme) return false;
  text.remove_prefix(kScheme.size());
  // With neither "/" nor "?" the whole remainder is the authority. A "#" right after the host
  // therefore lands in the authority and is refused there.
  auto end = text.find_first_of("/?");
  std::string_view authority = text.substr(0, end);
  if (authority.empty() || !isAcceptableAuthority(authority)) return false;
  return end == std::string_view::npos || isAcceptablePathAndQuery(text.substr(end));
}

bool areAcceptableHeaders(const std::optional<TelvoraHeaderMap>& headers) {
  if (!headers) return true;
  for (const auto& [name, value] : *headers)
    if (name.empty() || containsHeaderBreak(name) || containsHeaderBreak(value)) return false;
  return true;
}

}  // namespace telvora_core
