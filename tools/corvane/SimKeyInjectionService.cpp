/*
 * Serves scripted replies for a fixed set of stages. The constructor registers one GET route per
 * stage, starts the server and then maps the host to it. Handlers look up replies_ under the mutex
 * on every request, so setReply() may change an answer while the server runs.
 */
#include "tools/corvane/SimKeyInjectionService.h"

#include "platform/http/TransportSettings.h"

namespace corvane_sim {

namespace {
constexpr std::uint16_t kServicePort = 8443;
constexpr const char* kPathPrefix = "/KIS_WebService/rest/rki/";
}  // namespace

SimKeyInjectionService::SimKeyInjectionService() : server_({kHost}) {
  for (const char* stage : kStages) {
    const std::string name = stage;
    server_.on("GET", std::string(kPathPrefix) + name + "/.*", [this, name](const testsupport::RecordedRequest&) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = replies_.find(name);
      return it != replies_.end() ? it->second : testsupport::ScriptedReply::text(404, "not scripted");
    });
  }
  server_.start();
  server_.configureHttpClient();
  auto settings = platform::http::transportSettings();
  // The port is read after start(), when the server is listening, and the entry is appended so
  // mappings already present stay in place.
  settings.hostMappings.push_back({kHost, kServicePort, "127.0.0.1", server_.port()});
  platform::http::setTransportSettings(std::move(settings));
}

SimKeyInjectionService::~SimKeyInjectionService() {
  server_.stop();
  platform::http::resetTransportSettings();
}

void SimKeyInjectionService::setReply(const std::string& stage, testsupport::ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[stage] = std::move(reply);
}

std::vector<std::string> SimKeyInjectionService::paths() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(r.path);
  return out;
}

}  // namespace corvane_sim
