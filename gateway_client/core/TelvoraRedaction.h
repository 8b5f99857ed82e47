#pragma once
// Console copies of what goes over the wire, with secrets masked. The wire itself is never changed: these texts
// are only ever written to the console.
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

// ["NAME": "value", ...] with secret header values masked, or "nil" for no map.
std::string maskedHeadersDescription(const std::optional<TelvoraHeaderMap>& headers);
std::string maskedHeadersDescription(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace telvora_core
