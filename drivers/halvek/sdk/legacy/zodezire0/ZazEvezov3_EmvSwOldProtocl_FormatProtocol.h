/*
 * Declares the lookups between command names and identifiers, together with constants for the
 * names used in code. Senders pass a name constant, and the table supplies the byte that belongs
 * to it; for received frames the path runs the other way, from byte to name. The constants and the
 * table rows are separate copies of the same text, so a name must be changed in both places.
 * Nothing here holds state that changes.
 */
#pragma once
// The command table of ZodEzire readers (the audio-jack card reader on the old firmware): every frame carries a
// one-byte command identifier, named kCmdSet_<Name>_0x<HH>. 0x87 has two names, the start with terminal data
// (sent) and the start result (received); a received 0x87 always resolves to the start result.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

// One row of the table. The rows point at string literals, so no row owns or frees its name, and
// the whole table can be a compile-time constant.
struct DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_Command {
  const char* name;
  uint8_t id;
};

// A group of static functions over one constant table; no object is needed to call them.
class DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_FormatProtocol {
 public:
  // The table in lookup order (a received byte resolves to the first name that holds it).
  [[nodiscard]] static std::span<const ZazEvezov3_EmvSwOldProtocl_Command> commands();
  // A new copy of the table, name to identifier, also used for frame validation.
  [[nodiscard]] static platform::Dictionary GetCmdSetDict();
  // Searches by the full name, suffix included, and gives std::nullopt when no row has it.
  [[nodiscard]] static std::optional<uint8_t> getCmdIdByCmdName(std::string_view name);
  // The name a received byte stands for; "" when none does.
  [[nodiscard]] static std::string getCmdNameByCmdID(uint8_t id);
};

// Names and identifiers the controller uses in code.
namespace zodezire0 {
// Each constant must match its table row character for character. A typing error in the text still
// compiles and shows up only when the lookup finds no row.
inline constexpr const char* kCmdSet_SetAmount_0x04 = "kCmdSet_SetAmount_0x04";
inline constexpr const char* kCmdSet_SetAmount_0x05 = "kCmdSet_SetAmount_0x05";
inline constexpr const char* kCmdSet_SelectApplicationList_0x06 = "kCmdSet_SelectApplicationList_0x06";
inline constexpr const char* kCmdSet_SelectApplicationList_0x07 = "kCmdSet_SelectApplicationList_0x07";
// Sent by getDeviceInfo, and also by isDeviceHere, which differs only in the flag it sets first.
inline constexpr const char* kCmdSet_GetDeviceInfo_0x08 = "kCmdSet_GetDeviceInfo_0x08";
// The reply whose payload decodeDeviceInfo reads.
inline constexpr const char* kCmdSet_GetDeviceInfo_0x09 = "kCmdSet_GetDeviceInfo_0x09";
inline constexpr const char* kCmdSet_EnteringPin_0x0A = "kCmdSet_EnteringPin_0x0A";
inline constexpr const char* kCmdSet_EnteringPin_0x0B = "kCmdSet_EnteringPin_0x0B";
inline constexpr const char* kCmdSet_RequestCheckOnlineConnectivity_0x0C = "kCmdSet_RequestCheckOnlineConnectivity_0x0C";
inline constexpr const char* kCmdSet_RequestCheckOnlineConnectivity_0x0D = "kCmdSet_RequestCheckOnlineConnectivity_0x0D";
// Has no partner at 0x0E in the table, so identifiers cannot be assumed to come in pairs.
inline constexpr const char* kCmdSet_onRequestOnlineProcess_0x0F = "kCmdSet_onRequestOnlineProcess_0x0F";
// The constant's name is shorter than its text. The text is what must match the table row, so it
// keeps the longer spelling.
inline constexpr const char* kCmdSet_OutputTransactionResult_0x11 = "kCmdSet_OutputZazEvezov3_GlobalEnum_TransactionResult_0x11";
inline constexpr const char* kCmdSet_GetDataFromServer_0x12 = "kCmdSet_GetDataFromServer_0x12";
inline constexpr const char* kCmdSet_BatchDataCapture_0x15 = "kCmdSet_BatchDataCapture_0x15";
inline constexpr const char* kCmdSet_TransactionLog_0x17 = "kCmdSet_TransactionLog_0x17";
inline constexpr const char* kCmdSet_ReversalData_0x19 = "kCmdSet_ReversalData_0x19";
inline constexpr const char* kCmdSet_RequestAdvice_0x1B = "kCmdSet_RequestAdvice_0x1B";
inline constexpr const char* kCmdSet_Referral_0x1C = "kCmdSet_Referral_0x1C";
inline constexpr const char* kCmdSet_Referral_0x1D = "kCmdSet_Referral_0x1D";
inline constexpr const char* kCmdSet_DisplayMessage_0x21 = "kCmdSet_DisplayMessage_0x21";
// The suffix is "_23" without "0x", here and in the table row, so code that parsed the identifier
// out of a name would fail on it.
inline constexpr const char* kCmdSet_ClearDisplayMessage_23 = "kCmdSet_ClearDisplayMessage_23";
inline constexpr const char* kCmdSet_FinalConfirm_0x24 = "kCmdSet_FinalConfirm_0x24";
inline constexpr const char* kCmdSet_FinalConfirm_0x25 = "kCmdSet_FinalConfirm_0x25";
inline constexpr const char* kCmdSet_PowerOnIcc_0x26 = "kCmdSet_PowerOnIcc_0x26";
inline constexpr const char* kCmdSet_PowerOnIcc_0x27 = "kCmdSet_PowerOnIcc_0x27";
inline constexpr const char* kCmdSet_PowerOffIcc_0x28 = "kCmdSet_PowerOffIcc_0x28";
inline constexpr const char* kCmdSet_PowerOffIcc_0x29 = "kCmdSet_PowerOffIcc_0x29";
inline constexpr const char* kCmdSet_getKsn_0x2A = "kCmdSet_getKsn_0x2A";
// The reply to 0x2A, laid out as decodeKsn reads it, with the PIN, track and EMV key serial
// numbers first.
inline constexpr const char* kCmdSet_getKsn_0x2B = "kCmdSet_getKsn_0x2B";
inline constexpr const char* kCmdSet_getEmvCardData_0x2C = "kCmdSet_getEmvCardData_0x2C";
inline constexpr const char* kCmdSet_getEmvCardData_0x2D = "kCmdSet_getEmvCardData_0x2D";
inline constexpr const char* kCmdSet_encryptPin_0x40 = "kCmdSet_encryptPin_0x40";
inline constexpr const char* kCmdSet_encryptPin_0x41 = "kCmdSet_encryptPin_0x41";
// Carries one block of a longer text per frame, each with the block count and its own number.
inline constexpr const char* kCmdSet_encryptData_0x42 = "kCmdSet_encryptData_0x42";
inline constexpr const char* kCmdSet_encryptData_0x43 = "kCmdSet_encryptData_0x43";
inline constexpr const char* kCmdSet_VerifyID_0x44 = "kCmdSet_VerifyID_0x44";
inline constexpr const char* kCmdSet_VerifyID_0x45 = "kCmdSet_VerifyID_0x45";
inline constexpr const char* kCmdSet_UpdateTerminalSetting_0x46 = "kCmdSet_UpdateTerminalSetting_0x46";
inline constexpr const char* kCmdSet_UpdateTerminalSetting_0x47 = "kCmdSet_UpdateTerminalSetting_0x47";
inline constexpr const char* kCmdSet_ReadTerminalSetting_0x48 = "kCmdSet_ReadTerminalSetting_0x48";
inline constexpr const char* kCmdSet_ReadTerminalSetting_0x49 = "kCmdSet_ReadTerminalSetting_0x49";
inline constexpr const char* kCmdSet_onReturnFailureMessage_0x4D = "kCmdSet_onReturnFailureMessage_0x4D";
inline constexpr const char* kCmdSet_PowerDown_0x4E = "kCmdSet_PowerDown_0x4E";
inline constexpr const char* kCmdSet_Init_0x50 = "kCmdSet_Init_0x50";
inline constexpr const char* kCmdSet_Init_0x51 = "kCmdSet_Init_0x51";
// For the key and report commands from here to 0x6C only the even, sent identifiers have
// constants. Their odd counterparts, such as 0x61, exist only as table rows.
inline constexpr const char* kCmdSet_CAPK_getCAPKList_0x60 = "kCmdSet_CAPK_getCAPKList_0x60";
inline constexpr const char* kCmdSet_CAPK_getCAPKDetail_0x64 = "kCmdSet_CAPK_getCAPKDetail_0x64";
inline constexpr const char* kCmdSet_CAPK_findCAPKLocation_0x66 = "kCmdSet_CAPK_findCAPKLocation_0x66";
// Sent in numbered blocks like 0x42, and from the same stored array.
inline constexpr const char* kCmdSet_CAPK_updateCAPK_0x68 = "kCmdSet_CAPK_updateCAPK_0x68";
inline constexpr const char* kCmdSet_CAPK_getEmvReportList_0x6A = "kCmdSet_CAPK_getEmvReportList_0x6A";
inline constexpr const char* kCmdSet_CAPK_getEmvReport_0x6C = "kCmdSet_CAPK_getEmvReport_0x6C";
inline constexpr const char* kCmdSet_ExchangeApdu_0x76 = "kCmdSet_ExchangeApdu_0x76";
inline constexpr const char* kCmdSet_ExchangeApdu_0x77 = "kCmdSet_ExchangeApdu_0x77";
// Used for plain and for PKCS7 APDUs alike. The two differ in the length bytes and in a flag of
// the record, not in the command.
inline constexpr const char* kCmdSet_APDU_Send_0x78 = "kCmdSet_APDU_Send_0x78";
inline constexpr const char* kCmdSet_APDU_Receive_0x79 = "kCmdSet_APDU_Receive_0x79";
inline constexpr const char* kCmdSet_CheckCardStatus_0x7A = "kCmdSet_CheckCardStatus_0x7A";
inline constexpr const char* kCmdSet_CheckCardStatus_0x7B = "kCmdSet_CheckCardStatus_0x7B";
inline constexpr const char* kCmdSet_CancelCheckCard_0x7E = "kCmdSet_CancelCheckCard_0x7E";
inline constexpr const char* kCmdSet_TerminalTime_0x80 = "kCmdSet_TerminalTime_0x80";
inline constexpr const char* kCmdSet_TerminalTime_0x81 = "kCmdSet_TerminalTime_0x81";
inline constexpr const char* kCmdSet_StartEMV_0x86 = "kCmdSet_StartEMV_0x86";
// Shares 0x87 with the next constant. Looking up either name gives the same byte, but the byte
// leads back to this name only, because its row comes first.
inline constexpr const char* kCmdSet_StartEMVResult_0x87 = "kCmdSet_StartEMVResult_0x87";
inline constexpr const char* kCmdSet_StartEmvWithOtherData_0x87 = "kCmdSet_StartEmvWithOtherData_0x87";
inline constexpr const char* kCmdSet_onReturnFinancialConfirmationMessage_0x93 = "kCmdSet_onReturnFinancialConfirmationMessage_0x93";
inline constexpr const char* kCmdSet_onRequestAuthorisation_0x95 = "kCmdSet_onRequestAuthorisation_0x95";
inline constexpr const char* kCmdSet_onRequestFinancialTransaction_0x97 = "kCmdSet_onRequestFinancialTransaction_0x97";
inline constexpr const char* kCmdSet_Ack_0xF1 = "kCmdSet_Ack_0xF1";
// The same identifier as a number, for comparing a byte without a table lookup. It must stay equal
// to the id in the kCmdSet_Ack_0xF1 row.
inline constexpr uint8_t kAckId = 0xF1;
}  // namespace zodezire0

}  // namespace drennik
