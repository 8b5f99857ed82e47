/*
 * Passes reader operations down to the one device core and spreads the core's events to up to two
 * listeners. Going down, a method is mostly a single call, sometimes with a fixed argument such as
 * the device type or stripe mode. Going up, an event method gives fanOut a lambda, and fanOut
 * looks up the route and calls the chosen delegates outside the lock. Use starts at
 * sharedController, which creates the object, ties it to the core and replays a connection nobody
 * has taken. The state shared between threads is the two delegates, under mutex_, and the atomic
 * notifyConnect_.
 */
#include "drivers/corvane/sdk/DUV_VU3300.h"

#include <array>
#include <atomic>

#include "platform/core/World.h"

namespace morvask {

namespace {

// The facade speaks for the VU3300 family: its own device type, and the Bluetooth LE type it searches for.
constexpr int32_t kDeviceTypeVU3300 = 8;
// Counts only in isConnected; searches and setDeviceType use type 8.
constexpr int32_t kDeviceTypeVU3300Alt = 9;
// Used by both msr_startMSRSwipe and the ctls_startTransaction without arguments, so a change here
// affects both.
constexpr int32_t kStripeModeDefault = 0;

using Event = DUV_VU3300::Event;

// Who hears which event of the core. PIN requests stay with the application's delegate; bypass frames go only to
// the bypass delegate, which carries them to the reader; a connection is kept for a later delegate when nobody
// takes it (deviceConnected below).
constexpr std::array<DUV_VU3300::Route, 10> kFanOut{{
    {Event::deviceConnected, true, false},
    {Event::deviceDisconnected, true, true},
    {Event::plugStatusChange, true, true},
    {Event::dataInOutMonitor, true, true},
    {Event::swipeMSRData, true, true},
    {Event::deviceMessage, true, true},
    {Event::bypassData, false, true},
    {Event::lcdDisplay, true, true},
    {Event::pinRequest, true, false},
    {Event::emvTransactionData, true, true},
}};

DUV_Device& core() { return DUV_Device::sharedController(); }

}  // namespace

// A new Event needs its own row in kFanOut and a larger array size. Without the row it would fall
// through to the first one and be routed like deviceConnected, to the delegate only.
const DUV_VU3300::Route& DUV_VU3300::routeOf(Event event) {
  for (const auto& route : kFanOut) {
    if (route.event == event) return route;
  }
  return kFanOut.front();  // unreachable: every event has a row
}

// Holds null until sharedController fills it, which lets resetForTesting look for the facade
// without creating it.
std::shared_ptr<DUV_VU3300>& DUV_VU3300::instance() {
  static std::shared_ptr<DUV_VU3300> facade;
  return facade;
}

DUV_VU3300& DUV_VU3300::sharedController() {
  // The initializer of a function-local static runs once, even when several threads make the first
  // call together; the others wait for it.
  static const bool created = [] {
    // The constructor is private, so make_shared can't reach it. The object must be owned by a
    // shared_ptr from the start because bindCore calls shared_from_this.
    instance() = std::shared_ptr<DUV_VU3300>(new DUV_VU3300());
    DUV_Device::setDeviceType(kDeviceTypeVU3300);
    return true;
  }();
  (void)created;
  DUV_VU3300& facade = *instance();
  // A connection heard in a world that has ended is not replayed in the next one.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  // Placed before replayPendingConnection, so a flag left over from an ended world is cleared
  // before it can be replayed.
  platform::followWorld(world, [&facade] { facade.notifyConnect_ = false; });
  (void)core();
  // With false, a delegate that someone else has set on the core stays in place.
  facade.bindCore(false);
  // If there is still no taker, deviceConnected sets the flag again, so repeated calls don't lose
  // the connection.
  facade.replayPendingConnection();
  // Every call, not only the first: another path (the audio reader, a test) may have changed the type.
  DUV_Device::setDeviceType(kDeviceTypeVU3300);
  // Does nothing while the core has a delegate. It covers a core left without one by the replay or
  // the type change above.
  facade.bindCore(false);
  return facade;
}

DUV_VU3300::~DUV_VU3300() = default;

std::string DUV_VU3300::SDK_version() { return DUV_Device::SDK_version(); }

void DUV_VU3300::disableAudioDetection() { DUV_Device::disableAudioDetection(); }

// The facade object itself survives, so references from sharedController stay valid. The core, its
// device type and its delegate are not touched.
void DUV_VU3300::resetForTesting() {
  auto& facade = instance();
  if (!facade) return;
  {
    platform::MutexLock lock(facade->mutex_);
    facade->delegate_.reset();
    facade->bypassDelegate_.reset();
  }
  facade->notifyConnect_ = false;
}

// ---- delegates ----

void DUV_VU3300::bindCore(bool always) {
  DUV_Device& device = core();
  // The core is given the facade, not the application's delegate. Events therefore pass through
  // fanOut, and a later setDelegate takes effect without telling the core.
  if (always || !device.delegate()) device.setDelegate(shared_from_this());
}

void DUV_VU3300::replayPendingConnection() {
  // The exchange reads and clears the flag in one step, so two threads can't both replay the same
  // connection.
  if (notifyConnect_.exchange(false)) deviceConnected();
}

// A null delegate is accepted; a pending connection then simply stays pending. The final
// bindCore(true) replaces whatever delegate the core had.
void DUV_VU3300::setDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate) {
  {
    // The inner block releases the lock before the replay, since deviceConnected goes through
    // fanOut, which locks the same mutex.
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
  }
  replayPendingConnection();
  bindCore(true);
}

// Returns an owning copy, so the delegate stays alive for the caller even if another thread
// replaces it right after the lock is released.
std::shared_ptr<DUV_VU3300_Delegate> DUV_VU3300::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_;
}

std::shared_ptr<DUV_VU3300_Delegate> DUV_VU3300::bypassDelegate() const {
  platform::MutexLock lock(mutex_);
  return bypassDelegate_;
}

// Only stores the pointer. To have the core send its bypass traffic to the facade as well, use
// assignBypassDelegate.
void DUV_VU3300::setBypassDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate) {
  platform::MutexLock lock(mutex_);
  bypassDelegate_ = std::move(delegate);
}

void DUV_VU3300::assignBypassDelegate(std::shared_ptr<DUV_VU3300_Delegate> delegate) {
  // Stored before the core is told, so a frame that arrives at once already finds its receiver.
  setBypassDelegate(std::move(delegate));
  core().assignBypassDelegate(shared_from_this());
}

void DUV_VU3300::processBypassResponse(const Bytes& data) { core().processBypassResponse(data); }

// The connection is closed before the core is torn down. The delegates and the pending connection
// flag kept here are not cleared.
void DUV_VU3300::close() {
  core().close();
  core().destroy();
}

// The second type is asked for only when the first is not connected.
bool DUV_VU3300::isConnected() {
  return core().isConnected(kDeviceTypeVU3300) || core().isConnected(kDeviceTypeVU3300Alt);
}

bool DUV_VU3300::device_isConnected(int32_t type) { return core().isConnected(type); }

// ---- device ----

uint32_t DUV_VU3300::device_setPassThrough(bool on) { return core().setPassThrough(on); }

std::string DUV_VU3300::device_getResponseCodeString(int32_t code) { return core().getResponseCodeString(code); }

bool DUV_VU3300::device_isAudioReaderConnected() { return core().isAudioReaderConnected(); }

// The type is set again because another path may have changed it since the caller got the facade.
uint32_t DUV_VU3300::device_connectToAudioReader() {
  DUV_Device::setDeviceType(kDeviceTypeVU3300);
  return core().connectToAudioReader();
}

uint32_t DUV_VU3300::device_cancelConnectToAudioReader() { return core().cancelConnectToAudioReader(); }

uint32_t DUV_VU3300::device_setAudioVolume(float volume) { return core().setAudioVolume(volume); }

// The out pointer goes to the core as it came, without a null check here; the other methods with
// out pointers do the same.
uint32_t DUV_VU3300::device_getFirmwareVersion(std::string* firmware) { return core().getFirmwareVersion(firmware); }

// The search names type 8 only, although isConnected also accepts type 9.
bool DUV_VU3300::device_enableBLEDeviceSearch(std::optional<platform::ble::UUID> identifier) {
  return core().enableBLEDeviceSearch(kDeviceTypeVU3300, std::move(identifier));
}

bool DUV_VU3300::device_disableBLEDeviceSearch() { return core().disableBLEDeviceSearch(); }

std::string DUV_VU3300::device_getBLEFriendlyName() { return core().getBLEFriendlyName(); }

void DUV_VU3300::device_setBLEFriendlyName(const std::string& name) { core().setBLEFriendlyName(name); }

std::optional<platform::ble::UUID> DUV_VU3300::device_connectedBLEDevice() { return core().connectedBLEDevice(); }

void DUV_VU3300::device_disconnectBLE() { core().device_disconnectBLE(); }

void DUV_VU3300::device_connectToUSB() { core().attemptConnect(); }

// The core cancels a running transaction with its contactless cancel (05-01), which also ends a contact one.
uint32_t DUV_VU3300::device_cancelTransaction() { return core().cancelCTLSTransaction(); }

uint32_t DUV_VU3300::device_sendIDGCommand(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data,
                                           Bytes* response) {
  return core().sendIDGCommand(command, subCommand, data, response);
}

uint32_t DUV_VU3300::device_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                             const std::optional<Bytes>& tags, bool forceOnline, bool fallback) {
  // Takes the same arguments as emv_startTransaction but calls a different core method, so the two
  // are not interchangeable.
  return core().device_startTransaction(amount, amtOther, type, timeout, tags, forceOnline, fallback);
}

uint32_t DUV_VU3300::device_getAutoPollTransactionResults(std::shared_ptr<DUVEMVData>* result) {
  return core().getAutoPollTransactionResults(result);
}

uint32_t DUV_VU3300::device_setBurstMode(int32_t mode) { return core().setBurstMode(mode); }

uint32_t DUV_VU3300::device_setPollMode(int32_t mode) { return core().setPollMode(mode); }

uint32_t DUV_VU3300::device_startRKI() { return core().startRKI(); }

uint32_t DUV_VU3300::config_getSerialNumber(std::string* serialNumber) { return core().getSerialNumber(serialNumber); }

uint32_t DUV_VU3300::icc_getICCReaderStatus(ICCReaderStatus** status) { return core().getICCReaderStatus(status); }

uint32_t DUV_VU3300::icc_powerOnICC(Bytes* atr) { return core().powerOnICC(atr); }

uint32_t DUV_VU3300::icc_powerOffICC(std::string* error) { return core().powerOffICC(error); }

uint32_t DUV_VU3300::icc_exchangeAPDU(const Bytes& capdu, APDUResponse* response) {
  // The false and the empty optional mark the APDU as sent in clear, with no KSN to go with it.
  return core().exchangeAPDU(capdu, false, std::nullopt, response);
}

// ---- magnetic stripe ----

uint32_t DUV_VU3300::msr_startMSRSwipe() { return core().startMSRSwipe(kStripeModeDefault); }

uint32_t DUV_VU3300::msr_cancelMSRSwipe() { return core().cancelMSRSwipe(); }

// ---- contact EMV ----

uint32_t DUV_VU3300::emv_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                          const std::optional<Bytes>& tags, bool forceOnline, bool fallback) {
  // The core's startTransaction, not its device_startTransaction.
  return core().startTransaction(amount, amtOther, type, timeout, tags, forceOnline, fallback);
}

uint32_t DUV_VU3300::emv_authenticateTransaction(const std::optional<Bytes>& tags) {
  return core().authenticateTransaction(tags);
}

uint32_t DUV_VU3300::emv_completeOnlineEMVTransaction(bool isSuccess, const std::optional<Bytes>& hostResponseTags) {
  return core().completeOnlineEMVTransaction(isSuccess, hostResponseTags);
}

// The same core call as device_cancelTransaction, so a change to the core's contactless cancel
// reaches this contact method too.
uint32_t DUV_VU3300::emv_cancelTransaction() { return core().cancelCTLSTransaction(); }

uint32_t DUV_VU3300::emv_retrieveTransactionResult(const std::optional<Bytes>& tags, Dictionary* retrievedTags) {
  return core().retrieveTransactionResult(tags, retrievedTags);
}

uint32_t DUV_VU3300::emv_callbackResponseLCD(int32_t mode, uint8_t selection) {
  return core().callbackResponseLCD(mode, selection);
}

uint32_t DUV_VU3300::emv_callbackResponsePIN(int32_t mode, const std::optional<Bytes>& KSN,
                                             const std::optional<Bytes>& PIN) {
  // KSN and PIN are both optional and are passed on as given; which combinations suit a mode is
  // not checked here.
  return core().callbackResponsePIN(mode, KSN, PIN);
}

void DUV_VU3300::emv_disableAutoAuthenticateTransaction(bool disable) {
  core().disableAutoAuthenticateTransaction(disable);
}

uint32_t DUV_VU3300::emv_getEMVL2Version(std::string* version) { return core().getEMVL2Version(version); }

uint32_t DUV_VU3300::emv_retrieveAIDList(std::vector<std::string>* response) { return core().retrieveAIDList(response); }

// Reading and writing application data use the core's RezIdo calls, while the removal below uses
// the plain one. The terminal data methods are split in the same way.
uint32_t DUV_VU3300::emv_retrieveApplicationData(const std::string& AID, Dictionary* response) {
  return core().retrieveApplicationDataRezIdo(AID, response);
}

uint32_t DUV_VU3300::emv_setApplicationData(const std::string& AID, const Dictionary& configData) {
  return core().setApplicationDataRezIdo(AID, configData);
}

uint32_t DUV_VU3300::emv_removeApplicationData(const std::optional<std::string>& AID) {
  return core().removeApplicationData(AID);
}

uint32_t DUV_VU3300::emv_retrieveTerminalData(Dictionary* response) {
  return core().retrieveTerminalDataRezIdo(response);
}

uint32_t DUV_VU3300::emv_setTerminalData(const Dictionary& tags) { return core().setTerminalDataRezIdo(tags); }

uint32_t DUV_VU3300::emv_removeTerminalData() { return core().removeTerminalData(); }

uint32_t DUV_VU3300::emv_setTerminalMajorConfiguration(int32_t configuration) {
  return core().setTerminalMajorConfiguration(configuration);
}

uint32_t DUV_VU3300::emv_getTerminalMajorConfiguration(uint32_t* configuration) {
  return core().getTerminalMajorConfiguration(configuration);
}

uint32_t DUV_VU3300::emv_retrieveCAPKList(std::vector<std::string>* response) {
  return core().retrieveCAPKList(response);
}

// The key is named by RID and index as two texts, where ctls_retrieveCAPK takes a single byte
// string.
uint32_t DUV_VU3300::emv_retrieveCAPK(const std::string& RID, const std::string& index, CAPKRecord** response) {
  return core().retrieveCAPK(RID, index, response);
}

uint32_t DUV_VU3300::emv_retrieveCAPKFile(const std::string& RID, const std::string& index, Bytes* response) {
  return core().retrieveCAPKFile(RID, index, response);
}

uint32_t DUV_VU3300::emv_setCAPK(CAPKRecord key) { return core().setCAPK(key); }

uint32_t DUV_VU3300::emv_setCAPKFile(const Bytes& file) { return core().setCAPKFile(file); }

uint32_t DUV_VU3300::emv_removeCAPK(const std::string& RID, const std::string& index) {
  return core().removeCAPK(RID, index);
}

uint32_t DUV_VU3300::emv_retrieveCRLList(std::vector<Bytes>* response) { return core().retrieveCRLList(response); }

uint32_t DUV_VU3300::emv_setCRLEntries(const Bytes& entries) { return core().setCRLEntries(entries); }

uint32_t DUV_VU3300::emv_removeCRLList() { return core().removeCRLList(); }

// ---- contactless ----

uint32_t DUV_VU3300::ctls_startTransaction() { return core().startMSRSwipe(kStripeModeDefault); }

// The tags are a Dictionary here, while the contact and device starts take raw bytes. They come by
// value and are moved on, so a caller that moves its dictionary in avoids a copy.
uint32_t DUV_VU3300::ctls_startTransaction(double amount, int32_t type, int32_t timeout,
                                           std::optional<Dictionary> tags) {
  return core().ctls_startTransaction(amount, type, timeout, std::move(tags));
}

// Matches the ctls_startTransaction without arguments, as both use the stripe calls. The core's
// contactless cancel is reached through device_cancelTransaction.
uint32_t DUV_VU3300::ctls_cancelTransaction() { return core().cancelMSRSwipe(); }

uint32_t DUV_VU3300::ctls_getConfigurationGroup(int32_t group, Dictionary* response) {
  return core().ctls_getConfigurationGroup(group, response);
}

uint32_t DUV_VU3300::ctls_setConfigurationGroup(const std::optional<Bytes>& tlv) {
  return core().ctls_setConfigurationGroup(tlv);
}

uint32_t DUV_VU3300::ctls_removeConfigurationGroup(int32_t group) { return core().ctls_removeConfigurationGroup(group); }

// The AIDs come back as raw bytes, where emv_retrieveAIDList gives text; the two CAPK lists differ
// in the same way.
uint32_t DUV_VU3300::ctls_retrieveAIDList(std::vector<Bytes>* response) { return core().ctls_retrieveAIDList(response); }

uint32_t DUV_VU3300::ctls_retrieveApplicationData(const std::optional<std::string>& AID, Dictionary* response) {
  return core().ctls_retrieveApplicationData(AID, response);
}

uint32_t DUV_VU3300::ctls_setApplicationData(const std::optional<Bytes>& tlv) {
  return core().ctls_setApplicationData(tlv);
}

uint32_t DUV_VU3300::ctls_removeApplicationData(const std::optional<std::string>& AID) {
  return core().ctls_removeApplicationData(AID);
}

uint32_t DUV_VU3300::ctls_retrieveTerminalData(Bytes* response) { return core().ctls_retrieveTerminalData(response); }

uint32_t DUV_VU3300::ctls_setTerminalData(const std::optional<Bytes>& tlv) { return core().ctls_setTerminalData(tlv); }

uint32_t DUV_VU3300::ctls_retrieveCAPKList(std::vector<Bytes>* response) {
  return core().ctls_retrieveCAPKList(response);
}

uint32_t DUV_VU3300::ctls_retrieveCAPK(const std::optional<Bytes>& key, Bytes* response) {
  return core().ctls_retrieveCAPK(key, response);
}

uint32_t DUV_VU3300::ctls_setCAPK(const std::optional<Bytes>& key) { return core().ctls_setCAPK(key); }

uint32_t DUV_VU3300::ctls_removeCAPK(const std::optional<Bytes>& key) { return core().ctls_removeCAPK(key); }

uint32_t DUV_VU3300::ctls_removeAllCAPK() { return core().ctls_removeAllCAPK(); }

// ---- events ----

template <typename Call>
void DUV_VU3300::fanOut(Event event, Call call) {
  const Route& route = routeOf(event);
  // Owning copies keep both delegates alive through their calls, even if one is replaced
  // meanwhile. The event then still goes to the receiver that was set when it arrived.
  std::shared_ptr<DUV_VU3300_Delegate> first;
  std::shared_ptr<DUV_VU3300_Delegate> second;
  {
    // Held only for the copying. A delegate may call setDelegate or delegate from inside its
    // callback, and both need this mutex.
    platform::MutexLock lock(mutex_);
    first = delegate_;
    second = bypassDelegate_;
  }
  // The delegate's call must return before the bypass delegate gets its turn, so a slow delegate
  // delays the other and the core's thread. One object set in both roles hears an event routed to
  // both twice.
  if (route.toDelegate && first) call(*first);
  if (route.toBypassDelegate && second) call(*second);
}

void DUV_VU3300::deviceConnected() {
  // Offered to the delegate only; with none that takes it, kept until the next delegate is set.
  bool taken = false;
  // fanOut calls the lambda before it returns, so taken can be captured by reference and is final
  // when it is read below.
  fanOut(Event::deviceConnected, [&](DUV_VU3300_Delegate& d) {
    // A delegate that doesn't implement the callback counts as no taker, and the connection stays
    // pending just as with no delegate at all.
    if (!d.implementsDeviceConnected()) return;
    taken = true;
    d.deviceConnected();
  });
  // Read by replayPendingConnection, from the next setDelegate or sharedController call.
  if (!taken) notifyConnect_ = true;
}

void DUV_VU3300::deviceDisconnected() {
  fanOut(Event::deviceDisconnected, [](DUV_VU3300_Delegate& d) { d.deviceDisconnected(); });
}

void DUV_VU3300::plugStatusChange(bool plugged) {
  fanOut(Event::plugStatusChange, [&](DUV_VU3300_Delegate& d) { d.plugStatusChange(plugged); });
}

void DUV_VU3300::dataInOutMonitor(const Bytes& data, bool incoming) {
  fanOut(Event::dataInOutMonitor, [&](DUV_VU3300_Delegate& d) { d.dataInOutMonitor(data, incoming); });
}

// Both receivers get the same data object, not a copy each, so a change made by the first would be
// seen by the second.
void DUV_VU3300::swipeMSRData(const std::shared_ptr<DUVMSRData>& data) {
  fanOut(Event::swipeMSRData, [&](DUV_VU3300_Delegate& d) { d.swipeMSRData(data); });
}

void DUV_VU3300::deviceMessage(const std::string& message) {
  fanOut(Event::deviceMessage, [&](DUV_VU3300_Delegate& d) { d.deviceMessage(message); });
}

// Answers for the bypass delegate alone, in line with the kFanOut row for bypassData. The copy in
// second keeps it alive during the question.
bool DUV_VU3300::implementsBypassData() const {
  const auto second = bypassDelegate();
  return second && second->implementsBypassData();
}

void DUV_VU3300::bypassData(const Bytes& frame) {
  fanOut(Event::bypassData, [&](DUV_VU3300_Delegate& d) {
    // Asked again for each frame, because the bypass delegate may have been replaced since the
    // core called implementsBypassData.
    if (d.implementsBypassData()) d.bypassData(frame);
  });
}

void DUV_VU3300::lcdDisplay(int32_t mode, const std::vector<std::string>& lines) {
  fanOut(Event::lcdDisplay, [&](DUV_VU3300_Delegate& d) { d.lcdDisplay(mode, lines); });
}

void DUV_VU3300::pinRequest(int32_t mode, const std::optional<Bytes>& key, const std::optional<Bytes>& PAN,
                            int32_t startTO, int32_t intervalTO, const std::string& language) {
  // The route leaves the bypass delegate out, so key and PAN reach one receiver and one party
  // answers, through emv_callbackResponsePIN.
  fanOut(Event::pinRequest,
         [&](DUV_VU3300_Delegate& d) { d.pinRequest(mode, key, PAN, startTO, intervalTO, language); });
}

// The error code travels beside the data and both are passed on without a look at either, so a
// receiver has to check the code itself.
void DUV_VU3300::emvTransactionData(const std::shared_ptr<DUVEMVData>& data, int32_t errorCode) {
  fanOut(Event::emvTransactionData, [&](DUV_VU3300_Delegate& d) { d.emvTransactionData(data, errorCode); });
}

}  // namespace morvask
