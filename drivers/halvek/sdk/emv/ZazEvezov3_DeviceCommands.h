#pragma once
// The settings, NFC, printing, device and utility commands of the current reader protocol, and the reply rows
// that answer them. Each command asks the controller's send gate, checks its input (ZazEvezov3_DevicePayloads
// builds the payload or names the error), and sends under its command enum; on a reader of an older generation it
// goes to the bound legacy controller, or is refused with error 61, or is dropped, as each command says. Runs on
// the caller's thread up to the send, like every controller command.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DevicePayloads.h"
#include "platform/Value.h"

#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"

namespace drennik {

class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_DeviceCommands {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  // Command enums (the protocol's own names are in ZazEvezov3_CommandEnums.h).
  static constexpr int kCmd_IsDeviceHere2 = zaz3::kCmd_IsDeviceHere;
  static constexpr int kCmd_PowerDown = zaz3::kCmd_PowerDown;
  static constexpr int kCmd_EnterStandbyMode = zaz3::kCmd_EnterStandbyMode;
  static constexpr int kCmd_ForceDisconnectBT = zaz3::kCmd_ForceDisconnectBT;
  static constexpr int kCmd_GetDeviceInfo = zaz3::kCmd_GetDeviceInfo;
  static constexpr int kCmd_GenericCancel = zaz3::kCmd_GenericCancel;
  static constexpr int kCmd_GetKsn = zaz3::kCmd_GetKsn;
  static constexpr int kCmd_GetEmvCardData = zaz3::kCmd_GetEmvCardData;
  static constexpr int kCmd_GetEmvCardBalance = zaz3::kCmd_GetEmvCardBalance;
  static constexpr int kCmd_GetEmvTransactionLog = zaz3::kCmd_GetEmvTransactionLog;
  static constexpr int kCmd_GetEmvLoadLog = zaz3::kCmd_GetEmvLoadLog;
  static constexpr int kCmd_SendVerifyIDResult = zaz3::kCmd_SendVerifyIDResult;
  static constexpr int kCmd_Heartbeat = zaz3::kCmd_Heartbeat;
  static constexpr int kCmd_StartGetPhoneNumber = zaz3::kCmd_StartGetPhoneNumber;
  static constexpr int kCmd_EnableInputAmount = zaz3::kCmd_EnableInputAmount;
  static constexpr int kCmd_StartPrinting = zaz3::kCmd_StartPrinting;
  static constexpr int kCmd_SendPrintData = zaz3::kCmd_SendPrintData;
  static constexpr int kCmd_PowerOnIcc = zaz3::kCmd_PowerOnIcc;
  static constexpr int kCmd_PowerOffIcc = zaz3::kCmd_PowerOffIcc;
  static constexpr int kCmd_SendApdu = zaz3::kCmd_SendApdu;
  static constexpr int kCmd_EncryptPin = zaz3::kCmd_EncryptPin;
  static constexpr int kCmd_EncryptData = zaz3::kCmd_EncryptData;
  static constexpr int kCmd_ReadTerminalSetting = zaz3::kCmd_ReadTerminalSetting;
  static constexpr int kCmd_UpdateTerminalSetting = zaz3::kCmd_UpdateTerminalSetting;
  static constexpr int kCmd_UpdateTerminalSettings = zaz3::kCmd_UpdateTerminalSettings;
  static constexpr int kCmd_ReadAID = zaz3::kCmd_ReadAID;
  static constexpr int kCmd_UpdateAID = zaz3::kCmd_UpdateAID;
  static constexpr int kCmd_ReadGprsSettings = zaz3::kCmd_ReadGprsSettings;
  static constexpr int kCmd_UpdateGprsSettings = zaz3::kCmd_UpdateGprsSettings;
  static constexpr int kCmd_ReadWiFiSettings = zaz3::kCmd_ReadWiFiSettings;
  static constexpr int kCmd_UpdateWiFiSettings = zaz3::kCmd_UpdateWiFiSettings;
  static constexpr int kCmd_VirarExchangeApdu = zaz3::kCmd_VirarExchangeApdu;
  static constexpr int kCmd_StartNfcDetection = zaz3::kCmd_StartNfcDetection;
  static constexpr int kCmd_NfcDataExchange = zaz3::kCmd_NfcDataExchange;
  static constexpr int kCmd_StopNfcDetection = zaz3::kCmd_StopNfcDetection;
  static constexpr int kCmd_EnableAccountSelection = zaz3::kCmd_EnableAccountSelection;
  static constexpr int kCmd_DisableAccountSelection = zaz3::kCmd_DisableAccountSelection;
  static constexpr int kCmd_ControlLED = zaz3::kCmd_ControlLED;
  static constexpr int kCmd_DisplayPrompt = zaz3::kCmd_DisplayPrompt;
  static constexpr int kCmd_IntegrityCheck = zaz3::kCmd_IntegrityCheck;
  // Device-information request types.
  static constexpr uint64_t kDeviceInfoType_Plain = 1, kDeviceInfoType_Presence = 2, kDeviceInfoType_BLEAutoConfig = 3,
                            kDeviceInfoType_Ota = 4, kDeviceInfoType_Spoc = 5;

  static ZazEvezov3_DeviceCommands& sharedInstance();

  // ---- phone number, amount entry, accounts, LEDs, prompts, ID ----
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
  void enableInputAmount(const Dictionary& input);
  void disableInputAmount();
  void enableAccountSelection(const Dictionary& input);
  void disableAccountSelection();
  void controlLED(const Dictionary& input);
  void displayPrompt(const Dictionary& input);
  void cancelDisplayPrompt();
  void sendVerifyIDResult(bool isVerified);

  // ---- printing ----
  void startPrinting(int64_t numOfData, int64_t printNextDataTimeout);
  void startPrinting_Internal(const Dictionary& wrapper);
  void sendPrintData(const Bytes& data);
  void sendPrintData_Internal(const Dictionary& wrapper);
  void cancelPrint() {}
  bool isPrintingMode() const;
  // RozizeRedid printer commands as hexadecimal text; an input error is reported and answers "" (an image too
  // wide answers its message text).
  std::string getBarcodeCommand(const Dictionary& input);
  std::string getImageCommand(const platform::Value& image);
  std::string getImageCommand(const platform::Value& image, int threshold);
  std::string getUnicodeCommand(const std::string& text);
  void clearPrintModeDict();

  // ---- contactless ----
  void startNfcDetection(const Dictionary& input);
  void nfcDataExchange(const Dictionary& input);
  void stopNfcDetection(const Dictionary& input);

  // ---- terminal settings, AIDs, GPRS, Wi-Fi, integrity ----
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  void updateTerminalSettings(const std::string& tlv);
  void readAID(const std::string& page);
  void updateAID(const Dictionary& input);
  void readGprsSettings();
  void updateGprsSettings(const Dictionary& input);
  void readWiFiSettings();
  void updateWiFiSettings(const Dictionary& input);
  void integrityCheck();
  // Whether the settings update under way is updateTerminalSettings (its reply names the same command).
  bool isUpdatingSeveralSettings() const { return isUpdatingSeveralSettings_.load(); }

  // ---- VIRAR ----
  void virarExchangeApdu(const std::string& apdu);
  void virarBatchExchangeApdu(const Dictionary& batch);
  // Sends the next entry of the batch under way; false when none is left.
  bool sendOneVirarBatchApduCommand(int cmdEnum);

  // ---- device and utility ----
  void forceDisconnectBT();
  void forceDisconnectBT_Internal();
  void isDeviceHere2();
  void isDeviceHere();
  void getDeviceInfo();
  void getDeviceInfo_Internal(const Dictionary* input);
  void powerDown();
  void enterStandbyMode();
  void getKsn();
  void genericCancel(const Dictionary& input);
  void heartbeat_Internal();
  void powerOnIcc(const Dictionary* input);
  void powerOffIcc();
  void getEmvCardData(const Dictionary& input);
  void getEmvCardNumber(const Dictionary& input);
  void getEmvCardBalance(const Dictionary& input);
  void getEmvTransactionLog(const Dictionary& input);
  void getEmvLoadLog(const Dictionary& input);
  // Wrapper: "kZazEvezov3_Wrapper_EnumValue1" padding method, "..._StringData1" APDU, "..._IntValue1" length.
  void sendApdu(const Dictionary& wrapper);
  void encryptPin(const Dictionary& input);
  void encryptPin(const std::string& pin, const std::string& pan);
  void encryptDataWithSettings(const Dictionary& settings);

  // ---- Bluetooth LE auto-configuration probe ----
  void OTA_startBLEAutoConfig();
  void BLEAutoConfig_SendCommand();
  void handleBLEAutoConfigCompleted();
  void clearBLEAutoConfigDictionary();
  // Reader chipset ("kZazEvezov3_currDeviceInfoDictionary_BTChipsetModel") with the host device.
  bool isBrovaneBTChipset() const;
  bool is501TaviroAndIpadPro() const;
  bool is503TaviroAndIpadPro() const;
  uint64_t getCurrDeviceInfoType() const;

 private:
  ZazEvezov3_DeviceCommands() = default;
  ZazEvezov3_MainController& controller() const;
  std::atomic<bool> isUpdatingSeveralSettings_{false};
};

// Installs the reply rows of these commands and their deferrable entry points on the controller.
DRENNIK_EXPORT void registerDeviceCommands(ZazEvezov3_MainController& controller);

}  // namespace drennik
