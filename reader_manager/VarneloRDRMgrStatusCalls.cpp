// Status calls out on a HALVEK driver the manager lets go (the application started it for the other maker): the
// driver still answers them, each within its bound, and the application still waits. The driver is left a
// delegate of its own that passes those answers on and nothing else of the reader it no longer hears.
#include <atomic>
#include <cstddef>

#include "drivers/common/SharedDriverAttr.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace {

using ErrorType = drennik::SharedDriverAttr::VarneloErrorType;

// What the driver reports of a link or a connect: never the answer to a status call.
bool isLinkError(int64_t errorType) {
  return errorType == drennik::SharedDriverAttr::rawValue(ErrorType::devErrorType_BTAlreadyConnected) ||
         errorType == drennik::SharedDriverAttr::rawValue(ErrorType::devErrorType_InvalidFunctionInCurrentConnectionMode);
}

class StatusCallTail final : public drennik::DeviceControlHALVEKDelegate {
 public:
  StatusCallTail(VarneloRDRMgr& manager, std::size_t owed) : manager_(manager), owed_(owed) {}

  void didBTConnect() override {}
  void didBTDisconnect() override {}
  void didBTTimeout() override {}
  void didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) override {
    if (!takeOne()) return;
    platform::mainQueue().async([&manager = manager_, deviceInfo] {
      if (auto d = manager.delegate()) d->didReceiveDeviceInfo(deviceInfo);
    });
  }
  void didReturnDevError(int64_t errorType, const std::string& errorMessage) override {
    if (isLinkError(errorType) || !takeOne()) return;
    platform::mainQueue().async([&manager = manager_, errorType, errorMessage] {
      if (auto d = manager.delegate()) d->didReceiveCardReaderError(errorType, errorMessage);
    });
  }

 private:
  // One answer per status call out when the driver was let go; anything after them is not news.
  [[nodiscard]] bool takeOne() {
    std::size_t owed = owed_.load();
    while (owed > 0 && !owed_.compare_exchange_weak(owed, owed - 1)) {
    }
    return owed > 0;
  }

  VarneloRDRMgr& manager_;
  std::atomic<std::size_t> owed_;
};

}  // namespace

void VarneloRDRMgr::letHALVEKGo(drennik::DeviceControllerHALVEKContract& driver) {
  // Only a driver that still reports to this manager is let go here.
  if (driver.delegate().get() != static_cast<drennik::DeviceControlHALVEKDelegate*>(this)) return;
  const std::size_t owed = driver.statusCallsOut();
  driver.setDelegate(owed > 0 ? std::make_shared<StatusCallTail>(*this, owed) : nullptr);
}
