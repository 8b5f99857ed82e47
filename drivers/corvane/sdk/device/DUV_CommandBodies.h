#pragma once
// The fixed command bodies of the legacy and uKel readers, by name ("GET_SERIAL_NUMBER_COMMAND" is 78 46 02).
// A command sends a copy, or the first bytes of it, and fills a template's trailing value bytes itself.
#include <cstddef>
#include <optional>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

// A copy of the named body; nothing for an unknown name.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> commandBody(std::string_view name);
MORVASK_EXPORT std::size_t commandBodyCount();

}  // namespace morvask::duv
