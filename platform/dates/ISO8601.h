#pragma once
// Internet date and time (RFC 3339 profile of ISO 8601): "2019-03-04T10:11:12Z", "2019-03-04T10:11:12.345+01:00".
#include "platform/PlatformExport.h"
#include <optional>
#include <string>
#include <string_view>

#include "platform/dates/Date.h"

namespace platform::dates {

// Parses the whole text strictly. With `fractionalSeconds` the seconds must carry a fraction ("12.345"); without
// it they must not. The zone is "Z" or an offset "+hh:mm" / "-hh:mm" (also "+hhmm").
[[nodiscard]] PLATFORM_EXPORT std::optional<Date> parseISO8601(std::string_view text, bool fractionalSeconds);

// "2019-03-04T10:11:12Z", or with milliseconds "2019-03-04T10:11:12.345Z" (truncated), always in UTC.
PLATFORM_EXPORT std::string formatISO8601(Date date, bool fractionalSeconds);

}  // namespace platform::dates
