#pragma once
// The device side of the Corvane driver contract: connects and disconnects a Bluetooth LE or audio-jack reader
// through the reader facade, keeps the connection mode, reads the terminal data, and turns the facade's
// connection events and reader texts into DeviceControlCRVNDelegate events.
//
// The facade has one delegate for both controllers: the router (CRVNEventRouter), which hands this controller
// the connection events and reader texts that are not a card read's, whoever called the facade last. A connect or
// status call never takes a read's records.
//
// Threads: contract calls run on the caller's thread; facade events arrive on the thread the facade raises them
// on, and the delegate is called synchronously there. Flags are atomic; the delegate and the identifier are under
// a lock that is never held across a facade or delegate call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/adapter/DeviceControllerCRVNContract.h"
#include "drivers/corvane/sdk/DUV_VU3300_Delegate.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask {

class MORVASK_EXPORT DeviceControllerCRVN final : public DeviceControllerCRVNContract {
 public:
  using ConnectMode = SharedDriverAttr::VarneloDevConnectMode;

  // Error types of this driver, outside the shared error-type range.
  static constexpr int64_t kErrorResetting = 98;
  static constexpr int64_t kErrorReaderMessage = 99;
  // Failed search starts retried within one connectBTReader call.
  static constexpr int kMaxConnectRetries = 3;

  static DeviceControllerCRVN& sharedInstance();
  // Puts every field back to its start and takes the facade again (crvnFacade()). For tests.
  static void resetForTesting();

  ~DeviceControllerCRVN() override;
  DeviceControllerCRVN(const DeviceControllerCRVN&) = delete;
  DeviceControllerCRVN& operator=(const DeviceControllerCRVN&) = delete;

  std::shared_ptr<DeviceControlCRVNDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<DeviceControlCRVNDelegate> delegate) override;

  void connectBTReader(const std::string& useNumber) override;
  bool connectAudioReader() override;
  void disconnectAudioReader() override;
  void disconnectBTReader() override;
  ConnectMode detectConnectionType() override;
  void getDeviceData() override;

  // A jack connect is under way and the reader has not reported its link yet.
  [[nodiscard]] bool jackLinkPending();
  // The application's jack connection stands but the reader's power-up ended without a link (the reader was silent
  // then): powers it up again. True when the power-up is under way, to be waited for as the first one.
  [[nodiscard]] bool powerUpJackAgain();
  // The reader identifier given to the last connectBTReader.
  std::string sharedUUID() const;
  void setSharedUUID(std::string uuid);
  bool audioDeviceConnected() const { return audioDeviceConnected_.load(); }
  int connectRetries() const { return connectRetries_.load(); }
  DUV_VU3300_Interface& duvDeviceController() const { return *duvDeviceController_.load(); }

  void loadDynamicDeviceDriver();
  // Stores the plug status; not the facade's plug event, which this controller does not take.
  void plugStatusChange(bool deviceInserted);

  // Facade events (the only three this controller takes), handed on by the router.
  void deviceConnected();
  void deviceDisconnected();
  void deviceMessage(const std::string& message);

 private:
  DeviceControllerCRVN();
  // Installs the router as the facade's delegate (the facade may have been reset).
  void bindFacade();
  // A connect found the reader linked on Bluetooth LE: reported from the main queue while the link still stands.
  void reportStandingBLELink();
  template <typename Call>
  void report(Call call);

  std::atomic<DUV_VU3300_Interface*> duvDeviceController_;
  std::atomic<bool> audioDeviceConnected_{false};
  std::atomic<ConnectMode> connectionMode_{ConnectMode::devConnection_None};
  std::atomic<int> connectRetries_{0};
  // The application asked for the jack's reader (its connect was accepted) and has not hung it up or moved off it.
  std::atomic<bool> jackWanted_{false};
  mutable platform::Mutex mutex_;
  std::shared_ptr<DeviceControlCRVNDelegate> delegate_ GUARDED_BY(mutex_);
  std::string sharedUUID_ GUARDED_BY(mutex_);
};

}  // namespace morvask
