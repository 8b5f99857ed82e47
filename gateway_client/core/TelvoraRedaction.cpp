/*
 * Prepares console text for message bodies and headers, with secret values replaced by the mask. A
 * body is parsed into a tree, secret members are overwritten in that tree, and the tree is written
 * out as new bytes, so the caller's bytes stay as they were. Headers need no parsing and are
 * formatted straight from their name and value pairs. Both paths decide by the name alone and
 * never look at the value.
 */
#include "gateway_client/core/TelvoraRedaction.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/json/Json.h"

namespace telvora_core {
namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for negative arguments, and a plain char above
  // 0x7F can be negative.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The root is depth 0 and the limit bounds the recursion. A masked member is not entered, so
// {"track":{"a":1}} becomes {"track":"********"}; a null secret stays null.
void maskInPlace(nlohmann::json& value, int depth) {
  if (depth > platform::json::kMaxDepth) return;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A secret member is masked whatever it holds: card data sent as a list or an object must not leak either.
      if (isSecretJSONKey(it.key()) && !it.value().is_null())
        it.value() = kTelvoraMask;
      else
        maskInPlace(it.value(), depth + 1);
    }
  } else if (value.is_array()) {
    for (auto& element : value) maskInPlace(element, depth + 1);
  }
}

template <typename Pairs>
std::string describe(const Pairs& headers) {
  std::string text = "[";
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) text += ", ";
    first = false;
    text += "\"" + name + "\": \"" + (isSecretHeader(name) ? std::string(kTelvoraMask) : value) + "\"";
  }
  return text + "]";
}
}  // namespace

bool isSecretHeader(std::string_view name) {
  for (std::string_view secret : {"PASSWORD", "APIKEY", "SESSIONKEY"})
    if (equalsIgnoringCase(name, secret)) return true;
  return false;
}

// Unlike header names, member names must match exactly, letter case included.
bool isSecretJSONKey(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kKeys{"password", "number", "cvv",     "track", "emv",
                                                         "ksn",      "ssn",    "routing", "key"};
  for (auto secret : kKeys)
    if (key == secret) return true;
  return false;
}

std::string unparsableBodyText(size_t byteCount) {
  return "<body of " + std::to_string(byteCount) + " bytes not shown: not JSON>";
}

platform::Bytes maskedJSONBytes(const platform::Bytes& json) {
  auto parsed = platform::json::tryParse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  if (!parsed) {
    // Text that cannot be parsed cannot be masked either (a truncated reply still holds its secrets): only its
    // length is shown.
    const std::string placeholder = unparsableBodyText(json.size());
    return platform::Bytes(placeholder.begin(), placeholder.end());
  }
  maskInPlace(*parsed, 0);
  // Writing can fail even after a successful parse, and the exception must not reach the code that
  // is only logging.
  try {
    std::string text = platform::json::dump(*parsed);
    return platform::Bytes(text.begin(), text.end());
  } catch (const std::exception&) {
    // Never fall back to the unmasked original.
    static constexpr std::string_view kUnprintable = "\"<body not printable>\"";
    return platform::Bytes(kUnprintable.begin(), kUnprintable.end());
  }
}

// An absent map gives "nil", while a present but empty one gives "[]".
std::string maskedHeadersDescription(const std::optional<TelvoraHeaderMap>& headers) {
  return headers ? describe(*headers) : std::string("nil");
}

std::string maskedHeadersDescription(const std::vector<std::pair<std::string, std::string>>& headers) {
  return describe(headers);
}

}  // namespace telvora_core
