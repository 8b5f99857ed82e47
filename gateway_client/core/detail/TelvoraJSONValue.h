#pragma once
// The JSON value behind TelvoraJSON: an nlohmann-json value, seen by the gateway client's own sources and tests.
#include <nlohmann/json.hpp>
#include <utility>

#include "gateway_client/core/TelvoraJSON.h"
#include "platform/json/Decoder.h"

class TelvoraJSON : public nlohmann::json {
 public:
  using nlohmann::json::json;
  TelvoraJSON() = default;
  TelvoraJSON(const nlohmann::json& value) : nlohmann::json(value) {}        // NOLINT: converts implicitly
  TelvoraJSON(nlohmann::json&& value) : nlohmann::json(std::move(value)) {}  // NOLINT: converts implicitly

  // The value as the JSON library's own type, to move it into another value without a copy.
  nlohmann::json&& release() && { return static_cast<nlohmann::json&&>(*this); }
};

// Without this, the JSON library would take a TelvoraJSON handed to one of its values for a container of values
// (it has begin() and end()) and make an array of its members; it is the value itself.
template <>
struct nlohmann::adl_serializer<TelvoraJSON> {
  static void to_json(nlohmann::json& out, const TelvoraJSON& value) {
    out = static_cast<const nlohmann::json&>(value);
  }
};
