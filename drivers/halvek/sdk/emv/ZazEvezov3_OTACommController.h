#pragma once
// The bridge to the over-the-air-update object the application hands over. It keeps the object, passes it the
// reader's responses, link changes, session errors and requests to stop at once (each only when the object
// implements the operation), and takes the object's status reports, whose start and end it hands to its
// delegate (the main controller's bridge side, which tells the secure-PIN library).
//
// Threads: any. The object is held under a mutex that is never held across a call into it.
#include <memory>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_OTALibrary.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_OTACommControllerDelegate {
 public:
  virtual ~ZazEvezov3_OTACommControllerDelegate();
  virtual void OTA_onOTAReportStarted() = 0;
  virtual void OTA_onOTAReportCompleted() = 0;
};

class DRENNIK_EXPORT ZazEvezov3_OTACommController {
 public:
  using Dictionary = platform::Dictionary;

  // The name an update object gives when it asks whether this SDK takes it.
  static constexpr const char* kOtaControllerName = "HVDeviceOTAController_1.0.0";

  static ZazEvezov3_OTACommController& sharedController();

  // The delegate is not retained; the main controller sets it once.
  void setDelegate(ZazEvezov3_OTACommControllerDelegate* delegate);

  // True exactly when "otaControllerName" is the text kOtaControllerName.
  [[nodiscard]] static bool validateHVDeviceController(const Dictionary& controllerInfo);
  // Stored as given, null included.
  void setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller);
  std::shared_ptr<ZazEvezov3_OTALibrary> getOTAController() const;

  // The object's status report: "OTA_status" 1 (a number) is the start of an update, 2 its end. Always answers
  // an empty dictionary.
  Dictionary FromOTALib_exchangeOTAData(const Dictionary& data);

  // ---- to the object; false (or nothing) when none is set or it lacks the operation ----
  bool receiveOTAResponse(const Dictionary& response);
  void updateConnectionStatus(const std::string& status);
  void instantStopOtaAction();
  void handleSessionError(const Dictionary& error);

  void resetForTesting();

 private:
  ZazEvezov3_OTACommController() = default;

  mutable platform::Mutex mutex_;
  ZazEvezov3_OTACommControllerDelegate* delegate_ GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<ZazEvezov3_OTALibrary> objOTALibrary_ GUARDED_BY(mutex_);
};

}  // namespace drennik
