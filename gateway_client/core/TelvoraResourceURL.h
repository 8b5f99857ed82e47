#pragma once
// The base URL of a gateway resource: "https://" + the server host name of the moment + the resource path
// ("https://test-api.telvora.com/txns" in test mode). No trailing "/", no query.
#include <string>

#include "gateway_client/core/TelvoraResource.h"

inline std::string TelvoraResourceURL(const TelvoraResource& resource) { return resource.url(); }
