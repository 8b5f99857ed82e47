#pragma once
// The status tags that recur across the reader's replies: the success byte (DE, DF35), the printer status (DF52),
// terminal-setting statuses (DF54 on read, DF55 on update, per tag of an E0/E1 list), the reader's numbered error
// status (DF822D, with the key lengths of DF827C), the GPRS settings value (DF8238) and the end-of-transaction
// marker (DF8221). Decoders that raise an error add it to an action list rather than raising it themselves.
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_ReplyStatus {
 public:
  using Dictionary = platform::Dictionary;

  // Printer statuses.
  static constexpr int kPrinter_Success = 212;
  static constexpr int kPrinter_PrinterError = 216;
  // Terminal-setting statuses.
  static constexpr int kSetting_InvalidValue = 224;
  // Reader error types that are not plain errors.
  static constexpr int kSPoCTokenError = 9771011;
  // The status returned by getZazEvezov3_GlobalEnum_DF54_DF55 for an absent value and for an unknown one.
  static constexpr int kStatusAbsent = -2;
  static constexpr int kStatusUnknown = -1;

  // True when "DF8221" is "01": the reply is the last of the transaction.
  [[nodiscard]] static bool isLastTransactionCommand(const Dictionary& tlv);
  // True only for "00" (the reader's success byte); false for anything else and for an absent tag.
  [[nodiscard]] static bool getBoolTagValue_DF35_DE(const std::string* value);
  [[nodiscard]] static bool getBoolTagValue_DF35_DE(const Dictionary& tlv, std::string_view tag);
  // 212 Success, 213 NoPaperOrCoverOpened, 214 WrongPrinterCommand, 215 Overheat, 216 PrinterError (any other).
  [[nodiscard]] static int getPrinterStatus_DF52(const std::string& value);
  // The terminal-setting status of a DF54/DF55 value: -2 when absent; -1, with a scheduled error 57 added to `out`,
  // for a value outside the table.
  [[nodiscard]] static int getZazEvezov3_GlobalEnum_DF54_DF55(const std::string& tag,
                                                              const std::optional<std::string>& value,
                                                              ZazEvezov3_ReplyActions& out);
  // {tag or its name: status, ..., EnumValue1: the last status stored (224 when none)} of a tag-to-status list.
  [[nodiscard]] static Dictionary decodeReadUpdateTerminalSettingE0E1ErrorEnum(const Dictionary& statuses,
                                                                              bool isReadSetting,
                                                                              ZazEvezov3_ReplyActions& out);
  // {"operator", "apn", "username", "password"}; malformed lengths give empty fields, never a failure; an absent
  // value gives an empty dictionary.
  [[nodiscard]] static Dictionary decodeDF8238Value(const std::optional<std::string>& value);
  // {"errorType", "errorMessage", "isSPoCError"} of a DF822D status, with DF827C's key lengths when given.
  [[nodiscard]] static Dictionary decodeErrorStatus_DF822D(const std::string& status,
                                                          const std::optional<std::string>& additionalInfo);
  // The error a reply's DF822D stands for: a scheduled "PS_onError:", or a secure-PIN error at once. Nothing
  // without DF822D.
  static void TC_onErrorByDF822D(const Dictionary& tlv, ZazEvezov3_ReplyActions& out);
};

}  // namespace drennik
