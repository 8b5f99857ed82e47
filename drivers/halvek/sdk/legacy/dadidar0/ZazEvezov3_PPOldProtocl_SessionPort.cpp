/*
 * Connects the DadiDar0 controller to the session store through a port that tests can swap.
 * Callers ask current(), which gives the test port if one is set and otherwise the shipped one.
 * The shipped port keeps no state: token and cipher calls go on to the shared token utility, and
 * the question of a pending token request goes to the shared main controller.
 */
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_SessionPort.h"

#include <atomic>

#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"

namespace drennik {

namespace {

class ShippedSessionPort final : public ZazEvezov3_PPOldProtocl_SessionPort {
 public:
  static ZazEvezov3_SessionTokenUtility& utility() { return ZazEvezov3_SessionTokenUtility::sharedInstance(); }
  std::string getCurrentSessionToken(const std::string& callFrom) override {
    return utility().getCurrentSessionToken(callFrom);
  }
  std::string getCurrentVendorToken(const std::string& callFrom) override {
    return utility().getCurrentVendorToken(callFrom);
  }
  platform::Bytes getEncryptedCommandData_OldFormat(const platform::Bytes& payload) override {
    return utility().getEncryptedCommandData_OldFormat(payload);
  }
  std::optional<platform::Dictionary> getDecryptCommandDict_OldFormat(uint8_t commandId, uint8_t statusByte,
                                                                     const std::string& hex) override {
    return utility().getDecryptCommandDict_OldFormat(commandId, statusByte, hex);
  }
  std::optional<platform::Dictionary> handleSessionTokenTlvDict_AllCmdFormat(const platform::Dictionary& tlv) override {
    return utility().handleSessionTokenTlvDict_AllCmdFormat(tlv);
  }
  bool isRequestingSessionToken(bool remove, const std::string& callFrom) override {
    return ZazEvezov3_MainController::sharedController().isRequestingSessionToken(remove, callFrom);
  }
};

// Not owned: whoever sets a test port must keep it alive until it is replaced and no longer in
// use.
std::atomic<ZazEvezov3_PPOldProtocl_SessionPort*> testPort{nullptr};

}  // namespace

ZazEvezov3_PPOldProtocl_SessionPort& ZazEvezov3_PPOldProtocl_SessionPort::sharedPort() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // destroyed at exit.
  static auto* port = new ShippedSessionPort();
  return *port;
}

void ZazEvezov3_PPOldProtocl_SessionPort::setPortForTesting(ZazEvezov3_PPOldProtocl_SessionPort* port) {
  testPort.store(port);
}

ZazEvezov3_PPOldProtocl_SessionPort& ZazEvezov3_PPOldProtocl_SessionPort::current() {
  // Loaded once, so the null test and the use see the same pointer even if another thread swaps
  // the port.
  auto* p = testPort.load();
  return p ? *p : sharedPort();
}

}  // namespace drennik
