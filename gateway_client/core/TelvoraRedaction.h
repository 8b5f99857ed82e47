#pragma once
// Console copies of what goes over the wire, with secrets masked. The wire itself is never changed: these texts
// are only ever written to the console.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_client/core/TelvoraRequestForm.h"
#include "platform/Value.h"

namespace telvora_core {

inline constexpr const char* kTelvoraMask = "********";

// True for the header names whose values are credentials (PASSWORD, APIKEY, SESSIONKEY; any letter case).
bool isSecretHeader(std::string_view name);
// True for the JSON members whose values are card data or credentials ("password", "number", "cvv", "track",
// "emv", "ksn", "ssn", "routing", "key").
bool isSecretJSONKey(std::string_view key);

// The JSON document with every secret member's value (at any depth) replaced by the mask. Bytes that are not one
// JSON text (truncated, an HTML page, nested past the parser's limit) come back as the placeholder below, and a
// document that cannot be written again as another placeholder: never the unmasked original.
[[nodiscard]] platform::Bytes maskedJSONBytes(const platform::Bytes& json);
// "<body of N bytes not shown: not JSON>".
[[nodiscard]] std::string unparsableBodyText(size_t byteCount);

// The most of a body one console line carries: a reply has no size limit, its console copy has.
inline constexpr size_t kTelvoraConsoleBodyLimit = 8192;
// The console copy of a JSON body: masked as maskedJSONBytes masks, pretty-printed when asked, and at most
// kTelvoraConsoleBodyLimit bytes followed by the body's whole length when it is longer. A body past the limit is
// masked while it is read, and read only as far as its copy goes (compact, not pretty): its size costs the console
// nothing.
[[nodiscard]] std::string consoleJSONText(const platform::Bytes& json, bool pretty);
// Text for the console cut to kTelvoraConsoleBodyLimit bytes (never inside a UTF-8 sequence), then
// "... <N bytes in all>"; shorter text as it stands.
[[nodiscard]] std::string boundedConsoleText(std::string text);

// ["NAME": "value", ...] with secret header values masked, or "nil" for no map.
std::string maskedHeadersDescription(const std::optional<TelvoraHeaderMap>& headers);
std::string maskedHeadersDescription(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace telvora_core
