#include "platform/http/TransportSettings.h"

#include <mutex>
#include <utility>

namespace platform::http {
namespace {

// Read and written from any thread (tests set it, transfers read it); never held while blocking.
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

TransportSettings& stored() {
  static TransportSettings s;
  return s;
}

}  // namespace

TransportSettings transportSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return stored();
}

void setTransportSettings(TransportSettings settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  stored() = std::move(settings);
}

void resetTransportSettings() { setTransportSettings(TransportSettings{}); }

}  // namespace platform::http
