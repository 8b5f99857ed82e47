#pragma once
// The gateway's date forms. Replies carry dates in four forms, tried in this order:
//   iso8601      "2019-03-04T10:11:12.345Z"   (internet date and time with fractional seconds)
//   iso8601noFS  "2019-03-04T10:11:12Z"
//   dateWithFS   "2019-03-04 10:11:12.3456"   (device time zone, lenient)
//   dateNoFS     "2019-03-04 10:11:12"        (device time zone, lenient)
// Uploads write every date as "yyyy-MM-dd HH:mm:ss.SSSS" in the device's time zone. Pattern forms always use the
// Gregorian calendar and ASCII digits, whatever the device locale prefers.
#include "gateway_client/TelvoraExport.h"
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraJSON.h"
#include "platform/dates/Date.h"

class TELVORA_EXPORT TelvoraDateFormatters {
 public:
  static std::optional<platform::dates::Date> iso8601(std::string_view text);
  static std::optional<platform::dates::Date> iso8601noFS(std::string_view text);
  static std::optional<platform::dates::Date> dateWithFS(std::string_view text);
  static std::optional<platform::dates::Date> dateNoFS(std::string_view text);

  // The four forms in order; nullopt when none accepts the text.
  static std::optional<platform::dates::Date> parseGatewayDate(std::string_view text);

  // The decoding strategy for dates: the value must be a string (else type mismatch, or value not found for null);
  // a text no form accepts is data corrupted with the description "Invalid date: " and the text.
  static platform::dates::Date customISO8601(const platform::json::Decoder& decoder);

  // The upload form, "yyyy-MM-dd HH:mm:ss.SSSS"; the fraction is truncated, never rounded up.
  static std::string uploadText(platform::dates::Date date);

  // A record's own pattern ("yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"), strict, in the device's zone; nullopt when the
  // text does not match.
  static std::optional<platform::dates::Date> parsePattern(std::string_view text, std::string_view pattern);
};
