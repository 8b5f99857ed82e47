/*
 * Converts search functions to and from their wire texts through one shared table, and builds
 * search conditions whose value is already encoded.
 */
#include "gateway_client/core/TelvoraSearchParameter.h"

#include <array>
#include <utility>

#include "gateway_client/core/TelvoraURLEncoding.h"

namespace {
constexpr std::array<std::pair<TelvoraSearchFunction, std::string_view>, 7> kSearchFunctions{{
    {TelvoraSearchFunction::sort, "sort"},
    {TelvoraSearchFunction::equals, "equals"},
    {TelvoraSearchFunction::exact, "exact"},
    {TelvoraSearchFunction::less, "less"},
    {TelvoraSearchFunction::greater, "greater"},
    {TelvoraSearchFunction::like, "like"},
    {TelvoraSearchFunction::in, "in"},
}};
}  // namespace

std::string_view TelvoraSearchFunctionRawValue(TelvoraSearchFunction function) {
  for (const auto& [f, text] : kSearchFunctions)
    if (f == function) return text;
  // Reached only by a value outside the seven cases, such as one cast from an integer; the caller
  // gets an empty view.
  return {};
}

std::optional<TelvoraSearchFunction> TelvoraSearchFunctionFromRaw(std::string_view raw) {
  for (const auto& [f, text] : kSearchFunctions)
    if (text == raw) return f;
  return std::nullopt;
}

// For example, "a&b" is stored as "a%26b"; text that is already encoded is encoded again, its "%"
// becoming "%25".
TelvoraSearchParameter::TelvoraSearchParameter(std::string name, TelvoraSearchFunction function,
                                               std::string_view value)
    : propertyName(std::move(name)), searchFunction(function), parameterValue(telvora_core::percentEncodeSearchValue(value)) {}
