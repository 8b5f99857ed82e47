#pragma once
// A simulated remote key-injection service of the reader vendor on the local HTTPS test server: it answers the
// four stages (authorize, step1, step2, step3) from scripted JSON, records the paths asked for, and points the
// platform HTTP client's host kHost on port 8443 at itself. Its connections run on real OS threads.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/server/LocalHttpsServer.h"

namespace corvane_sim {

class SimKeyInjectionService {
 public:
  static constexpr const char* kHost = "kis.corvane.test";
  static constexpr const char* kStages[] = {"authorize", "step1", "step2", "step3"};

  // Starts the server and maps kHost:8443 to it; the destructor undoes the mapping.
  SimKeyInjectionService();
  ~SimKeyInjectionService();
  SimKeyInjectionService(const SimKeyInjectionService&) = delete;
  SimKeyInjectionService& operator=(const SimKeyInjectionService&) = delete;

  // The reply to a stage's requests ("authorize" ... "step3"); an unscripted stage answers 404.
  void setReply(const std::string& stage, testsupport::ScriptedReply reply);
  void setJson(const std::string& stage, const std::string& json) {
    setReply(stage, testsupport::ScriptedReply::json(200, json));
  }
  // Request paths in arrival order.
  std::vector<std::string> paths() const;

 private:
  testsupport::LocalHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, testsupport::ScriptedReply> replies_;
};

}  // namespace corvane_sim
