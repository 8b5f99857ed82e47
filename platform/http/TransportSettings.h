#pragma once
// Process-wide settings of the HTTP transport that tests change: which authorities to trust, host-to-address
// mappings (so a client keeps its real URLs and host names but reaches a local server), and the default idle
// time-out. Requests read them when they start; changing them later does not affect transfers under way.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Time.h"

namespace platform::http {

// Connections for host:port go to address:addressPort instead. TLS still checks the certificate against host.
struct PLATFORM_EXPORT HostMapping {
  std::string host;
  std::uint16_t port = 443;
  std::string address;  // e.g. "127.0.0.1"
  std::uint16_t addressPort = 443;
};

struct PLATFORM_EXPORT TransportSettings {
  // The authorities to trust, as a PEM file or PEM text (the text wins when both are set). Neither: the system's
  // store. Certificate and host-name verification are always on.
  std::optional<std::string> caBundlePath;
  std::optional<std::string> caBundlePem;
  std::vector<HostMapping> hostMappings;
  // The idle time-out of a new session configuration.
  Duration defaultTimeoutInterval = std::chrono::seconds(60);
};

PLATFORM_EXPORT TransportSettings transportSettings();
PLATFORM_EXPORT void setTransportSettings(TransportSettings settings);
// Back to the system's trust store, no mappings and 60 seconds.
PLATFORM_EXPORT void resetTransportSettings();

}  // namespace platform::http
