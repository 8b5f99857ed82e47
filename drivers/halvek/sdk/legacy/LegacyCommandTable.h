#pragma once
// Lookups over an older-generation command table: rows of {name, one-byte identifier} in lookup order, where a
// received byte stands for the first name that holds it. Both older controllers' tables are read this way.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace drennik::legacy_table {

// A new copy of the table, name to identifier.
template <typename Row>
[[nodiscard]] platform::Dictionary nameToIdDictionary(std::span<const Row> table) {
  platform::Dictionary dict;
  for (const auto& row : table) dict.emplace(row.name, static_cast<int>(row.id));
  return dict;
}

template <typename Row>
[[nodiscard]] std::optional<uint8_t> idOf(std::span<const Row> table, std::string_view name) {
  for (const auto& row : table) {
    if (name == row.name) return row.id;
  }
  return std::nullopt;
}

// The name a received byte stands for; "" when none does.
template <typename Row>
[[nodiscard]] std::string nameOf(std::span<const Row> table, uint8_t id) {
  for (const auto& row : table) {
    if (row.id == id) return row.name;
  }
  return "";
}

}  // namespace drennik::legacy_table
