#pragma once
// Helpers for the record tests: decode a record from JSON text, capture its decoding error, list encoded keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"

namespace record_test {

using Kind = platform::json::DecodingError::Kind;

// JSON text parsed as replies are, so numbers are integers or doubles as the gateway client sees them.
inline nlohmann::json parsed(const std::string& json) { return platform::json::parse(json); }

// The object with the base references every record requires ("creator", "modifier") added.
inline nlohmann::json withBase(const std::string& json) {
  nlohmann::json object = parsed(json);
  if (!object.contains("creator")) object["creator"] = "l1";
  if (!object.contains("modifier")) object["modifier"] = "l1";
  return object;
}

template <typename T>
std::shared_ptr<T> decode(const nlohmann::json& object) {
  return TelvoraUtilities::decode<T>(object);
}

template <typename T>
std::optional<platform::json::DecodingError> errorOf(const nlohmann::json& object) {
  try {
    TelvoraUtilities::decode<T>(object);
  } catch (const platform::json::DecodingError& e) {
    return e;
  }
  return std::nullopt;
}

inline std::set<std::string> keysOf(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

inline nlohmann::json encoded(const TelvoraBase& record) { return TelvoraUtilities::encodeToJSON(record); }

// One decoding case: the object's text (base references added unless it names them), then either the error kind
// it must fail with, or a check of the decoded record.
template <typename T>
struct Case {
  Case(std::string json, std::optional<Kind> error, std::function<void(const T&)> check = {}, bool addBase = true)
      : json(std::move(json)), error(error), check(std::move(check)), addBase(addBase) {}
  std::string json;
  std::optional<Kind> error;
  std::function<void(const T&)> check;
  bool addBase;
};

template <typename T>
void runCases(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const nlohmann::json object = c.addBase ? withBase(c.json) : parsed(c.json);
    if (c.error) {
      auto e = errorOf<T>(object);
      ASSERT_TRUE(e.has_value()) << "decoded, expected an error";
      EXPECT_EQ(e->kind(), *c.error) << e->what();
    } else {
      std::shared_ptr<T> record;
      try {
        record = decode<T>(object);
      } catch (const platform::json::DecodingError& e) {
        FAIL() << e.what();
      }
      if (c.check) c.check(*record);
    }
  }
}

}  // namespace record_test
