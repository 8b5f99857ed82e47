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
};
