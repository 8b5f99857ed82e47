#pragma once
// Texts for numbers, from the table files of the SDK's resource bundle ("Corvane.bundle"): the text of a return
// or reader status code, the kernel display messages in their languages, and the bundle's version. Files are
// chosen by extension and name prefix (the last in name order wins) and read whole on every call; a missing
// bundle, file, line or column gives the fixed texts below, never an error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask::duv {

inline constexpr const char* kTextNotDefined = "not defined";
inline constexpr const char* kTextNoFile = "no error file found";
inline constexpr const char* kTextNoEntry = "No error found for that code";

// The code's line ("%04X", then a tab and the text) from the response-code file of the device type's family.
[[nodiscard]] MORVASK_EXPORT std::string getResponseCodeString(int64_t code, int32_t deviceType);
// Empty bytes give ""; one byte its value's text; more, the text of the first two read high byte first.
[[nodiscard]] MORVASK_EXPORT std::string getResponseCodeStringData(std::span<const uint8_t> code, int32_t deviceType);
// Only the low 8 bits of the code count.
[[nodiscard]] MORVASK_EXPORT std::string getResponseCodeStringFromInt(int32_t code, int32_t deviceType);
// Index 0 the message's first field, then English, French, Spanish and Chinese where the line has them.
[[nodiscard]] MORVASK_EXPORT std::vector<std::string> getLCDMessage(int32_t number);
[[nodiscard]] MORVASK_EXPORT std::optional<std::string> getResourceBundleVersion();

}  // namespace morvask::duv
