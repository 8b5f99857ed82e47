#pragma once
// The decoders of the DadiDar0 replies to device and maintenance commands: device information, ICC and APDU,
// encryption in parts, keys, update blocks, terminal settings, CA public keys and EMV reports, and the printer.
// Internal to the controller; installed as its device reply decoder.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_DeviceReplies {
 public:
  using Controller = ZazEvezov3_PPOldProtocl_MainController;
  using Frame = Controller::ReceivedFrame;

  // False when the reply is not one of these.
  static bool decode(Controller& c, const Frame& f);

  // The device-information dictionary of a fixed-layout reply; nullopt for a reply of 11 bytes or fewer.
  [[nodiscard]] static std::optional<platform::Dictionary> deviceInfo(const platform::Bytes& payload);

 private:
  explicit ZazEvezov3_PPOldProtocl_DeviceReplies(Controller& c) : c_(c) {}
  void getDeviceInfo(const Frame& f);
  void powerOnIcc(const Frame& f);
  void powerOffIcc(const Frame& f);
  void apdu(const Frame& f);
  void apduEmptyResult();
  void encryptData(const Frame& f);
  void keyResult(const Frame& f);
  void answerTo0x90(const Frame& f);
  void terminalSetting(const Frame& f);
  void capkPart(const Frame& f);
  void receiptRequest(const Frame& f);
  void printAnswer(const Frame& f);
  void dataLengthNotMatch(const std::string& which, bool reset = true);

  Controller& c_;
};

}  // namespace drennik
