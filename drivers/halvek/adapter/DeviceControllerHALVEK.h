#pragma once
// The device half of the HALVEK driver contract: connects a Bluetooth reader by its advertised name or accessory
// serial number, starts and stops the audio-jack reader, reports the link in use and asks for device information,
// all through the SDK facade, and turns the facade's connection callbacks into DeviceControlHALVEKDelegate events.
//
// The facade has one delegate for the process, shared with the transaction controller: that delegate is the
// router (HVEventRouter), which hands this controller the connect's and the link's callbacks and the answers to its
// status calls, whoever called the facade last. A connect or status call never takes a card read's events.
// getDeviceData asks the reader while no card read is under way; during one (the reader takes one command at a
// time) it answers with the device information the read's own check got. Status calls asked while one is out wait
// for its answer; each hears it once. Each status call ends within kStatusCallWait: a reader that answers neither
// the question nor the read's check (silent, or its link gone) gives the call a comm error of its own, and the next
// status call asks the reader again.
// Contract calls run on the caller's thread; callbacks arrive on the main queue.
//
// Every loss of the reader's link (the SDK's disconnection, the application hanging up a Bluetooth reader or
// stopping the jack reader) ends the transaction controller's read under way. A hang-up does not cut the link at
// once: the SDK first tells the reader and reports the link gone a little later. A connect asked meanwhile would
// find the old link still there (the SDK answers "already connected") and lose it a moment after it was reported;
// so it waits until the old link is reported gone (at most kLinkGoneWait), then starts. So does a connect asked
// after the reader dropped its Bluetooth LE link (the radio has no link to the peripheral any more) but before the
// SDK reported the loss, whether or not it has heard of it (it reports a second late, and drops the report once a
// connect opens a new connection for its reports): that loss came before the connect, so it is the dropped link's
// and is not reported to an application that has asked for a new link since, unless a read was on that link (the
// read ends with it, and the application hears why).
//
// A connect's link is reported made once its reader is through the link's start-up. Should its Bluetooth LE link go
// before (the radio holds no link to the reader), or the SDK give up on a reader silent through the start-up, the
// connect fails (a Bluetooth start failure with the reason) and the application hears nothing of a link it was never
// told of; a link whose start-up was given up is hung up, so the next connect makes a link of its own.
#include "drivers/halvek/DrennikExport.h"
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/adapter/DeviceControllerHALVEKContract.h"
#include "drivers/halvek/adapter/HVDeviceControllerPort.h"
#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"
#include "platform/accessory/Accessory.h"
#include "platform/ble/Peripheral.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class DRENNIK_EXPORT DeviceControllerHALVEK final : public DeviceControllerHALVEKContract,
                                                    public HVDeviceControllerDelegate,
                                                    public std::enable_shared_from_this<DeviceControllerHALVEK> {
 public:
  // How long a scan looks for readers, in seconds.
  static constexpr int kScanTimeout = 20;
  // btScanType: a listing scan, or a scan that connects the reader named by connectToSerial.
  static constexpr int kScanTypeListing = 1;
  static constexpr int kScanTypeConnect = 2;
  // The longest a connect waits for a hung-up link to be reported gone: the SDK's own wait for the reader to take
  // its forced disconnect, its one-second-late report, and room for the radio.
  static constexpr std::chrono::seconds kLinkGoneWait{5};
  // The longest a status call waits for the reader's device information: the SDK's own answer time-out for a command
  // and a margin.
  static constexpr std::chrono::seconds kStatusCallWait{15};

  static DeviceControllerHALVEK& sharedInstance();

  // DeviceControllerHALVEKContract
  std::shared_ptr<DeviceControlHALVEKDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<DeviceControlHALVEKDelegate> delegate) override;
  void connectBTReader(const std::string& useNumber) override;
  bool connectAudioReader() override;
  void disconnectAudioReader() override;
  void disconnectBTReader() override;
  SharedDriverAttr::VarneloDevConnectMode detectConnectionType() override;
  void getDeviceData() override;
  [[nodiscard]] std::size_t statusCallsOut() const override;

  // Scans 20 s and lists what it finds (on the console); connects nothing.
  void scanForReaders();
  void stopScan();
  void loadDynamicDeviceDriver();

  // What a connect scan is looking for, and the reader it asked the facade to connect.
  std::string connectToSerial() const;
  int btScanType() const;
  std::shared_ptr<platform::ble::Peripheral> connectedPeripheral() const;
  std::shared_ptr<platform::accessory::Accessory> connectedAccessory() const;

  // HVDeviceControllerDelegate
  bool implements(HVDelegateMethod method) const override;
  using HVDeviceControllerDelegate::onBTReturnScanResults;
  void onBTReturnScanResults(const platform::Array& foundDevices) override;
  void onBTConnected(const platform::Value& device) override;
  void onBTScanTimeout() override;
  void onBTConnectTimeout() override;
  void onRequestEnableBluetoothInSettings() override;
  void onBTDisconnected() override;
  void onReturnDeviceInfo(const platform::Dictionary& deviceInfo) override;
  void onError(HVDeviceErrorType errorType, const std::string& errorMessage) override;

  // The SDK gave up on a reader silent through the start-up of the link a connect waits for (the reader never
  // answered it): the link is of no use. It is hung up (a connect asked now waits until it is gone) and the connect
  // fails with the reason. True when `errorType` is that give-up; the error itself is then news only to a read or a
  // status call that waited on the reader.
  [[nodiscard]] bool startUpGaveUp(HVDeviceErrorType errorType);

  // The reader's device information arrived: it answers the status calls waiting for it. `unclaimed`: no card read
  // asked for it either; with no status call waiting it is dropped.
  void deviceInfoArrived(const platform::Dictionary& deviceInfo, bool unclaimed);
  // A status call waits for the reader's device information.
  [[nodiscard]] bool statusCallOut() const;

  // Back to the first state, calling `facade` from now on (nullptr: the SDK facade). Tests only.
  static void resetForTesting(HVDeviceControllerPort* facade = nullptr);

  DeviceControllerHALVEK(const DeviceControllerHALVEK&) = delete;
  DeviceControllerHALVEK& operator=(const DeviceControllerHALVEK&) = delete;

 private:
  struct Token {};

 public:
  explicit DeviceControllerHALVEK(Token);

 private:
  HVDeviceControllerPort& hv() const;
  // Installs the router as the facade's delegate (it may have been reset), so that the callbacks come here.
  void becomeFacadeDelegate();
  void prepareFacade();
  void startScan(int scanType, const std::string& serial);
  // No reader is wanted any more: a scan result connects nothing.
  void forgetConnectTarget();
  // A connect scan is looking for a wired accessory that the phone has connected.
  [[nodiscard]] bool wantsConnectedAccessory() const;
  // Nothing linked, hung up or held: as in a world that has just begun.
  void forgetLink();
  // Status call `id` has waited kStatusCallWait: unless answered meanwhile, it ends with a comm error.
  void statusCallUnanswered(uint64_t id);
  // The hung-up link is gone (reported, or its wait `hangUp` ran out): a connect held for it starts now.
  void startHeldConnect(std::optional<uint64_t> hangUp);
  // A hang-up found no link: the SDK's disconnection that answers it is owed (until kLinkGoneWait has passed).
  void expectEmptyDisconnection();
  // A link asked for or hung up opens a new connection: the SDK drops the reports of the connections before it, so
  // the empty disconnections of earlier hang-ups never come (a later one, the dropped link's own, is news).
  void facadeConnectionOpened();
  void emptyDisconnectionDue(uint64_t id);
  // The disconnection heard answers a hang-up that found no link.
  [[nodiscard]] bool takeEmptyDisconnection();

  // The link calls the SDK refuses while the reader is on the other link (or a link is still going): a connect's
  // scan or link, the jack's start, a stop (a hang-up, a scan stopped), a listing scan. The SDK posts its refusal
  // before the call returns; the mark posted after the call comes after it, so a refusal belongs to the oldest call
  // not yet marked.
  enum class LinkCall { connect, audioStart, stop, scan };
  template <typename Call>
  void linkCall(LinkCall kind, Call&& call);
  void linkCallMarked(uint64_t id);
  // A link call was refused for the link in use: it ends what asked for it (a connect), or was answered already.
  void linkCallRefused(HVDeviceErrorType errorType, const std::string& errorMessage);
  // The link a connect waits for is made and its reader not through its start-up yet (nor hung up).
  [[nodiscard]] bool connectsLinkStartingUp() const REQUIRES(mutex_);
  // The connect waiting for a link whose start-up failed ends with `why`.
  void startUpFailed(const char* why);

  mutable platform::Mutex mutex_;
  std::shared_ptr<DeviceControlHALVEKDelegate> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Peripheral> connectedPeripheral_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::accessory::Accessory> connectedAccessory_ GUARDED_BY(mutex_);
  std::string connectToSerial_ GUARDED_BY(mutex_);
  int btScanType_ GUARDED_BY(mutex_) = kScanTypeListing;
  // The application hung up and has not asked for a reader since: a link the SDK completes now is not wanted.
  bool hungUp_ GUARDED_BY(mutex_) = false;
  // The application was told of a Bluetooth link that the SDK has not reported gone since.
  bool linked_ GUARDED_BY(mutex_) = false;
  // The SDK was asked to link a reader found and has not reported that link gone, nor its connect timed out.
  bool linking_ GUARDED_BY(mutex_) = false;
  // A hang-up cut that link and the SDK has not reported it gone yet; its number tells its wait from a later one's.
  bool linkGoing_ GUARDED_BY(mutex_) = false;
  uint64_t hangUp_ GUARDED_BY(mutex_) = 0;
  // The jack's link started since that hang-up: a read from then on is the jack's, not the going link's.
  bool jackSinceHangUp_ GUARDED_BY(mutex_) = false;
  // The reader a connect asked for while the hung-up link was still going.
  std::optional<std::string> heldConnect_ GUARDED_BY(mutex_);
  // That link was not hung up but dropped by the reader before the connect was asked: its loss is no news.
  bool droppedLinkLossOwed_ GUARDED_BY(mutex_) = false;
  // Hang-ups that found no link and whose empty disconnection the SDK still owes, oldest first, by number.
  std::deque<uint64_t> emptyDisconnections_ GUARDED_BY(mutex_);
  uint64_t lastEmptyDisconnection_ GUARDED_BY(mutex_) = 0;
  // Status calls that wait for the reader's device information (by number, oldest first), whether the question to
  // the reader is out, and the last device information heard.
  std::deque<uint64_t> statusCalls_ GUARDED_BY(mutex_);
  uint64_t lastStatusCall_ GUARDED_BY(mutex_) = 0;
  bool questionOut_ GUARDED_BY(mutex_) = false;
  std::optional<platform::Dictionary> lastDeviceInfo_ GUARDED_BY(mutex_);
  // Link calls made and not marked yet, oldest first, by number.
  std::deque<std::pair<uint64_t, LinkCall>> linkCallsOut_ GUARDED_BY(mutex_);
  uint64_t lastLinkCall_ GUARDED_BY(mutex_) = 0;
  HVDeviceControllerPort* facade_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace drennik
