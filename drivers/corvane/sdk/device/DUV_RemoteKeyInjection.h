#pragma once
// The reader vendor's remote key-injection web service: its URLs (HTTPS port 8443, four stages) and its JSON
// answers. Each answer is an object whose member named by the stage is an object holding the reader command of
// the stage ("Command", or "Command4" / "Command5" for Step 1 / Step 2) or the service's "Error Code: " as hex text.
// Internal to the device core; exported for its tests and fuzz target.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask::duv {

inline constexpr uint32_t kRcNoKeyService = 0xFF12;  // the service gave no answer
inline constexpr uint16_t kKeyServicePort = 8443;
inline constexpr const char* kStageAuthorize = "Authorize";
inline constexpr const char* kStageStep1 = "Step 1";
inline constexpr const char* kStageStep2 = "Step 2";
inline constexpr const char* kStageStep3 = "Step 3";
inline constexpr const char* kServiceAnswerError = "0x002";  // no dictionary, no stage or no command
inline constexpr uint32_t kServiceAnswerErrorCode = 2;

// "https://host:8443/KIS_WebService/rest/rki/<stage path>/<arguments joined by />".
[[nodiscard]] MORVASK_EXPORT std::string keyServiceUrl(const std::string& host, std::string_view stage,
                                                       const std::string& first, const std::string& second = {});

// The top-level JSON object of a body; nothing for broken JSON or another top-level value.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Dictionary> parseJSON(const platform::Bytes& body);

// The stage's reader command (YES) or the service's error text (NO). "Step 3" carries no command: its fixed
// command is "Success".
[[nodiscard]] MORVASK_EXPORT bool getJsonData(const std::optional<platform::Bytes>& body, std::string_view step,
                                              std::string* command, std::string* error);

// The text scanned as an unsigned hex number, "0x" accepted: "0x002" gives 2; no digits give 0; saturates.
[[nodiscard]] MORVASK_EXPORT uint32_t convertReturnCode(std::string_view text);

// The result a service error ends the injection with: its code, or 2 when the text reads as no code at all (0 or
// no digits), which must never pass for success.
[[nodiscard]] MORVASK_EXPORT uint32_t serviceErrorResult(std::string_view text);

}  // namespace morvask::duv
