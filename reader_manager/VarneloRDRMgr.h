#pragma once
// The application's entry for finding and connecting a card reader: Bluetooth LE discovery of the two vendors'
// readers, connection through the bound vendor driver (over Bluetooth or the headphone jack), audio-route watching
// and the reader-availability flags in user defaults.
//
// A status call (getDeviceData, detectConnectionType, the is...Connected calls) or a connect, asked at any step of a
// card read, never touches the read, and a card read asked while a Bluetooth connect is open never touches the
// connect: each driver hands every reader event to the call it belongs to.
//
// Threads: the application calls from the main thread; the central's events arrive on the main queue. Driver
// events that arrive on another thread are moved to the main queue before they touch any state here. No lock is
// held while a driver or the delegate is called.
#include "reader_manager/VarneloExport.h"
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/adapter/DeviceControlCRVNDelegate.h"
#include "drivers/halvek/adapter/DeviceControlHALVEKDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ble/CentralManager.h"
#include "platform/core/Mutex.h"
#include "reader_manager/PDeviceLoader.h"
#include "reader_manager/VarneloRDRMgrDelegate.h"
#include "reader_manager/VarneloSharedAttr.h"

class VARNELO_EXPORT VarneloRDRMgr final : public platform::ble::CentralManagerDelegate,
                            public drennik::DeviceControlHALVEKDelegate,
                            public morvask::DeviceControlCRVNDelegate,
                            public std::enable_shared_from_this<VarneloRDRMgr> {
 public:
  // How long a Bluetooth connect may look for its reader before it ends in a time-out. Longer than a HALVEK
  // connect's own scan and link time-outs together (20 s + 12 s), so those still end theirs first; a Corvane
  // search has none of its own.
  static constexpr std::chrono::seconds kConnectDeadline{40};
  // The longest a HALVEK jack connect asked right after a Bluetooth hang-up waits for the hung-up link to be
  // reported gone: longer than the driver's own wait for it (5 s).
  static constexpr std::chrono::seconds kHangUpThrough{6};

  static VarneloRDRMgr& sharedInstance();

  std::shared_ptr<VarneloRDRMgrDelegate> delegate() const;
  void setDelegate(std::shared_ptr<VarneloRDRMgrDelegate> delegate);

  // Binds the driver of the manufacturer (HALVEK when none), creates the Bluetooth central, watches the audio
  // route and clears both availability flags. May be called again to switch vendor: the other vendor's driver is
  // not heard from then on.
  void startVarneloRDRMgr(std::optional<VarneloSharedAttr::VarneloSupportedReaders> forDevice);

  // Discovery. Both scans empty the discovery list, start the central's scan and pause the caller 3 s.
  void scanForReaders();
  // nullopt: every advertising peripheral.
  void varneloReaderScan(const std::optional<std::vector<platform::ble::UUID>>& withCBUUIDs);
  // Leaves the scan running (it ends when a new start replaces the central).
  void stopScan();
  // Hands a reader list to the delegate unchanged.
  void didReturnDeviceList(const std::vector<std::string>& deviceList,
                           const std::map<std::string, std::string>& peripheralList,
                           const std::map<std::string, std::string>& manfgList);

  // Connection through the bound driver; the outcome comes later, exactly once, as didSuccessfulBTConnect,
  // didReceiveBTScanTimeOut (nothing linked within kConnectDeadline) or didReceiveCardReaderConnectionFailed
  // (Bluetooth off or switched off, the link lost before it was ready or its reader silent through the link's
  // start-up, the driver's refusal, or a hang-up). A new connect replaces one under way, which then ends silently (a
  // link reported before stays the application's: its loss is still told as didReceiveBTDisconnect, the connect
  // going on). A HALVEK connect asked for the reader whose link is still in its start-up takes that link over: it is
  // answered once the reader is through its start-up (or with the start-up's failure), never with a link that
  // refuses the next read. A link that comes after its connect ended is hung up and never reported. Both calls hand
  // the text to the driver as it is, so what it must hold depends on the maker started:
  //   HALVEK: the name the reader advertises on Bluetooth LE, or a Bluetooth classic reader's serial number,
  //     compared whole ("HALVEK READER"); connectBTReaderUseSerialNumber reads best.
  //   Corvane: the identifier of the reader's Bluetooth LE peripheral (the UUID text of the reader list); a text
  //     that is no UUID connects the first Corvane reader in range. connectBTReaderUseDeviceID reads best.
  // A HALVEK or Corvane reader on the headphone jack is connected with connectAudioReader instead.
  void connectBTReaderUseSerialNumber(const std::string& useSerialNumber);
  void connectBTReaderUseDeviceID(const std::string& useDeviceID);
  // The jack's connect is answered at once, each call with its own notice: didReceiveAudioConnectedNotice when the
  // driver took it (a reader on the jack already stays linked, and the call is answered as the first was), else
  // didReceiveCardReaderConnectionFailed("Error Connecting to Audio Reader"). It never replaces or ends a
  // Bluetooth connect under way. A Corvane reader also reports its jack link as didSuccessfulBTConnect, once per
  // link (and once more after startVarneloRDRMgr, for an application that started the manager again and waits).
  // A Corvane jack reader that stays silent while it powers up reports no link and nothing else: a read asked
  // meanwhile ends "DEVICE-ERROR" when the power-up gives up, and the next read (or connectAudioReader again)
  // powers the reader up once more; the link is then reported as didSuccessfulBTConnect.
  // A reader of one maker has one link at a time: a Corvane reader on Bluetooth LE is hung up first (the
  // application hears didReceiveBTDisconnect, a read on it ends "DEVICE-ERROR"), and a Corvane Bluetooth LE connect
  // takes the reader off the jack the same way (didReceiveAudioDisconnectedNotice first).
  // HALVEK: asked while a Bluetooth link the application hung up is still going (the SDK refuses the jack until it
  // is down), the connect goes out once that link is reported gone (or kHangUpThrough has passed), after the
  // application heard of it. Should the application hang up the jack, ask for a Bluetooth link or start the
  // manager again first, the held connect never goes out: it is answered then with
  // didReceiveCardReaderConnectionFailed("Error Connecting to Audio Reader").
  // Corvane: the connect waits its turn behind what the reader is doing (a read, a hang-up). Should the application
  // hang up the jack, ask for a Bluetooth link or start the manager again meanwhile, it never goes out (it would take
  // the reader back from the link asked for since): it is answered at its turn with the same refusal.
  void connectAudioReader();
  void disconnectAudioReader();
  // Connection_None when no driver is bound or the driver answers a mode outside the vocabulary.
  VarneloSharedAttr::VarneloConnectMode detectConnectionType();
  // Starts (true) or stops (false) watching the audio route; watching is never registered twice.
  void detectAudioReaderChange(bool detectOn);
  void handleAudioRouteChange(const platform::Notification& notice);
  // A headphone-port output is in the current audio route.
  bool isAudioReaderAttached() const;
  bool isAudioReaderConnected();
  bool isReaderConnected() const;
  bool isBTReaderConnected() const;
  void disconnectReader();
  void disconnectBTReader();
  // Each call ends once: the reader's device information arrives as didReceiveDeviceInfo (none when a Corvane
  // reader returned nothing), or, when a HALVEK reader does not answer within 15 s, didReceiveCardReaderError
  // with the comm error (8); a read under way goes on either way. During a HALVEK card read the reader is not asked
  // again: the answer is the device information the read started with. A call is answered also when the manager is
  // started for the other maker before the reader answers it (a Corvane reader asked behind a read still under way).
  void getDeviceData();

  // Device events (both drivers' device interfaces).
  void didBTConnect() override;
  void didBTDisconnect() override;
  void didBTTimeout() override;
  void didReturnDeviceData(const std::optional<platform::Dictionary>& deviceInfo) override;
  void didReturnDevError(int64_t errorType, const std::string& errorMessage) override;

  // Central events.
  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscover(platform::ble::CentralManager& central, const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                   const platform::ble::AdvertisementData& advertisementData, int rssi) override;

  // The store of the availability flags.
  platform::UserDefaults& userDefaults() const { return userDefaults_; }

  // Back to the state of a new object (no delegate, no central, no driver, no observer). For tests.
  void resetForTesting();

 private:
  VarneloRDRMgr();

  struct BoundDevice {
    drennik::DeviceControllerHALVEKContract* halvek = nullptr;
    morvask::DeviceControllerCRVNContract* corvane = nullptr;
  };
  // The bound device controller, HALVEK first, with this manager installed as its delegate.
  BoundDevice bindDevice();
  void startScan(const std::optional<std::vector<platform::ble::UUID>>& services);
  void bldReaderList();
  void connectBTReader(const std::string& number);
  // The jack connect on `device`, a Corvane reader's Bluetooth LE link hung up before it.
  void connectJack(const BoundDevice& device);
  void onMain(std::function<void()> work);
  // The manager no longer hears this HALVEK driver; the status calls it still owes an answer are answered all the
  // same (VarneloRDRMgrStatusCalls.cpp).
  void letHALVEKGo(drennik::DeviceControllerHALVEKContract& driver);
  // A getDeviceData in the Corvane driver's turn: its answer reaches the application even when the manager was
  // started for the other maker before the turn came.
  void askCorvaneDeviceData(morvask::DeviceControllerCRVNContract& corvane);

  // Bluetooth connect attempts (VarneloRDRMgrConnect.cpp). All run on the main thread; the record is under mutex_
  // and no notice or driver call is made while it is held.
  // refused: the driver turned the connect down because the reader is on another link, which stays as it is.
  enum class ConnectOutcome { connected, timedOut, failed, refused, replaced };
  enum class LinkEvent { linked, timedOut, lost };
  struct ConnectAttempt {
    uint64_t id = 0;            // the attempt under way or the last one; 0 before the first
    bool open = false;          // its outcome is still to come
    bool gaveUp = false;        // the last attempt ended without a link, or the application hung up
    bool linkReported = false;  // the application was told of the link standing now
    bool wired = false;         // the attempt is for a wired accessory, which needs no radio
  };
  // A new attempt (replacing the one under way) with its deadline; returns its number.
  uint64_t openConnectAttempt(bool wired);
  // Right after the driver took the connect: a radio known to be off ends it at once.
  void connectRequested(uint64_t attempt);
  // The application hangs up: the attempt under way ends, and no link is wanted any more.
  void hangUpConnect();
  // True when the connect attempts took the driver's event, which then goes no further.
  [[nodiscard]] bool connectTakes(LinkEvent event);
  [[nodiscard]] bool connectTakesDevError(int64_t errorType, const std::string& errorMessage, bool halvekBound);
  void connectRadioChanged(platform::ble::ManagerState state);
  // Ends `attempt` with `outcome` and tells the application, once; false when it had already ended.
  [[nodiscard]] bool endConnect(uint64_t attempt, ConnectOutcome outcome, const std::string& why = {});
  // The driver stops looking for the reader, and drops a link made after its connect ended; nothing is reported.
  void stopDriverConnect();
  // The hung-up Bluetooth link is gone (reported, or its wait `hangUp` ran out): a jack connect held for it goes.
  void hangUpThrough(std::optional<uint64_t> hangUp);
  // The application hung up the jack, asked for another link or started the manager again: the jack connects held
  // for a hang-up are answered as not connected and never go out.
  void giveUpHeldJackConnects();

  platform::UserDefaults& userDefaults_;
  const PDeviceLoader pDeviceLoader;

  mutable platform::Mutex mutex_;
  std::shared_ptr<VarneloRDRMgrDelegate> delegate_;
  std::shared_ptr<platform::ble::CentralManager> centralManager;
  std::optional<std::vector<std::shared_ptr<platform::ble::Peripheral>>> foundPeripherals;
  std::map<std::string, std::string> periphAds;
  std::optional<std::vector<platform::ble::UUID>> varneloSupportedBTReaders;
  // A scan asked for before the central said it is powered on (its filter); it starts when the central does.
  std::optional<std::optional<std::vector<platform::ble::UUID>>> scanWaitingForPowerOn;
  drennik::TransactionControllerHALVEKContract* transactionControllerHALVEK = nullptr;
  drennik::DeviceControllerHALVEKContract* deviceControllerHALVEK = nullptr;
  morvask::TransactionControllerCRVNContract* transactionControllerCRVN = nullptr;
  morvask::DeviceControllerCRVNContract* deviceControllerCRVN = nullptr;
  // The audio-route observer; present while the route is watched.
  platform::NotificationCenter::Token routeObserver = 0;
  ConnectAttempt connectAttempt_;
  // The manager was started since the application last heard of a link: a link standing from before is news again.
  bool startedSinceLinkReport_ = true;
  // A HALVEK Bluetooth link the application hung up and the driver has not reported gone yet (its hang-up's number;
  // 0: none), and the jack connects asked meanwhile.
  uint64_t hangUpGoing_ = 0;
  uint64_t lastHangUp_ = 0;
  uint64_t hangUpWorld_ = 0;  // the world the hang-up began in
  int jackConnectsHeld_ = 0;
  uint64_t corvaneConnectsAsked_ = 0;  // main thread: the Corvane Bluetooth connects asked, the last one wins
  // Main thread: how often the jack connects waiting were given up; a Corvane jack connect waiting its turn since an
  // earlier count never goes out.
  uint64_t jackConnectGiveUps_ = 0;
};
