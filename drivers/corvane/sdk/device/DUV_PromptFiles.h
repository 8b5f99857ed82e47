#pragma once
// The pre-encrypted keypad prompts of the legacy readers, shipped as XML files in the SDK's resource bundle: items
// separated by "<Item>", each naming its message number as "<ID>n</ID>" and carrying the prompt as hex text inside
// "<SecureData>...</SecureData>". Files are chosen by language (and "u" for the VovAdi RA readers, "m" for masked
// entry). Internal to the device core.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

// The prompt of the first item of the file text that carries the message number; nothing when none does.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> promptFromXml(std::string_view xml, int32_t messageID);

// The text of the bundle's XML file chosen by `matches` (file name without ".xml"); the last match in name order
// wins. Nothing without a bundle or a match.
[[nodiscard]] std::optional<std::string> promptFileText(bool (*matches)(std::string_view name, const std::string& key),
                                                        const std::string& key);

}  // namespace morvask::duv
