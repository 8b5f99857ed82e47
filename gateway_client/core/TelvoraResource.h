#pragma once
// A gateway resource: the REST path that an entity class is read from and written to. Every entity class adopts
// it with its own constant path, and its model type (`Model`) is the class itself.
#include <concepts>
#include <string_view>

#include "platform/json/Decoder.h"

class TelvoraResource {
 public:
  virtual ~TelvoraResource() = default;
  // The resource path, beginning with "/" ("/txns"); appended to "https://" and the host name to form the URL.
  virtual std::string_view methodPath() const = 0;
};

// A record type that requests can be made over: a resource whose model is itself, decodable from a JSON value.
template <typename T>
concept TelvoraResourceModel = std::derived_from<T, TelvoraResource> && std::same_as<typename T::Model, T> &&
    std::constructible_from<T, const platform::json::Decoder&> && requires {
  { T::kMethodPath } -> std::convertible_to<std::string_view>;
};
