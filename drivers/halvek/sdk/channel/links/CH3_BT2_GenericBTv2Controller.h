#pragma once
// The Bluetooth classic channel as the channel facade sees it. Readers paired by the system appear as
// accessories: a scan polls the manager's connected list once a second and filters it by name and protocol
// string; a connection is an accessory session on a listed accessory. Accessories that speak the HALVEK command
// protocol directly are recognised by a protocol marker; the others carry an 8-byte transport header and a
// trailing byte, stripped here.
//
// Errors: 0 the session was not created, 1 the accessory is no longer connected, 2 a stream write failed.
//
// Threads: polling, the scan time-out and the delayed connected report run on the run loop of the thread that
// called scan or connect; accessory notifications arrive on the main queue; received data on the thread carrying
// the session's streams.
#include "drivers/halvek/DrennikExport.h"
#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT2_EADSessionController.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

// Protocol-string fragments (compared lower-cased) of accessories that speak the HALVEK command protocol directly:
// the reader vendor's accessory protocol prefix, a plain serial-port profile, and two Bluetooth modules' data paths.
inline constexpr std::array<const char*, 4> kCH3_BT2_HalvekProtocolMarkers = {
    "com.halvek.", "bluetooth spp", "com.btm-serial.datapath", "com.spplink.stream"};

class DRENNIK_EXPORT CH3_BT2_GenericBTv2ControllerDelegate {
 public:
  using AccessoryPtr = std::shared_ptr<platform::accessory::Accessory>;
  virtual ~CH3_BT2_GenericBTv2ControllerDelegate() = default;
  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2DeviceListRefresh(const AccessoryPtr& /*connected*/, const std::vector<AccessoryPtr>& /*found*/) {}
  virtual void onBTv2DeviceConnectedAndOpenedSession() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2RawDataSent(const platform::Bytes& /*data*/) {}
  virtual void onBTv2RawDataReceived(const platform::Bytes& /*data*/) {}
  virtual void onBTv2DataReceived(const platform::Bytes& /*data*/) {}
  virtual void onBTv2Error(int32_t /*errorCode*/) {}
};

class DRENNIK_EXPORT CH3_BT2_GenericBTv2Controller final : public CH3_BT2_EADSessionControllerDelegate {
 public:
  using AccessoryPtr = std::shared_ptr<platform::accessory::Accessory>;

  static CH3_BT2_GenericBTv2Controller& sharedInstance();
  // Lets the singleton go (closing its session); the next sharedInstance() makes a new one. The one let go of is
  // freed at the next release: this may run inside one of its own calls (a notice it handles restarting the
  // channel).
  static void releaseSharedController();
  static bool hasSharedInstance();
  ~CH3_BT2_GenericBTv2Controller() override;

  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                      int32_t pollingTimeout);
  void stopScanBTv2() { stopPollingScan_BTv2(); }
  // `target` holds an AccessoryPtr; anything else is only logged.
  void connectBTv2Device(const std::any& target);
  void closeBTv2SessionAndReset();
  void sendBTv2Data(const platform::Bytes& data, int32_t maxSendDataBlockSize);
  AccessoryPtr getConnectedEAAccessory() const;
  bool isConnectedBTv2DeviceWithProtocolOfHALVEK() const;
  bool isAccessoryNameValid(const std::string& name) const;
  static bool hasHalvekProtocolMarker(const AccessoryPtr& accessory);

  bool isConnectedBTv2Device() const;
  CH3_BT2_GenericBTv2ControllerDelegate* delegate() const;
  void setDelegate(CH3_BT2_GenericBTv2ControllerDelegate* delegate);
  int32_t objHVProjectCode() const;
  void setObjHVProjectCode(int32_t code);
  std::vector<AccessoryPtr> foundBTv2Accessories() const;
  int32_t pollingScanTimeout() const;

  // Scan steps (normally run from the run loop). A poll belongs to scan round `round` (a newer scan or a stop ends
  // it).
  void pollingScan_BTv2(uint64_t round);
  void handlePollingScanTimeout_BTv2();
  void stopPollingScan_BTv2();
  void performSelector_onBTv2DeviceConnectedAndOpenedSession();
  void CH3_BT2_accessoryDidConnect(const platform::Notification& notification);
  void CH3_BT2_accessoryDidDisconnect(const platform::Notification& notification);

  // CH3_BT2_EADSessionControllerDelegate
  void onBTv2Error(int32_t errorCode) override;
  void onBTv2RawDataReceived(const platform::Bytes& data) override;
  void onBTv2RawDataSent(const platform::Bytes& data) override;

 private:
  CH3_BT2_GenericBTv2Controller();
  // Detaches from everything it serves, once: at release, so that nothing reaches it afterwards.
  void retire();
  bool retired_ = false;
  void addObserver_BTv2();
  void removeObserver_BTv2();
  void openBTv2Session(const AccessoryPtr& accessory, const std::string& protocolString);
  void cancelConnectedReport();
  void schedulePollingScan(uint64_t round);

  mutable platform::RecursiveMutex lock_;
  CH3_BT2_GenericBTv2ControllerDelegate* delegate_ = nullptr;
  bool isConnectedBTv2Device_ = false;
  int32_t objHVProjectCode_ = 5;
  AccessoryPtr accessory_;
  std::vector<std::string> targetDeviceNameArray_;
  std::vector<std::string> targetProtocolStringArray_;
  int32_t pollingScanTimeout_ = 1;
  AccessoryPtr connectedBTv2Accessory_;
  std::vector<AccessoryPtr> foundBTv2Accessories_;
  // The scan poll (with its time-out) and the connected report under way: delayed work runs only while its
  // number is the latest. Stopping moves the number on instead of cancelling on the loop the work went to, which
  // may have ended (and been freed) since; the numbers outlive this controller, which work queued for it reads.
  struct Rounds {
    std::atomic<uint64_t> scan{0};
    std::atomic<uint64_t> connect{0};
  };
  const std::shared_ptr<Rounds> rounds_ = std::make_shared<Rounds>();
  platform::ObserverToken connectObserver_;
  platform::ObserverToken disconnectObserver_;
  bool observing_ = false;
};

}  // namespace drennik
