#pragma once
// One search condition of a gateway request and the comparisons the gateway offers.
#include "gateway_client/TelvoraExport.h"
#include <optional>
#include <string>
#include <string_view>

enum class TelvoraSearchFunction { sort, equals, exact, less, greater, like, in };

// The wire text of a search function ("equals", "in", ...).
TELVORA_EXPORT std::string_view TelvoraSearchFunctionRawValue(TelvoraSearchFunction function);
// Exact, case-sensitive match of the seven wire texts; no value for any other text.
TELVORA_EXPORT std::optional<TelvoraSearchFunction> TelvoraSearchFunctionFromRaw(std::string_view raw);

struct TELVORA_EXPORT TelvoraSearchParameter {
  // The value is percent-encoded here, once; the property name is used verbatim.
  TelvoraSearchParameter(std::string propertyName, TelvoraSearchFunction searchFunction,
                         std::string_view parameterValue);

  std::string propertyName;
  TelvoraSearchFunction searchFunction;
  // Stored already encoded; a value assigned later is sent exactly as assigned.
  std::string parameterValue;
};
