#pragma once
// Integer-valued enumerations of the gateway records: conversion from and to their raw values.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Raw values of the integer enumerations. Each enumeration specialises TelvoraEnumTraits with its type name and
// its cases.
template <typename E>
struct TelvoraEnumTraits;

// The case with that raw value, or nullopt.
template <typename E>
std::optional<E> TelvoraEnumFromRawValue(int64_t raw) {
  for (E e : TelvoraEnumTraits<E>::cases) {
    if (static_cast<int64_t>(e) == raw) return e;
  }
  return std::nullopt;
}

template <typename E>
constexpr int64_t TelvoraEnumRawValue(E e) {
  return static_cast<int64_t>(e);
}
