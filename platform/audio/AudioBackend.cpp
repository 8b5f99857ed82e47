#include "platform/audio/AudioBackend.h"

#include <algorithm>
#include <mutex>

namespace platform::audio {
namespace {
// A leaf lock held for a pointer copy only. Never destroyed: threads still running while the process exits may ask.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};
Installed& installed() {
  static Installed& i = *new Installed;
  return i;
}

std::shared_ptr<Backend> unavailable() {
  static const std::shared_ptr<Backend>& b = *new std::shared_ptr<Backend>(&UnavailableBackend::instance(), [](Backend*) {});
  return b;
}
}  // namespace

std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> backend) {
  Installed& i = installed();
  std::lock_guard<std::mutex> lock(i.mutex);
  i.backend.swap(backend);
  return backend;
}

std::shared_ptr<Backend> currentBackend() {
  {
    Installed& i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    if (i.backend) return i.backend;
  }
  return unavailable();
}

UnavailableBackend& UnavailableBackend::instance() {
  static UnavailableBackend& backend = *new UnavailableBackend;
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
