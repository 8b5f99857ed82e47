// Status calls out on a driver the manager lets go (the application started it for the other maker): the driver
// still answers them, each within its bound, and the application still waits. The driver is left a delegate of its
// own that passes those answers on and nothing else of the reader it no longer hears: a HALVEK driver as soon as it
// is let go, a Corvane one while it runs a call that waited its turn behind the reader's work.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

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

// The Corvane driver's answer to the one status call its turn asks.
class CorvaneStatusCallTail final : public morvask::DeviceControlCRVNDelegate {
 public:
  explicit CorvaneStatusCallTail(VarneloRDRMgr& manager) : manager_(manager) {}

  void didBTConnect() override {}
  void didBTDisconnect() override {}
  void didBTTimeout() override {}
  void didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) override {
    if (answered_.exchange(true)) return;
    platform::mainQueue().async([&manager = manager_, deviceInfo] {
      if (auto d = manager.delegate()) d->didReceiveDeviceInfo(deviceInfo);
    });
  }
  void didReturnDevError(int64_t, const std::string&) override {}

 private:
  VarneloRDRMgr& manager_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void VarneloRDRMgr::askCorvaneDeviceData(morvask::DeviceControllerCRVNContract& corvane) {
  bool bound = false;
  {
    std::lock_guard lock(mutex_);
    bound = deviceControllerCRVN == &corvane;
  }
  if (bound) {
    // Started for the other maker and back again since the call: the manager hears this driver again.
    corvane.setDelegate(shared_from_this());
    corvane.getDeviceData();
    return;
  }
  const auto tail = std::make_shared<CorvaneStatusCallTail>(*this);
  corvane.setDelegate(tail);
  corvane.getDeviceData();
  // Unless the manager was started for this maker again during the call, the driver stays unheard.
  if (corvane.delegate() == tail) corvane.setDelegate(nullptr);
}

void VarneloRDRMgr::letHALVEKGo(drennik::DeviceControllerHALVEKContract& driver) {
  // Only a driver that still reports to this manager is let go here.
  if (driver.delegate().get() != static_cast<drennik::DeviceControlHALVEKDelegate*>(this)) return;
  const std::size_t owed = driver.statusCallsOut();
  driver.setDelegate(owed > 0 ? std::make_shared<StatusCallTail>(*this, owed) : nullptr);
}
