// A host application in miniature: it reaches the platform through each library it links, then drains the main
// queue they all post to.
#include <cstdio>

#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

int main() {
  int ran = 0;
  platform::mainQueue().async([&] { ++ran; });
  TelvoraSetAPIHostname("gateway.example");
  // Each library's singleton, reached through its exported entry point.
  const void* const instances[] = {&VarneloRDRMgr::sharedInstance(), &VarneloMaster::sharedInstance(),
                                   &TelvoraMaster::sharedInstance()};
  bool reached = true;
  for (const void* instance : instances) reached = reached && instance != nullptr;
  platform::drainMainQueue();
  if (!reached || ran != 1 || TelvoraGetAPIURL().find("gateway.example") == std::string::npos) {
    std::fprintf(stderr, "linked_app: the libraries did not come up\n");
    return 1;
  }
  std::puts("linked_app: ok");
  return 0;
}
