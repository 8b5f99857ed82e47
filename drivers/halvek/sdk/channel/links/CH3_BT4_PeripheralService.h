#pragma once
// One connected HALVEK reader over Bluetooth LE: finds the reader service "FFA0" and its characteristics ("FFA2"
// send, "FFA3" send without response, "FFA1" receive), subscribes to the receive characteristic, cuts outgoing
// frames into write blocks and paces them, and hands received values and write completions to its delegate.
// Framing of what is written belongs to the channel facade; this class only cuts and writes bytes.
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Value.h"
#include "platform/ble/Peripheral.h"
#include "platform/core/Mutex.h"

namespace drennik {

inline constexpr const char* kCH3_ServiceUUID_DadiDar = "FFA0";
inline constexpr const char* kCH3_ServiceUUID_PhareSettingBroadcast = "FFE0";
inline constexpr const char* kCH3_CharacteristicUUID_SendData = "FFA2";
inline constexpr const char* kCH3_CharacteristicUUID_SendDataWithoutResponse = "FFA3";
inline constexpr const char* kCH3_CharacteristicUUID_ReceiveData = "FFA1";

class CH3_BT4_PeripheralService;

// Events of a connected reader's service (every method optional).
class DRENNIK_EXPORT PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;
  virtual void onPeripheralConnectivityChanged(const std::shared_ptr<CH3_BT4_PeripheralService>& /*service*/) {}
  virtual void onCentralManagerDidReset() {}
  virtual void onReceivedBTv4Data(const platform::Bytes& /*data*/, CH3_BT4_PeripheralService* /*service*/) {}
  virtual void onReceivedRSSI(int /*rssi*/) {}
  virtual void onBTv4Error_PeripheralService(int /*errorCode*/) {}
  virtual void onCharacteristicFound_SendData() {}
  virtual void onCharacteristicFound_SendDataWithoutResponse() {}
  virtual void onCharacteristicFound_ReceiveData() {}
  virtual void onDidWriteValue() {}
  virtual void onCharacteristicFound_SendData_RestoreState() {}
  virtual void onCharacteristicFound_ReceiveData_RestoreState() {}
};

class DRENNIK_EXPORT CH3_BT4_PeripheralService final : public platform::ble::PeripheralDelegate,
                                        public std::enable_shared_from_this<CH3_BT4_PeripheralService> {
 public:
  // Becomes the peripheral's delegate. `controller` is not retained.
  static std::shared_ptr<CH3_BT4_PeripheralService> initWithPeripheral(
      const std::shared_ptr<platform::ble::Peripheral>& peripheral, drennik::PeripheralDelegate* controller);
  ~CH3_BT4_PeripheralService() override;

  void startDiscoverServices();
  void sendBTv4Data(const platform::Bytes& data);
  // Keys: "data" (bytes), "isWithResponse" (default true), "BT4ChannelBlockSize" (default 18), "writeValueDelay"
  // (seconds, default 0), "isLogSendBlockData". Sends go out one after another, each whole, in the order asked: one
  // asked while another is under way (from another thread, or from work that runs while a send waits on its
  // thread's run loop) is written by that send's caller once it is done, and this call returns at once.
  void sendBTv4DataWithDict(const platform::Dictionary& dict);
  void writeValueWithDelay(const platform::Bytes& data);
  void setCharacteristicNotifications(bool enabled);
  void enteredBackground() { setCharacteristicNotifications(false); }
  void enteredForeground() { setCharacteristicNotifications(true); }
  void setupReadCharacteristicNotify();
  void reset();
  // Stops reporting to `delegate` (a channel controller going away); waits for a report already under way.
  void forgetDelegate(const drennik::PeripheralDelegate* delegate);

  // Longest wait for the confirmation of one acknowledged write before the send goes on without it.
  static constexpr double kWriteConfirmationTimeout = 2.0;
  // Link error codes reported when the platform refuses a request outright. They follow the link's numbered
  // errors (2 to 10), so that no handler takes a refusal for a time-out or for data from another service.
  static constexpr int kErrorWriteRefused = 11;         // a block write: the data did not go out
  static constexpr int kErrorDiscoveryRefused = 12;     // service or characteristic discovery
  static constexpr int kErrorSubscriptionRefused = 13;  // notifications of the receive characteristic
  // The text that goes with a refusal code; "" for any other code.
  static std::string refusalText(int errorCode);

  static std::string Convert128bitUUID2PunctuatedByHyphens(const std::string& uuid);
  static platform::ble::UUID makeUUID(const std::string& text);
  static void setWriteResponseMode(int32_t mode);
  static bool writeResponseMode();
  static void setWriteWithoutResponseDelayInterval(double interval);
  static double writeWithoutResponseDelayInterval();
  static bool isIosVersionLargerOrEqual(const std::string& version);

  std::shared_ptr<platform::ble::Peripheral> peripheral() const;
  int32_t didWriteValueCompletedCount() const { return didWriteValueCompletedCount_.load(); }
  int32_t objHVProjectCode() const { return objHVProjectCode_.load(); }
  void setObjHVProjectCode(int32_t code) { objHVProjectCode_.store(code); }
  std::string characteristicUUID_ReceiveData() const;
  bool hasSendCharacteristic() const;

  // platform::ble::PeripheralDelegate
  void didDiscoverServices(const std::shared_ptr<platform::ble::Peripheral>& p,
                           const platform::ble::MaybeError& error) override;
  void didDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>& p,
                                  const std::shared_ptr<platform::ble::Service>& service,
                                  const platform::ble::MaybeError& error) override;
  void didUpdateValue(const std::shared_ptr<platform::ble::Peripheral>& p,
                      const std::shared_ptr<platform::ble::Characteristic>& c,
                      const platform::ble::MaybeError& error) override;
  void didWriteValue(const std::shared_ptr<platform::ble::Peripheral>& p,
                     const std::shared_ptr<platform::ble::Characteristic>& c,
                     const platform::ble::MaybeError& error) override;
  void didReadRSSI(const std::shared_ptr<platform::ble::Peripheral>& p, int rssi,
                   const platform::ble::MaybeError& error) override;

 private:
  CH3_BT4_PeripheralService() = default;
  bool isConnected() const;
  // False when there was nothing to write to or the platform refused the write (reported at once).
  bool writeBlock(const platform::Bytes& block, const std::shared_ptr<platform::ble::Characteristic>& c,
                  platform::ble::WriteType type);
  // True when the platform took the request; a refusal is logged and reported through the delegate with
  // `errorCode` while the link is up.
  bool accepted(const platform::ble::MaybeError& refusal, const char* what, int errorCode);
  // One send, written and waited for with no lock held: the reader's confirmations and notifications reach this
  // object on the central's queue while the send waits.
  void sendNow(const platform::Dictionary& dict);
  void sendProjectCode11(const platform::Bytes& data, const std::shared_ptr<platform::ble::Characteristic>& send);
  // Runs `report` with the delegate, if there is one, under delegateLock_.
  template <class Report>
  void notifyDelegate(Report&& report) {
    std::lock_guard<platform::RecursiveMutex> g(delegateLock_);
    if (peripheralDelegate_ != nullptr) report(*peripheralDelegate_);
  }

  mutable platform::RecursiveMutex lock_;
  std::shared_ptr<platform::ble::Peripheral> servicePeripheral_;
  std::shared_ptr<platform::ble::Service> objCBService_DadiDar_;
  std::shared_ptr<platform::ble::Characteristic> objCBCharacteristic_SendData_;
  std::shared_ptr<platform::ble::Characteristic> objCBCharacteristic_ReceiveData_;
  std::shared_ptr<platform::ble::Characteristic> objCBCharacteristic_SendDataWithoutResponse_;
  platform::ble::UUID objCBUUID_SendData_;
  platform::ble::UUID objCBUUID_SendDataWithoutResponse_;
  platform::ble::UUID objCBUUID_ReceiveData_;
  // Held while a report runs, so that forgetDelegate() never returns with a report still inside the delegate.
  platform::RecursiveMutex delegateLock_;
  drennik::PeripheralDelegate* peripheralDelegate_ = nullptr;  // guarded by delegateLock_
  std::atomic<int32_t> objHVProjectCode_{7};
  std::atomic<int32_t> didWriteValueCompletedCount_{-1};
  std::string characteristicUUID_ReceiveData_ = kCH3_CharacteristicUUID_ReceiveData;
  // The send under way belongs to the caller that set isSending_; the sends asked meanwhile wait here (lock_).
  bool isSending_ = false;
  std::deque<platform::Dictionary> pendingSends_;
};

}  // namespace drennik
