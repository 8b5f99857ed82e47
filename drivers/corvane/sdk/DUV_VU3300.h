#pragma once
// The Corvane SDK's public object for readers of the VU3300 family. It keeps no reader state: every operation goes
// to the device core singleton (DUV_Device), whose result comes back unchanged, and every event of the core is
// passed on to the delegate and, where one is set, to the bypass delegate (see kFanOut in DUV_VU3300.cpp).
//
// Threads: operations run on the caller's thread and block it while the core waits for the reader. Events arrive
// on the thread the core raises them on and reach the delegates synchronously there. The facade takes no lock
// across a delegate call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/APDUResponse.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/DUV_VU3300_Delegate.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_Device_Delegate.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask {

class MORVASK_EXPORT DUV_VU3300 final : public DUV_VU3300_Interface,
                                        public DUV_Device_Delegate,
                                        public std::enable_shared_from_this<DUV_VU3300> {
 public:
  using Bytes = platform::Bytes;
  using Dictionary = platform::Dictionary;

  // The one facade. Every call sets the core's device type to 8, makes the facade the core's delegate when the core
  // has none, and replays a connection that no delegate took.
  static DUV_VU3300& sharedController();
  static std::string SDK_version();
  static void disableAudioDetection();
  // Forgets the delegates and the pending connection. For tests.
  static void resetForTesting();

  ~DUV_VU3300() override;
  DUV_VU3300(const DUV_VU3300&) = delete;
  DUV_VU3300& operator=(const DUV_VU3300&) = delete;

  // ---- delegates ----
  // Stores the delegate, replays a pending connection to it, and makes the facade the core's delegate.
  void setDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate) override;
  std::shared_ptr<DUV_VU3300_Delegate> delegate() const override;
  std::shared_ptr<DUV_VU3300_Delegate> bypassDelegate() const;
  void setBypassDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate);
  // The argument becomes the bypass delegate; the core's bypass traffic comes to the facade, which fans it out.
  void assignBypassDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate);
  void processBypassResponse(const Bytes& data);
  // Closes the core's connection and tears its observers and event thread down.
  void close();
  // Connected as device type 8, else as type 9.
  bool isConnected();
  bool device_isConnected(int32_t type) override;
  // Whether a connection is waiting to be offered to a delegate.
  bool hasPendingConnection() const { return notifyConnect_.load(); }

  // ---- device ----
  [[nodiscard]] uint32_t device_setPassThrough(bool on);
  std::string device_getResponseCodeString(int32_t code) override;
  bool device_isAudioReaderConnected() override;
  // Sets device type 8 first.
  [[nodiscard]] uint32_t device_connectToAudioReader() override;
  [[nodiscard]] uint32_t device_cancelConnectToAudioReader() override;
  [[nodiscard]] uint32_t device_setAudioVolume(float volume);
  [[nodiscard]] uint32_t device_getFirmwareVersion(std::string* firmware);
  // A search for a type-8 reader.
  bool device_enableBLEDeviceSearch(std::optional<platform::ble::UUID> identifier) override;
  bool device_disableBLEDeviceSearch() override;
  std::string device_getBLEFriendlyName();
  void device_setBLEFriendlyName(const std::string& name);
  std::optional<platform::ble::UUID> device_connectedBLEDevice() override;
  void device_disconnectBLE() override;
  void device_connectToUSB();
  uint32_t device_cancelTransaction() override;
  [[nodiscard]] uint32_t device_sendIDGCommand(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data,
                                               Bytes* response);
  [[nodiscard]] uint32_t device_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                                 const std::optional<Bytes>& tags, bool forceOnline,
                                                 bool fallback) override;
  [[nodiscard]] uint32_t device_getAutoPollTransactionResults(std::shared_ptr<DUVEMVData>* result);
  [[nodiscard]] uint32_t device_setBurstMode(int32_t mode);
  [[nodiscard]] uint32_t device_setPollMode(int32_t mode);
  // Remote key injection with the reader vendor's key service.
  [[nodiscard]] uint32_t device_startRKI();
  [[nodiscard]] uint32_t config_getSerialNumber(std::string* serialNumber);
  [[nodiscard]] uint32_t icc_getICCReaderStatus(ICCReaderStatus** status);
  // Powers the contact card with the default options; *atr receives the answer to reset.
  [[nodiscard]] uint32_t icc_powerOnICC(Bytes* atr);
  [[nodiscard]] uint32_t icc_powerOffICC(std::string* error);
  // One command APDU in clear (ISO 7816-4), no KSN.
  [[nodiscard]] uint32_t icc_exchangeAPDU(const Bytes& capdu, APDUResponse* response);

  // ---- magnetic stripe ----
  // Mode 0.
  [[nodiscard]] uint32_t msr_startMSRSwipe();
  [[nodiscard]] uint32_t msr_cancelMSRSwipe();

  // ---- contact EMV ----
  [[nodiscard]] uint32_t emv_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                              const std::optional<Bytes>& tags, bool forceOnline, bool fallback);
  [[nodiscard]] uint32_t emv_authenticateTransaction(const std::optional<Bytes>& tags);
  [[nodiscard]] uint32_t emv_completeOnlineEMVTransaction(bool isSuccess,
                                                          const std::optional<Bytes>& hostResponseTags) override;
  uint32_t emv_cancelTransaction();
  [[nodiscard]] uint32_t emv_retrieveTransactionResult(const std::optional<Bytes>& tags, Dictionary* retrievedTags);
  [[nodiscard]] uint32_t emv_callbackResponseLCD(int32_t mode, uint8_t selection);
  [[nodiscard]] uint32_t emv_callbackResponsePIN(int32_t mode, const std::optional<Bytes>& KSN,
                                                 const std::optional<Bytes>& PIN);
  void emv_disableAutoAuthenticateTransaction(bool disable) override;
  [[nodiscard]] uint32_t emv_getEMVL2Version(std::string* version);
  [[nodiscard]] uint32_t emv_retrieveAIDList(std::vector<std::string>* response);
  [[nodiscard]] uint32_t emv_retrieveApplicationData(const std::string& AID, Dictionary* response);
  [[nodiscard]] uint32_t emv_setApplicationData(const std::string& AID, const Dictionary& configData);
  [[nodiscard]] uint32_t emv_removeApplicationData(const std::optional<std::string>& AID);
  [[nodiscard]] uint32_t emv_retrieveTerminalData(Dictionary* response) override;
  [[nodiscard]] uint32_t emv_setTerminalData(const Dictionary& tags);
  [[nodiscard]] uint32_t emv_removeTerminalData();
  [[nodiscard]] uint32_t emv_setTerminalMajorConfiguration(int32_t configuration);
  [[nodiscard]] uint32_t emv_getTerminalMajorConfiguration(uint32_t* configuration);
  [[nodiscard]] uint32_t emv_retrieveCAPKList(std::vector<std::string>* response);
  [[nodiscard]] uint32_t emv_retrieveCAPK(const std::string& RID, const std::string& index, CAPKRecord** response);
  [[nodiscard]] uint32_t emv_retrieveCAPKFile(const std::string& RID, const std::string& index, Bytes* response);
  // The core gets a copy of the record.
  [[nodiscard]] uint32_t emv_setCAPK(CAPKRecord key);
  [[nodiscard]] uint32_t emv_setCAPKFile(const Bytes& file);
  [[nodiscard]] uint32_t emv_removeCAPK(const std::string& RID, const std::string& index);
  [[nodiscard]] uint32_t emv_retrieveCRLList(std::vector<Bytes>* response);
  [[nodiscard]] uint32_t emv_setCRLEntries(const Bytes& entries);
  [[nodiscard]] uint32_t emv_removeCRLList();

  // ---- contactless ----
  // The same as msr_startMSRSwipe and msr_cancelMSRSwipe.
  [[nodiscard]] uint32_t ctls_startTransaction();
  [[nodiscard]] uint32_t ctls_startTransaction(double amount, int32_t type, int32_t timeout,
                                               std::optional<Dictionary> tags);
  [[nodiscard]] uint32_t ctls_cancelTransaction();
  [[nodiscard]] uint32_t ctls_getConfigurationGroup(int32_t group, Dictionary* response);
  [[nodiscard]] uint32_t ctls_setConfigurationGroup(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_removeConfigurationGroup(int32_t group);
  [[nodiscard]] uint32_t ctls_retrieveAIDList(std::vector<Bytes>* response);
  [[nodiscard]] uint32_t ctls_retrieveApplicationData(const std::optional<std::string>& AID, Dictionary* response);
  [[nodiscard]] uint32_t ctls_setApplicationData(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_removeApplicationData(const std::optional<std::string>& AID);
  [[nodiscard]] uint32_t ctls_retrieveTerminalData(Bytes* response);
  [[nodiscard]] uint32_t ctls_setTerminalData(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_retrieveCAPKList(std::vector<Bytes>* response);
  [[nodiscard]] uint32_t ctls_retrieveCAPK(const std::optional<Bytes>& key, Bytes* response);
  [[nodiscard]] uint32_t ctls_setCAPK(const std::optional<Bytes>& key);
  [[nodiscard]] uint32_t ctls_removeCAPK(const std::optional<Bytes>& key);
  [[nodiscard]] uint32_t ctls_removeAllCAPK();

  // ---- events of the core ----
  void deviceConnected() override;
  void deviceDisconnected() override;
  void plugStatusChange(bool plugged) override;
  void dataInOutMonitor(const Bytes& data, bool incoming) override;
  void swipeMSRData(const std::shared_ptr<DUVMSRData>& data) override;
  void deviceMessage(const std::string& message) override;
  bool implementsBypassData() const override;
  void bypassData(const Bytes& frame) override;
  void lcdDisplay(int32_t mode, const std::vector<std::string>& lines) override;
  void pinRequest(int32_t mode, const std::optional<Bytes>& key, const std::optional<Bytes>& PAN, int32_t startTO,
                  int32_t intervalTO, const std::string& language) override;
  void emvTransactionData(const std::shared_ptr<DUVEMVData>& data, int32_t errorCode) override;

  // Which receivers an event goes to.
  enum class Event {
    deviceConnected,
    deviceDisconnected,
    plugStatusChange,
    dataInOutMonitor,
    swipeMSRData,
    deviceMessage,
    bypassData,
    lcdDisplay,
    pinRequest,
    emvTransactionData,
  };
  struct Route {
    Event event;
    bool toDelegate;
    bool toBypassDelegate;
  };
  static const Route& routeOf(Event event);

 private:
  DUV_VU3300() = default;
  static std::shared_ptr<DUV_VU3300>& instance();
  // The core as the facade's events' source: the facade becomes its delegate when it has none (or always).
  void bindCore(bool always);
  // A connection that waited for a delegate goes to the current one now.
  void replayPendingConnection();
  // Offers the event to the receivers its route names, delegate first.
  template <typename Call>
  void fanOut(Event event, Call call);

  mutable platform::Mutex mutex_;
  std::shared_ptr<DUV_VU3300_Delegate> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<DUV_VU3300_Delegate> bypassDelegate_ GUARDED_BY(mutex_);
  std::atomic<bool> notifyConnect_{false};
};

}  // namespace morvask
