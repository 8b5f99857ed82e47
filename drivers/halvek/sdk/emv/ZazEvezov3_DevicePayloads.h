#pragma once
// Payloads of the settings, NFC, printing, device and utility commands: pure functions from the caller's input to
// the command's TLV bytes, or to the input error to report (nothing is sent then). Numbers that do not fit their
// field are refused rather than wrapped: four-digit decimal fields take 0-9999, two-digit 0-99, one-byte fields
// 0-255, two-byte fields 0-65535.
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandError.h"
#include "platform/Value.h"

namespace drennik {

// A result the controller answers itself, through its handler as if the reader had answered (nothing is sent).
struct ZazEvezov3_LocalResult {
  std::string handler;  // "PS_onReturnUpdateTerminalSettingResult:"
  int enumValue = 0;
  bool status = false;
  friend bool operator==(const ZazEvezov3_LocalResult&, const ZazEvezov3_LocalResult&) = default;
};

struct [[nodiscard]] ZazEvezov3_Payload {
  platform::Bytes bytes;
  std::optional<ZazEvezov3_CommandError> error;
  std::optional<ZazEvezov3_LocalResult> localResult;

  bool ok() const { return !error && !localResult; }
  static ZazEvezov3_Payload of(platform::Bytes bytes) { return {std::move(bytes), std::nullopt, std::nullopt}; }
  static ZazEvezov3_Payload failure(int code, std::string message) {
    return {{}, ZazEvezov3_CommandError{code, std::move(message)}, std::nullopt};
  }
  static ZazEvezov3_Payload local(std::string handler, int enumValue, bool status) {
    return {{}, std::nullopt, ZazEvezov3_LocalResult{std::move(handler), enumValue, status}};
  }
};

class DRENNIK_EXPORT ZazEvezov3_DevicePayloads {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  static constexpr size_t kPrintBlockSize = 512;
  static constexpr size_t kMaxPrintBlocks = 256;  // block indexes are one byte
  static constexpr int kMaxVasMerchantConfigs = 10;

  // ---- settings, NFC, printing ----
  static ZazEvezov3_Payload startGetPhoneNumber();
  // DF59 = the two-byte identifier of the command to stop ("823A").
  static ZazEvezov3_Payload cancelCommand(const std::string& cmdID);
  static ZazEvezov3_Payload enableAccountSelection(const Dictionary& input);
  static ZazEvezov3_Payload controlLED(const Dictionary& input);
  // Also answers the display-only option the reply decoding needs (unset when no "option" is given).
  static ZazEvezov3_Payload displayPrompt(const Dictionary& input, std::optional<bool>* isDisplayOnly);
  static ZazEvezov3_Payload sendVerifyIDResult(bool isVerified);
  static ZazEvezov3_Payload startPrinting(int64_t numOfData, int64_t printNextDataTimeout);
  // The print data cut into 512-byte blocks; data of more than 256 blocks is refused.
  [[nodiscard]] static std::optional<std::vector<Bytes>> splitPrintData(const Bytes& data,
                                                                       ZazEvezov3_CommandError* error);
  static ZazEvezov3_Payload printDataBlock(const Bytes& block, int64_t blockIndex, int64_t lastBlockIndex);
  static ZazEvezov3_Payload startNfcDetection(const Dictionary& input);
  static ZazEvezov3_Payload nfcDataExchange(const Dictionary& input);
  static ZazEvezov3_Payload stopNfcDetection(const Dictionary& input);

  // Tags a terminal-setting read or write may name: the first refused tag, or "" when all are allowed.
  static std::string checkReadWriteTerminalSettingTagIDPermission(const std::vector<std::string>& tags, bool isRead);
  // Values of the tags with a fixed length; the error names the first mismatch.
  static std::optional<ZazEvezov3_CommandError> isValidTagValueLength(const Dictionary& tagsAndValues);
  // `tags` receives the tags read from the text (before the permission check).
  static ZazEvezov3_Payload readTerminalSetting(const std::string& dol, std::vector<std::string>* tags);
  static ZazEvezov3_Payload updateTerminalSetting(const std::string& tlv);
  static ZazEvezov3_Payload updateTerminalSettings(const std::string& tlv);
  static ZazEvezov3_Payload readAID(const std::string& page);
  static ZazEvezov3_Payload updateAID(const Dictionary& input);
  static ZazEvezov3_Payload readGprsSettings();
  static ZazEvezov3_Payload updateGprsSettings(const Dictionary& input);
  static ZazEvezov3_Payload readWiFiSettings();
  static ZazEvezov3_Payload updateWiFiSettings(const Dictionary& input);
  static ZazEvezov3_Payload virarExchangeApdu(const std::string& apdu);
  // The whole batch is checked before anything is sent.
  static std::optional<ZazEvezov3_CommandError> checkVirarBatch(const Dictionary& batch);
  // One entry: [encryption key index, date-time field, APDU].
  static ZazEvezov3_Payload virarBatchEntry(const platform::Array& entry);

  // ---- device and utility ----
  static ZazEvezov3_Payload getKsn();
  static ZazEvezov3_Payload genericCancel(const Dictionary& input);
  static ZazEvezov3_Payload heartbeat();
  static ZazEvezov3_Payload powerOnIcc(const Dictionary& input);
  // Card data (no "selectApplicationTimeout"), balance and logs.
  static ZazEvezov3_Payload emvCardQuery(const Dictionary& input, bool withSelectApplicationTimeout);
  static const char* defaultDeviceInfoDOL();
  static ZazEvezov3_Payload deviceInfo(const std::string& dol);
  static ZazEvezov3_Payload bleAutoConfig();
  // Padding method 6 is PKCS#7, which the reader applies itself (no length is sent).
  static ZazEvezov3_Payload sendApdu(int64_t paddingMethod, const std::string& apdu, int64_t apduLength);
  static ZazEvezov3_Payload encryptPin(const Dictionary& input);
  static ZazEvezov3_Payload encryptDataWithSettings(const Dictionary& input);
  // The "data" of the settings with spaces removed, or the format error.
  static std::optional<std::string> encryptDataText(const Dictionary& input, ZazEvezov3_CommandError* error);
};

}  // namespace drennik
