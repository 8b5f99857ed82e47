/*
 * Keeps the back end that new centrals are made on, with a fallback for when none is installed.
 * CentralManager::create asks currentBackend() for one or the other; a central of the fallback
 * ignores requests and posts a single state report on its queue. Installing another back end
 * affects only centrals made afterwards.
 */
#include "platform/ble/UnavailableBackend.h"

#include <mutex>

#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace platform::ble {
namespace {

class UnavailableCentral final : public CentralManager, public std::enable_shared_from_this<UnavailableCentral> {
 public:
  UnavailableCentral(CentralManagerDelegate* delegate, DispatchQueue* queue)
      : delegate_(delegate), queue_(queue != nullptr ? queue : &mainQueue()) {}

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object. The weak capture lets a central be dropped before its report, and the delegate is read
  // when the report runs, so one cleared by then is not called.
  void announce() {
    std::weak_ptr<UnavailableCentral> weak = shared_from_this();
    queue_->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      if (auto* d = self->delegate_.load()) d->centralManagerDidUpdateState(*self);
    });
  }

  ManagerState state() const override { return ManagerState::Unsupported; }
  bool isScanning() const override { return false; }
  void setDelegate(CentralManagerDelegate* delegate) override { delegate_ = delegate; }
  CentralManagerDelegate* delegate() const override { return delegate_; }
  void scanForPeripherals(const std::optional<std::vector<UUID>>&, ScanOptions) override {
    Console::log("ble: scan ignored, Bluetooth LE is not available on this machine");
  }
  void stopScan() override {}
  void connect(const std::shared_ptr<Peripheral>&) override {}
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>&) override {}
  std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<UUID>&) override { return {}; }
  std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(const std::vector<UUID>&) override {
    return {};
  }

 private:
  std::atomic<CentralManagerDelegate*> delegate_;
  DispatchQueue* queue_;
};

// A leaf lock held for a pointer copy only. Never destroyed: threads still running while the process exits may ask.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};
Installed& installed() {
  static Installed& i = *new Installed;
  return i;
}

}  // namespace

UnavailableBackend& UnavailableBackend::instance() {
  static UnavailableBackend& backend = *new UnavailableBackend;
  return backend;
}

std::shared_ptr<CentralManager> UnavailableBackend::makeCentral(CentralManagerDelegate* delegate,
                                                                DispatchQueue* queue) {
  auto central = std::make_shared<UnavailableCentral>(delegate, queue);
  central->announce();
  return central;
}

// The swap leaves the previous back end in the parameter, so it is handed back rather than
// destroyed under the lock. A null argument brings the fallback back.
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
  // The empty deleter lets a shared_ptr point at the singleton without ever deleting it.
  static const std::shared_ptr<Backend>& unavailable =
      *new std::shared_ptr<Backend>(&UnavailableBackend::instance(), [](Backend*) {});
  return unavailable;
}

std::shared_ptr<CentralManager> CentralManager::create(CentralManagerDelegate* delegate, DispatchQueue* queue) {
  // The temporary shared_ptr lives until the statement ends, so the back end survives makeCentral
  // even if setBackend replaces it meanwhile.
  return currentBackend()->makeCentral(delegate, queue);
}

}  // namespace platform::ble
