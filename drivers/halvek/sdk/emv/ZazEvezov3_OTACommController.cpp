/*
 * Relays over-the-air update traffic between a pluggable library object and a delegate, through
 * one process-wide controller. Numeric status reports from the library become delegate callbacks,
 * while responses, connection status, stop requests and errors go to the library. Each forwarding
 * call first checks that a library is set and says it implements that operation. One mutex guards
 * both pointers.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_OTACommController.h"

namespace drennik {

using platform::Dictionary;

ZazEvezov3_OTALibrary::~ZazEvezov3_OTALibrary() = default;
ZazEvezov3_OTACommControllerDelegate::~ZazEvezov3_OTACommControllerDelegate() = default;

namespace {
constexpr const char* kStatusKey = "OTA_status";
constexpr int64_t kStatus_Started = 1;
constexpr int64_t kStatus_Completed = 2;
}  // namespace

ZazEvezov3_OTACommController& ZazEvezov3_OTACommController::sharedController() {
  static auto* instance = new ZazEvezov3_OTACommController();  // lives for the process
  return *instance;
}

// Passing null turns reports off, since the exchange method then returns before any callback.
void ZazEvezov3_OTACommController::setDelegate(ZazEvezov3_OTACommControllerDelegate* delegate) {
  platform::MutexLock g(mutex_);
  delegate_ = delegate;
}

bool ZazEvezov3_OTACommController::validateHVDeviceController(const Dictionary& controllerInfo) {
  return platform::stringFor(controllerInfo, "otaControllerName") == std::string(kOtaControllerName);
}

void ZazEvezov3_OTACommController::setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller) {
  platform::MutexLock g(mutex_);
  objOTALibrary_ = std::move(controller);
}

// Returns a shared copy, so the library stays alive through a caller's use even if another thread
// replaces it meanwhile.
std::shared_ptr<ZazEvezov3_OTALibrary> ZazEvezov3_OTACommController::getOTAController() const {
  platform::MutexLock g(mutex_);
  return objOTALibrary_;
}

Dictionary ZazEvezov3_OTACommController::FromOTALib_exchangeOTAData(const Dictionary& data) {
  // Only a number counts: a status given as text is not a report.
  const platform::Value* status = platform::lookup(data, kStatusKey);
  if (status == nullptr || !status->isNumber()) return {};
  ZazEvezov3_OTACommControllerDelegate* delegate = nullptr;
  {
    // Held only to copy the pointer; the callbacks below run unlocked, so one that calls
    // setDelegate does not find the mutex already taken.
    platform::MutexLock g(mutex_);
    delegate = delegate_;
  }
  if (delegate == nullptr) return {};
  const auto value = status->asDouble();
  // Compared as doubles without rounding: 2.0 reports completion, while 1.5 or 3 triggers nothing.
  if (value == static_cast<double>(kStatus_Started)) {
    delegate->OTA_onOTAReportStarted();
  } else if (value == static_cast<double>(kStatus_Completed)) {
    delegate->OTA_onOTAReportCompleted();
  }
  return {};
}

// True means the response was handed over, not that the library accepted it.
bool ZazEvezov3_OTACommController::receiveOTAResponse(const Dictionary& response) {
  auto object = getOTAController();
  if (!object || !object->implementsReceiveOTAResponse()) return false;
  object->receiveOTAResponse(response);
  return true;
}

void ZazEvezov3_OTACommController::updateConnectionStatus(const std::string& status) {
  auto object = getOTAController();
  if (object && object->implementsUpdateConnectionStatus()) object->updateConnectionStatus({{"status", status}});
}

void ZazEvezov3_OTACommController::instantStopOtaAction() {
  auto object = getOTAController();
  if (object && object->implementsInstantStopOtaAction()) object->instantStopOtaAction();
}

void ZazEvezov3_OTACommController::handleSessionError(const Dictionary& error) {
  auto object = getOTAController();
  if (object && object->implementsHandleSessionError()) object->handleSessionError(error);
}

// Drops only the library reference; the delegate stays registered.
void ZazEvezov3_OTACommController::resetForTesting() {
  platform::MutexLock g(mutex_);
  objOTALibrary_.reset();
}

}  // namespace drennik
