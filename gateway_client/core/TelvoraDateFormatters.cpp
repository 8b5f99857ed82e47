/*
 * Turns date text into dates and back by two routes: ISO 8601 text goes straight to the platform
 * parser, while pattern text goes through a formatter cached per thread. The gateway parser chains
 * the four fixed forms and stops at the first that accepts. The JSON decoding strategy wraps that
 * chain and turns a refusal into a decoding error. Uploads and record patterns draw on the same
 * cache, but with strict formatters.
 */
#include "gateway_client/core/TelvoraDateFormatters.h"

#include <map>

#include "platform/dates/DateFormatter.h"
#include "platform/dates/ISO8601.h"
#include "platform/json/Decoder.h"

namespace {

// Formatters are expensive to build and not safe to share between threads, so each thread keeps its own; they
// follow changes of the device settings by themselves. Looked up by the pattern's text without copying it.
platform::dates::DateFormatter& formatterFor(std::string_view pattern, bool lenient) {
  // Leniency is set once, when a formatter is built, so lenient and strict ones need separate
  // maps: "yyyy-MM-dd HH:mm:ss.SSSS" is lenient for replies and strict for uploads. std::less<> is
  // what lets find take a string_view.
  thread_local std::map<std::string, platform::dates::DateFormatter, std::less<>> caches[2];
  auto& cache = caches[lenient ? 1 : 0];
  auto it = cache.find(pattern);
  if (it == cache.end()) {
    platform::dates::DateFormatter formatter{std::string(pattern)};
    formatter.setLenient(lenient);
    formatter.setGregorianASCII(true);
    // The returned reference stays valid while the cache grows, because std::map does not move its
    // nodes.
    it = cache.emplace(std::string(pattern), std::move(formatter)).first;
  }
  return it->second;
}

}  // namespace

std::optional<platform::dates::Date> TelvoraDateFormatters::iso8601(std::string_view text) {
  return platform::dates::parseISO8601(text, true);
}

std::optional<platform::dates::Date> TelvoraDateFormatters::iso8601noFS(std::string_view text) {
  return platform::dates::parseISO8601(text, false);
}

std::optional<platform::dates::Date> TelvoraDateFormatters::dateWithFS(std::string_view text) {
  return formatterFor("yyyy-MM-dd HH:mm:ss.SSSS", true).date(text);
}

std::optional<platform::dates::Date> TelvoraDateFormatters::dateNoFS(std::string_view text) {
  return formatterFor("yyyy-MM-dd HH:mm:ss", true).date(text);
}

std::optional<platform::dates::Date> TelvoraDateFormatters::parseGatewayDate(std::string_view text) {
  // The ISO forms come first, so a lenient pattern is tried only on text that both ISO parses
  // refused.
  if (auto d = iso8601(text)) return d;
  if (auto d = iso8601noFS(text)) return d;
  if (auto d = dateWithFS(text)) return d;
  return dateNoFS(text);
}

platform::dates::Date TelvoraDateFormatters::customISO8601(const platform::json::Decoder& decoder) {
  const std::string text = decoder.decodeString();
  if (auto d = parseGatewayDate(text)) return *d;
  // This call has to throw: there is no value to return after it.
  decoder.throwDataCorrupted("Invalid date: " + text);
}

std::string TelvoraDateFormatters::uploadText(platform::dates::Date date) {
  return formatterFor("yyyy-MM-dd HH:mm:ss.SSSS", false).string(date);
}

std::optional<platform::dates::Date> TelvoraDateFormatters::parsePattern(std::string_view text,
                                                                         std::string_view pattern) {
  return formatterFor(pattern, false).date(text);
}
