#pragma once
// A gateway resource: the REST path that an entity class is read from and written to. Every entity class adopts
// it with its own constant path, and its model type (`Model`) is the class itself.
#include "gateway_client/TelvoraExport.h"
#include <concepts>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraJSON.h"

class TELVORA_EXPORT TelvoraResource {
 public:
  virtual ~TelvoraResource() = default;
  // The resource path, beginning with "/" ("/txns"); appended to "https://" and the host name to form the URL.
  virtual std::string_view methodPath() const = 0;

  // The resource's base URL: "https://" + the server host name of the moment (test prefix and host override
  // included, read anew at every call) + methodPath(). No trailing "/", no query.
  std::string url() const {
    return "https://" + TelvoraGlobals::sharedInstance().serverHostName() + std::string(methodPath());
  }
};

// A record type that requests can be made over: a resource whose model is itself, decodable from a JSON value.
template <typename T>
concept TelvoraResourceModel = std::derived_from<T, TelvoraResource> && std::same_as<typename T::Model, T> &&
    std::constructible_from<T, const platform::json::Decoder&> && requires {
  { T::kMethodPath } -> std::convertible_to<std::string_view>;
};
