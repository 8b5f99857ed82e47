#pragma once
// Reply rows of the device, ICC and APDU, PIN and data encryption, VIRAR, NFC and VAS, printer and settings
// commands. Each row reads the reply's TLV dictionary, fills the wrapper and schedules one result handler (or one
// error), as every reply row does.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class ZazEvezov3_MainController;

// The shared status decoders the rows read through. The defaults cover the printer and terminal-setting status
// tables; the reader error status (DF822D), the GPRS settings value and the device-information decoder are
// provided by their own module, which sets them here.
struct DRENNIK_EXPORT ZazEvezov3_ReplyStatusDecoders {
  // {"errorType", "errorMessage", "isSPoCError"} of a DF822D value with its DF827C detail (may be empty).
  std::function<platform::Dictionary(const std::string& value, const std::string& additionalInfo)>
      decodeErrorStatus_DF822D;
  std::function<platform::Dictionary(const std::string& value)> decodeDF8238Value;
  std::function<platform::Dictionary(const platform::Dictionary& tlv)> decodeDeviceInfoTlv;

  static ZazEvezov3_ReplyStatusDecoders& shared();
  // Printer status of DF52: 212 Success, 213 no paper or cover open, 214 wrong command, 215 overheat, 216 error.
  static int getPrinterStatus_DF52(const std::string& value);
};

class DRENNIK_EXPORT ZazEvezov3_DeviceReplyRows {
 public:
  static void registerWith(ZazEvezov3_MainController& controller);

  // Terminal-setting status of a DF54 (read) or DF55 (update) value: 217..224, -2 when absent; an unknown value
  // schedules error 57 and answers -1.
  static int getZazEvezov3_GlobalEnum_DF54_DF55(ZazEvezov3_MainController& controller, const std::string& tagName,
                                                 const std::optional<std::string>& value);
  // Per-tag statuses of the E0/E1 templates: {tag or its name: status, "kZazEvezov3_Wrapper_EnumValue1": last}.
  static platform::Dictionary decodeReadUpdateTerminalSettingE0E1ErrorEnum(ZazEvezov3_MainController& controller,
                                                                          const platform::Dictionary& statuses,
                                                                          bool isReadSetting);
  // The template under `tagID` of a settings reply decoded: an AID list for the AID replies (enums 165, 167),
  // else a tag dictionary; empty when the tag is absent.
  static platform::Dictionary getE0ToE4DecodedTlvDict(ZazEvezov3_MainController& controller, int replyEnum,
                                                      const std::optional<std::string>& tagID,
                                                      const platform::Dictionary& tlvDict);

  // The VIRAR batch under way: its entries, the key sent last and the answers so far.
  static void startVirarBatch(const platform::Dictionary& batch);
  [[nodiscard]] static std::optional<platform::Array> takeNextVirarBatchEntry();
  static void clearCurrKeyOfSentBatch();
  static void clearVirarBatch();
};

}  // namespace drennik
