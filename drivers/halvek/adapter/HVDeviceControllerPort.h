#pragma once
// The SDK facade calls the two HALVEK adapters make, behind one small interface: in the driver it forwards to the
// facade singleton (HVDeviceController::sharedController); tests put a recording facade in its place to see what
// each contract call asks of the SDK.
#include "drivers/halvek/DrennikExport.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"
#include "drivers/halvek/sdk/facade/HVDeviceEnums.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT HVDeviceControllerPort {
 public:
  virtual ~HVDeviceControllerPort();

  // The facade keeps one delegate for the process, held weakly; the caller keeps it alive.
  virtual void setDelegate(const std::shared_ptr<HVDeviceControllerDelegate>& delegate) = 0;
  virtual void setDebugLogEnabled(bool enabled) = 0;
  virtual void setDetectAudioDevicePlugged(bool detect) = 0;

  [[nodiscard]] virtual bool startAudio() = 0;
  virtual void stopAudio() = 0;
  // No names: every reader in range.
  virtual void startBTScan(const std::vector<std::string>& deviceNames, int scanTimeout) = 0;
  virtual void stopBTScan() = 0;
  // An accessory or peripheral value from a scan result.
  virtual void connectBT(const platform::Value& device) = 0;
  virtual void disconnectBT() = 0;
  [[nodiscard]] virtual HVDeviceConnectionMode getConnectionMode() = 0;
  virtual void getDeviceInfo() = 0;

  virtual void startEmvWithData(const platform::Dictionary& data) = 0;
  // Tells the reader to stop the card read under way; it answers with onReturnCancelCheckCardResult.
  virtual void cancelCheckCard() = 0;
  virtual void startPinEntry(const platform::Dictionary& data) = 0;
  virtual void sendFinalConfirmResult(bool isConfirmed) = 0;
  // std::nullopt: no answer from the issuer host.
  virtual void sendOnlineProcessResult(const std::optional<std::string>& tlv) = 0;
  [[nodiscard]] virtual std::optional<std::string> encodeTlv(const platform::Dictionary& tagsAndValues) = 0;
  [[nodiscard]] virtual std::optional<platform::Dictionary> decodeTlv(const std::string& tlv) = 0;

  // The port onto the SDK facade singleton.
  static HVDeviceControllerPort& sharedFacade();
};

}  // namespace drennik
