#pragma once
// Build constants of the gateway client.

// The gateway's production API host, used whenever the application has not named a white-label host.
inline constexpr const char* kTelvoraDefaultAPIHostName = "api.telvora.com";

// Prefix that sends every request to the gateway's test host.
inline constexpr const char* kTelvoraTestHostPrefix = "test-";
