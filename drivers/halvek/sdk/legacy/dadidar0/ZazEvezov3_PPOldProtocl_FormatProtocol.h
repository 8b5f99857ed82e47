/*
 * Gives the controller two views of one command set: static lookups between names and bytes, and
 * named constants that spell the same names for use in code. A command to be sent starts as a
 * constant and becomes a byte through getCmdIdByCmdName; a received byte goes through
 * getCmdNameByCmdID, and the resulting name can be compared with the constants. The two directions
 * are not exact inverses: kCmdSet_OTA_0x90 becomes 0x90, which comes back as
 * kCmdSet_InjectSessionKey_0x90.
 */
#pragma once
// The command table of DadiDar readers on the old firmware: every message on that link carries a one-byte command
// identifier, and the controller names each command kCmdSet_<Name>_0x<HH>. Several names share one byte (requests
// and replies that the reader tells apart by direction); the controller always sends by name, so a shared byte is
// only ever turned back into a name for a received frame, where the table order makes the reader's own message win
// (0x66 is the start-up message, never the CA public key location request).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

// One row of the table. The name is a plain pointer to a string literal, which lets the table be
// constexpr and leaves nothing to free. The name identifies the row; the id may repeat in other
// rows. Rows are written as {name, id}, so the order of the two fields matters.
struct DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_Command {
  const char* name;
  uint8_t id;
};

// Has only static members and no state, so it is used without an instance.
class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_FormatProtocol {
 public:
  // The table in lookup order (received bytes resolve to the first name that holds them).
  [[nodiscard]] static std::span<const ZazEvezov3_PPOldProtocl_Command> commands();
  // A new copy of the table, name to identifier, for frame validation.
  [[nodiscard]] static platform::Dictionary GetCmdSetDict();
  // The byte to send for a name. The optional keeps an unknown name apart from a real identifier,
  // so check it before building a frame.
  [[nodiscard]] static std::optional<uint8_t> getCmdIdByCmdName(std::string_view name);
  // The name a received byte stands for; "" when none does.
  [[nodiscard]] static std::string getCmdNameByCmdID(uint8_t id);
};

// Names the controller uses in code.
namespace dadidar0 {
// These constants hold names, not bytes. Each must match its table row character for character,
// because the table spells its own literals and the compiler does not check one against the other.
// Compare them as strings: == between two const char* values compares addresses, while comparing
// with a std::string compares the text.
inline constexpr const char* kCmdSet_SetAmount_0x04 = "kCmdSet_SetAmount_0x04";
inline constexpr const char* kCmdSet_SetAmount_0x05 = "kCmdSet_SetAmount_0x05";
inline constexpr const char* kCmdSet_SelectApplicationList_0x06 = "kCmdSet_SelectApplicationList_0x06";
inline constexpr const char* kCmdSet_SelectApplicationList_0x07 = "kCmdSet_SelectApplicationList_0x07";
inline constexpr const char* kCmdSet_GetDeviceInfo_0x08 = "kCmdSet_GetDeviceInfo_0x08";
// Shares 0x08 with kCmdSet_GetDeviceInfo_0x08, which stands first in the table, so a received 0x08
// never resolves to this name. The suffix has no hex digits, so the byte can be had only from the
// table.
inline constexpr const char* kCmdSet_testCommandFormat_0xXX = "kCmdSet_testCommandFormat_0xXX";
inline constexpr const char* kCmdSet_GetDeviceInfo_0x09 = "kCmdSet_GetDeviceInfo_0x09";
inline constexpr const char* kCmdSet_EnteringPin_0x0A = "kCmdSet_EnteringPin_0x0A";
inline constexpr const char* kCmdSet_EnteringPin_0x0B = "kCmdSet_EnteringPin_0x0B";
inline constexpr const char* kCmdSet_RequestCheckOnlineConnectivity_0x0C = "kCmdSet_RequestCheckOnlineConnectivity_0x0C";
inline constexpr const char* kCmdSet_RequestCheckOnlineConnectivity_0x0D = "kCmdSet_RequestCheckOnlineConnectivity_0x0D";
inline constexpr const char* kCmdSet_onRequestOnlineProcess_0x0F = "kCmdSet_onRequestOnlineProcess_0x0F";
inline constexpr const char* kCmdSet_OutputTransactionResult_0x11 = "kCmdSet_OutputTransactionResult_0x11";
inline constexpr const char* kCmdSet_GetDataFromServer_0x12 = "kCmdSet_GetDataFromServer_0x12";
inline constexpr const char* kCmdSet_BatchDataCapture_0x15 = "kCmdSet_BatchDataCapture_0x15";
inline constexpr const char* kCmdSet_TransactionLog_0x17 = "kCmdSet_TransactionLog_0x17";
inline constexpr const char* kCmdSet_ReversalData_0x19 = "kCmdSet_ReversalData_0x19";
inline constexpr const char* kCmdSet_RequestAdvice_0x1B = "kCmdSet_RequestAdvice_0x1B";
inline constexpr const char* kCmdSet_Referral_0x1C = "kCmdSet_Referral_0x1C";
inline constexpr const char* kCmdSet_Referral_0x1D = "kCmdSet_Referral_0x1D";
inline constexpr const char* kCmdSet_DisplayMessage_0x21 = "kCmdSet_DisplayMessage_0x21";
// The suffix lacks the usual 0x, and the table row is spelled the same way. Changing the text in
// one place alone would break the lookup.
inline constexpr const char* kCmdSet_ClearDisplayMessage_23 = "kCmdSet_ClearDisplayMessage_23";
inline constexpr const char* kCmdSet_FinalConfirm_0x24 = "kCmdSet_FinalConfirm_0x24";
inline constexpr const char* kCmdSet_FinalConfirm_0x25 = "kCmdSet_FinalConfirm_0x25";
// The 0x26 and 0x28 names of this pair of commands stand near the end of the list. Order has no
// effect among these constants, unlike in the table.
inline constexpr const char* kCmdSet_PowerOnIcc_0x27 = "kCmdSet_PowerOnIcc_0x27";
inline constexpr const char* kCmdSet_PowerOffIcc_0x29 = "kCmdSet_PowerOffIcc_0x29";
inline constexpr const char* kCmdSet_getEmvCardData_0x2C = "kCmdSet_getEmvCardData_0x2C";
inline constexpr const char* kCmdSet_getEmvCardData_0x2D = "kCmdSet_getEmvCardData_0x2D";
inline constexpr const char* kCmdSet_AmountConfirm_0x30 = "kCmdSet_AmountConfirm_0x30";
inline constexpr const char* kCmdSet_RequestSwipeOrInsertCard_0x32 = "kCmdSet_RequestSwipeOrInsertCard_0x32";
inline constexpr const char* kCmdSet_PinEntryResult_0x33 = "kCmdSet_PinEntryResult_0x33";
inline constexpr const char* kCmdSet_PowerOff_0x34 = "kCmdSet_PowerOff_0x34";
inline constexpr const char* kCmdSet_RequestInsertCard_0x35 = "kCmdSet_RequestInsertCard_0x35";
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
inline constexpr const char* kCmdSet_StartPrintingMode_0x52 = "kCmdSet_StartPrintingMode_0x52";
// Three names share the Init stem, with 0x50, 0x51 and 0x53, so the suffix is the only thing that
// tells them apart.
inline constexpr const char* kCmdSet_Init_0x53 = "kCmdSet_Init_0x53";
inline constexpr const char* kCmdSet_StartUp_0x55 = "kCmdSet_StartUp_0x55";
inline constexpr const char* kCmdSet_DeviceReturnAmount_0x57 = "kCmdSet_DeviceReturnAmount_0x57";
inline constexpr const char* kCmdSet_RequestReceipt_0x59 = "kCmdSet_RequestReceipt_0x59";
inline constexpr const char* kCmdSet_EndPrinterOperation_0x5B = "kCmdSet_EndPrinterOperation_0x5B";
// Shares 0x5C with the Enable name below. This one comes first in the table, so a received 0x5C
// always reads as Disable, and the identifier alone cannot tell the two apart.
inline constexpr const char* kCmdSet_DisableInputAmount_0x5C = "kCmdSet_DisableInputAmount_0x5C";
inline constexpr const char* kCmdSet_EnableInputAmount_0x5C = "kCmdSet_EnableInputAmount_0x5C";
inline constexpr const char* kCmdSet_PrintCommand_0x5E = "kCmdSet_PrintCommand_0x5E";
inline constexpr const char* kCmdSet_PrintCommand_0x5F = "kCmdSet_PrintCommand_0x5F";
inline constexpr const char* kCmdSet_ForceDisconnectBT_0x60 = "kCmdSet_ForceDisconnectBT_0x60";
inline constexpr const char* kCmdSet_CAPK_getCAPKDetail_0x65 = "kCmdSet_CAPK_getCAPKDetail_0x65";
// Wins 0x66 over kCmdSet_CAPK_findCAPKLocation_0x66 by table order. kCmdSet_StartUp_0x55 is a
// separate name with a byte of its own.
inline constexpr const char* kCmdSet_StartUp_0x66 = "kCmdSet_StartUp_0x66";
inline constexpr const char* kCmdSet_CAPK_findCAPKLocation_0x67 = "kCmdSet_CAPK_findCAPKLocation_0x67";
inline constexpr const char* kCmdSet_CAPK_updateCAPK_0x68 = "kCmdSet_CAPK_updateCAPK_0x68";
inline constexpr const char* kCmdSet_CAPK_updateCAPK_0x69 = "kCmdSet_CAPK_updateCAPK_0x69";
inline constexpr const char* kCmdSet_CAPK_getEmvReportList_0x6B = "kCmdSet_CAPK_getEmvReportList_0x6B";
inline constexpr const char* kCmdSet_CAPK_getEmvReport_0x6D = "kCmdSet_CAPK_getEmvReport_0x6D";
inline constexpr const char* kCmdSet_CAPK_getCAPKList_0x6F = "kCmdSet_CAPK_getCAPKList_0x6F";
inline constexpr const char* kCmdSet_EnteringPinForSwipeCard_0x70 = "kCmdSet_EnteringPinForSwipeCard_0x70";
inline constexpr const char* kCmdSet_EnteringPinForSwipeCard_0x71 = "kCmdSet_EnteringPinForSwipeCard_0x71";
inline constexpr const char* kCmdSet_GetPhoneNumber_0x72 = "kCmdSet_GetPhoneNumber_0x72";
inline constexpr const char* kCmdSet_GetPhoneNumber_0x73 = "kCmdSet_GetPhoneNumber_0x73";
inline constexpr const char* kCmdSet_CancelGetPhoneNumber_0x74 = "kCmdSet_CancelGetPhoneNumber_0x74";
inline constexpr const char* kCmdSet_APDU_Receive_0x79 = "kCmdSet_APDU_Receive_0x79";
inline constexpr const char* kCmdSet_CheckCardStatus_0x7A = "kCmdSet_CheckCardStatus_0x7A";
inline constexpr const char* kCmdSet_CheckCardStatus_0x7B = "kCmdSet_CheckCardStatus_0x7B";
inline constexpr const char* kCmdSet_ActiveSetAmount_0x7C = "kCmdSet_ActiveSetAmount_0x7C";
inline constexpr const char* kCmdSet_CancelCheckCard_0x7E = "kCmdSet_CancelCheckCard_0x7E";
inline constexpr const char* kCmdSet_TerminalTime_0x80 = "kCmdSet_TerminalTime_0x80";
inline constexpr const char* kCmdSet_TerminalTime_0x81 = "kCmdSet_TerminalTime_0x81";
inline constexpr const char* kCmdSet_StartEMV_0x86 = "kCmdSet_StartEMV_0x86";
inline constexpr const char* kCmdSet_StartEMVResult_0x87 = "kCmdSet_StartEMVResult_0x87";
// For sending only, as is the OTA name below: both give 0x90, but a received 0x90 resolves to
// kCmdSet_InjectSessionKey_0x90, so a test of a received name against either of these would never
// match.
inline constexpr const char* kCmdSet_KeyInjection_0x90 = "kCmdSet_KeyInjection_0x90";
inline constexpr const char* kCmdSet_OTA_0x90 = "kCmdSet_OTA_0x90";
inline constexpr const char* kCmdSet_onReturnFinancialConfirmationMessage_0x93 = "kCmdSet_onReturnFinancialConfirmationMessage_0x93";
inline constexpr const char* kCmdSet_onRequestAuthorisation_0x95 = "kCmdSet_onRequestAuthorisation_0x95";
inline constexpr const char* kCmdSet_onRequestFinancialTransaction_0x97 = "kCmdSet_onRequestFinancialTransaction_0x97";
inline constexpr const char* kCmdSet_keyExchange_0xA0 = "kCmdSet_keyExchange_0xA0";
inline constexpr const char* kCmdSet_keyExchangeResult_0xA1 = "kCmdSet_keyExchangeResult_0xA1";
// Has a byte to itself, unlike 0x91, which three table names share. Those three have no constant
// here, and a received 0x91 resolves to "kCmdSet_InjectSessionKey_0x91".
inline constexpr const char* kCmdSet_InjectSessionKeyWithDataResult_0xA3 = "kCmdSet_InjectSessionKeyWithDataResult_0xA3";
inline constexpr const char* kCmdSet_PowerOnIcc_0x26 = "kCmdSet_PowerOnIcc_0x26";
inline constexpr const char* kCmdSet_PowerOffIcc_0x28 = "kCmdSet_PowerOffIcc_0x28";
inline constexpr const char* kCmdSet_APDU_Send_0x78 = "kCmdSet_APDU_Send_0x78";
inline constexpr const char* kCmdSet_InjectSessionKeyWithData_0xA2 = "kCmdSet_InjectSessionKeyWithData_0xA2";
// First of the three 0x90 names in the table, and so the one a received 0x90 yields.
inline constexpr const char* kCmdSet_InjectSessionKey_0x90 = "kCmdSet_InjectSessionKey_0x90";
inline constexpr const char* kCmdSet_CAPK_getCAPKList_0x6E = "kCmdSet_CAPK_getCAPKList_0x6E";
inline constexpr const char* kCmdSet_CAPK_getCAPKDetail_0x64 = "kCmdSet_CAPK_getCAPKDetail_0x64";
// Usable for looking up the byte to send; a received 0x66 yields kCmdSet_StartUp_0x66 instead.
inline constexpr const char* kCmdSet_CAPK_findCAPKLocation_0x66 = "kCmdSet_CAPK_findCAPKLocation_0x66";
inline constexpr const char* kCmdSet_CAPK_getEmvReportList_0x6A = "kCmdSet_CAPK_getEmvReportList_0x6A";
inline constexpr const char* kCmdSet_CAPK_getEmvReport_0x6C = "kCmdSet_CAPK_getEmvReport_0x6C";
inline constexpr const char* kCmdSet_Ack_0xF1 = "kCmdSet_Ack_0xF1";
inline constexpr const char* kCmdSet_StartSwipe_0xFA = "kCmdSet_StartSwipe_0xFA";
// The only constant here that is a byte and not a name, so it can be compared with a raw
// identifier without a lookup. It repeats the value in the kCmdSet_Ack_0xF1 row, and the two must
// change together.
inline constexpr uint8_t kAckId = 0xF1;
}  // namespace dadidar0

}  // namespace drennik
