#include "platform/audio/AudioBackend.h"

#include <algorithm>
#include <atomic>

namespace platform::audio {
namespace {
std::atomic<Backend*> g_backend{nullptr};
}

Backend* setBackend(Backend* backend) { return g_backend.exchange(backend); }

Backend& currentBackend() {
  Backend* b = g_backend.load();
  return b != nullptr ? *b : UnavailableBackend::instance();
}

UnavailableBackend& UnavailableBackend::instance() {
  static UnavailableBackend backend;
  return backend;
}

RouteDescription UnavailableBackend::currentRoute(const std::string&) {
  return RouteDescription{"Speaker", {}, {{AVAudioSessionPortBuiltInSpeaker, "Speaker", "Speaker"}}};
}

Status UnavailableBackend::unitStep(UnitStep step) {
  return step == UnitStep::Create ? kAudioSessionNoHardwareError : kNoErr;
}

void UnavailableBackend::record(int16_t* mono, std::size_t frames, double) { std::fill(mono, mono + frames, 0); }

// Out of line so that the vtable and typeinfo live once, in the platform library.
Backend::~Backend() = default;

}  // namespace platform::audio
