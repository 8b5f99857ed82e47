#pragma once
// Turns a reader command into the exact byte frame sent down the audio jack, Bluetooth classic or Bluetooth LE,
// and keeps the channel settings of the current reader family (see CH3_ProjectSettings.h).
//
// Frame formats:
//   C04  80 x 00, 01 (sync), cmd, len (1 byte), data, CRC-8(cmd..data), 00
//   C05  n x 00, [01 if n >= 1], cmd, status, len (2 bytes, high first), data, CRC-8(cmd..data), m x 00
//        (command F1 has no status and length bytes; command 55 passes the data through as it is)
//   C11  [32 x 00, 01, volume]  channel status, block byte, len (2 bytes), payload, CRC-8, [00]
//        the bracketed parts only for audio; the CRC-8 starts at the volume byte (audio) or the status byte.
// Refused, yielding empty data: C04 data over 255 bytes, C05/C11 lengths over 65535, block indexes over 15 and
// channel status values over 7 — none of them fits its field, and wrapping would send a different command.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_CommandFormatBuilder {
 public:
  // Settings; setDefaultSettingByHVProjectCode() overwrites all but HVProjectCode, signalPlayingTime,
  // Debug_SendHexString and subProtocolVersion.
  int HVProjectCode = 0;
  int audioCallbackCode = 0;
  double outputFrequency = 0;
  double inputFrequency = 0;
  double audioVolume = 1.0;
  double signalPlayingTime = 0;  // seconds the last frame built plays on the jack
  std::string Debug_SendHexString;
  bool ishideSystemVolumePopupAndSaveCurrentVolume = true;
  bool isEnableCommandHistory = false;
  bool isEnableAudio = false;
  bool isEnableBTv2 = false;
  bool isEnableBTv4 = false;
  int subProtocolVersion = 0;

  void setHVProjectCode(int code) { HVProjectCode = code; }
  // Applies the current code's row; a code outside 0..13 leaves everything as it is.
  void setDefaultSettingByHVProjectCode();

  // Dispatch by project code: 13 -> C05 for command 0x50 only (32 preamble bytes when required, format 0x50);
  // 7 -> C05 (16 preamble bytes when required); 4 -> C04 for command format 1, else C05 with 16 preamble and 1
  // dummy byte; every other code, and 13 with any other command, -> empty data.
  [[nodiscard]] platform::Bytes getWholeCommandData(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut,
                                      bool isRequirePreamble, bool isRequireDummy, int commandFormat,
                                      const platform::Dictionary* commandDataDict);
  [[nodiscard]] platform::Bytes getWholeCommandData(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut,
                                      bool isRequirePreamble, bool isRequireDummy);
  [[nodiscard]] platform::Bytes getWholeCommandData(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);

  [[nodiscard]] platform::Bytes getWholeCommandData_C04(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);
  [[nodiscard]] platform::Bytes getWholeCommandData_C05(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut,
                                          int numOfPreamble, int numOfDummy, int commandFormat,
                                          const platform::Dictionary* commandDataDict);

  // Inner command of a C11 frame: {"channelData": bytes, "commandDebugLog": text, "sendRemarks": text}.
  // Keys read: "apiCommandID" (hex), "apiCommandData" (bytes), "cCommandStatus", "isEnabledChannelEncryption",
  // "sessionToken" (hex; first 8 bytes are the single-DES CBC key), "intChannelStatus".
  [[nodiscard]] platform::Dictionary getChannelData_C11(const platform::Dictionary& commandDict);
  // Whole C11 frame; also reads "isResend", "isAudioCommand", "maxBlockIndex", "currentBlockIndex" and
  // "kKeyZazEvezov1_currDeviceInfoDictionary_IsLogChannelCommand". "apiCommandID" "50" gives a C05 frame instead.
  [[nodiscard]] platform::Bytes getWholeCommandData_C11(const platform::Dictionary& commandDict);

  // signalPlayingTime = length x 8 / outputFrequency (0 while no output frequency is set).
  void updataSignalPlayingTime(int length);
};

}  // namespace drennik
