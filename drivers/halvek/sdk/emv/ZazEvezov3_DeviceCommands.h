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
#include "drivers/halvek/sdk/emv/ZazEvezov3_DevicePayloads.h"
#include "platform/Value.h"

namespace drennik {

class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_DeviceCommands {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  // Command enums.
  static constexpr int kCmd_IsDeviceHere2 = 9, kCmd_PowerDown = 17, kCmd_EnterStandbyMode = 19,
                       kCmd_ForceDisconnectBT = 25, kCmd_GetDeviceInfo = 27, kCmd_GenericCancel = 29,
                       kCmd_GetKsn = 31, kCmd_GetEmvCardData = 33, kCmd_GetEmvCardBalance = 37,
                       kCmd_GetEmvTransactionLog = 41, kCmd_GetEmvLoadLog = 45, kCmd_SendVerifyIDResult = 97,
                       kCmd_Heartbeat = 112, kCmd_StartGetPhoneNumber = 115, kCmd_EnableInputAmount = 63, kCmd_StartPrinting = 119,
                       kCmd_SendPrintData = 123, kCmd_PowerOnIcc = 129, kCmd_PowerOffIcc = 131, kCmd_SendApdu = 133,
                       kCmd_EncryptPin = 135, kCmd_EncryptData = 137, kCmd_ReadTerminalSetting = 159,
                       kCmd_UpdateTerminalSetting = 161, kCmd_UpdateTerminalSettings = 162, kCmd_ReadAID = 164,
                       kCmd_UpdateAID = 166, kCmd_ReadGprsSettings = 168, kCmd_UpdateGprsSettings = 170,
                       kCmd_ReadWiFiSettings = 172, kCmd_UpdateWiFiSettings = 174, kCmd_VirarExchangeApdu = 176,
                       kCmd_StartNfcDetection = 178, kCmd_NfcDataExchange = 182, kCmd_StopNfcDetection = 184,
                       kCmd_EnableAccountSelection = 202, kCmd_DisableAccountSelection = 204, kCmd_ControlLED = 207,
                       kCmd_DisplayPrompt = 213, kCmd_IntegrityCheck = 221;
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
