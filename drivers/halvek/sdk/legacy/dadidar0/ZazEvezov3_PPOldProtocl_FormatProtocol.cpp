/*
 * Holds the fixed table that pairs each command name with its one-byte identifier, and answers
 * lookups in both directions. All four methods read the same constexpr array through commands(),
 * so a new row reaches each of them at once. The searching and the dictionary building are done by
 * the legacy_table helpers, and this code supplies only the data and its order. Nothing is
 * modified at run time, so the calls may come in any order.
 */
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"

#include <array>

#include "drivers/halvek/sdk/legacy/LegacyCommandTable.h"

namespace drennik {

namespace {

// By identifier; where names share a byte, the one a received frame stands for comes first.
constexpr std::array<ZazEvezov3_PPOldProtocl_Command, 101> kTable{{
    {"kCmdSet_SetAmount_0x04", 0x04},
    {"kCmdSet_SetAmount_0x05", 0x05},
    {"kCmdSet_SelectApplicationList_0x06", 0x06},
    {"kCmdSet_SelectApplicationList_0x07", 0x07},
    {"kCmdSet_GetDeviceInfo_0x08", 0x08},
    {"kCmdSet_testCommandFormat_0xXX", 0x08},
    {"kCmdSet_GetDeviceInfo_0x09", 0x09},
    {"kCmdSet_EnteringPin_0x0A", 0x0A},
    {"kCmdSet_EnteringPin_0x0B", 0x0B},
    {"kCmdSet_RequestCheckOnlineConnectivity_0x0C", 0x0C},
    {"kCmdSet_RequestCheckOnlineConnectivity_0x0D", 0x0D},
    {"kCmdSet_onRequestOnlineProcess_0x0F", 0x0F},
    {"kCmdSet_OutputTransactionResult_0x11", 0x11},
    {"kCmdSet_GetDataFromServer_0x12", 0x12},
    {"kCmdSet_BatchDataCapture_0x15", 0x15},
    {"kCmdSet_TransactionLog_0x17", 0x17},
    {"kCmdSet_ReversalData_0x19", 0x19},
    {"kCmdSet_RequestAdvice_0x1B", 0x1B},
    {"kCmdSet_Referral_0x1C", 0x1C},
    {"kCmdSet_Referral_0x1D", 0x1D},
    {"kCmdSet_DisplayMessage_0x21", 0x21},
    {"kCmdSet_ClearDisplayMessage_23", 0x23},
    {"kCmdSet_FinalConfirm_0x24", 0x24},
    {"kCmdSet_FinalConfirm_0x25", 0x25},
    {"kCmdSet_PowerOnIcc_0x26", 0x26},
    {"kCmdSet_PowerOnIcc_0x27", 0x27},
    {"kCmdSet_PowerOffIcc_0x28", 0x28},
    {"kCmdSet_PowerOffIcc_0x29", 0x29},
    {"kCmdSet_getEmvCardData_0x2C", 0x2C},
    {"kCmdSet_getEmvCardData_0x2D", 0x2D},
    {"kCmdSet_AmountConfirm_0x30", 0x30},
    {"kCmdSet_RequestSwipeOrInsertCard_0x32", 0x32},
    {"kCmdSet_PinEntryResult_0x33", 0x33},
    {"kCmdSet_PowerOff_0x34", 0x34},
    {"kCmdSet_RequestInsertCard_0x35", 0x35},
    {"kCmdSet_encryptData_0x42", 0x42},
    {"kCmdSet_encryptData_0x43", 0x43},
    {"kCmdSet_VerifyID_0x44", 0x44},
    {"kCmdSet_VerifyID_0x45", 0x45},
    {"kCmdSet_UpdateTerminalSetting_0x46", 0x46},
    {"kCmdSet_UpdateTerminalSetting_0x47", 0x47},
    {"kCmdSet_ReadTerminalSetting_0x48", 0x48},
    {"kCmdSet_ReadTerminalSetting_0x49", 0x49},
    {"kCmdSet_onReturnFailureMessage_0x4D", 0x4D},
    {"kCmdSet_PowerDown_0x4E", 0x4E},
    {"kCmdSet_Init_0x50", 0x50},
    {"kCmdSet_Init_0x51", 0x51},
    {"kCmdSet_StartPrintingMode_0x52", 0x52},
    {"kCmdSet_Init_0x53", 0x53},
    {"kCmdSet_StartUp_0x55", 0x55},
    {"kCmdSet_DeviceReturnAmount_0x57", 0x57},
    {"kCmdSet_RequestReceipt_0x59", 0x59},
    {"kCmdSet_EndPrinterOperation_0x5B", 0x5B},
    {"kCmdSet_DisableInputAmount_0x5C", 0x5C},
    {"kCmdSet_EnableInputAmount_0x5C", 0x5C},
    {"kCmdSet_PrintCommand_0x5E", 0x5E},
    {"kCmdSet_PrintCommand_0x5F", 0x5F},
    {"kCmdSet_ForceDisconnectBT_0x60", 0x60},
    {"kCmdSet_CAPK_getCAPKDetail_0x64", 0x64},
    {"kCmdSet_CAPK_getCAPKDetail_0x65", 0x65},
    {"kCmdSet_StartUp_0x66", 0x66},
    {"kCmdSet_CAPK_findCAPKLocation_0x66", 0x66},
    {"kCmdSet_CAPK_findCAPKLocation_0x67", 0x67},
    {"kCmdSet_CAPK_updateCAPK_0x68", 0x68},
    {"kCmdSet_CAPK_updateCAPK_0x69", 0x69},
    {"kCmdSet_CAPK_getEmvReportList_0x6A", 0x6A},
    {"kCmdSet_CAPK_getEmvReportList_0x6B", 0x6B},
    {"kCmdSet_CAPK_getEmvReport_0x6C", 0x6C},
    {"kCmdSet_CAPK_getEmvReport_0x6D", 0x6D},
    {"kCmdSet_CAPK_getCAPKList_0x6E", 0x6E},
    {"kCmdSet_CAPK_getCAPKList_0x6F", 0x6F},
    {"kCmdSet_EnteringPinForSwipeCard_0x70", 0x70},
    {"kCmdSet_EnteringPinForSwipeCard_0x71", 0x71},
    {"kCmdSet_GetPhoneNumber_0x72", 0x72},
    {"kCmdSet_GetPhoneNumber_0x73", 0x73},
    {"kCmdSet_CancelGetPhoneNumber_0x74", 0x74},
    {"kCmdSet_APDU_Send_0x78", 0x78},
    {"kCmdSet_APDU_Receive_0x79", 0x79},
    {"kCmdSet_CheckCardStatus_0x7A", 0x7A},
    {"kCmdSet_CheckCardStatus_0x7B", 0x7B},
    {"kCmdSet_ActiveSetAmount_0x7C", 0x7C},
    {"kCmdSet_CancelCheckCard_0x7E", 0x7E},
    {"kCmdSet_TerminalTime_0x80", 0x80},
    {"kCmdSet_TerminalTime_0x81", 0x81},
    {"kCmdSet_StartEMV_0x86", 0x86},
    {"kCmdSet_StartEMVResult_0x87", 0x87},
    {"kCmdSet_InjectSessionKey_0x90", 0x90},
    {"kCmdSet_KeyInjection_0x90", 0x90},
    {"kCmdSet_OTA_0x90", 0x90},
    {"kCmdSet_InjectSessionKey_0x91", 0x91},
    {"kCmdSet_KeyInjection_0x91", 0x91},
    {"kCmdSet_OTA_0x91", 0x91},
    {"kCmdSet_onReturnFinancialConfirmationMessage_0x93", 0x93},
    {"kCmdSet_onRequestAuthorisation_0x95", 0x95},
    {"kCmdSet_onRequestFinancialTransaction_0x97", 0x97},
    {"kCmdSet_keyExchange_0xA0", 0xA0},
    {"kCmdSet_keyExchangeResult_0xA1", 0xA1},
    {"kCmdSet_InjectSessionKeyWithData_0xA2", 0xA2},
    {"kCmdSet_InjectSessionKeyWithDataResult_0xA3", 0xA3},
    {"kCmdSet_Ack_0xF1", 0xF1},
    {"kCmdSet_StartSwipe_0xFA", 0xFA},
}};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and the caller
// owns nothing. The size 101 is written by hand and must follow the rows: one row too many fails
// to compile, while a size larger than the rows would leave trailing entries with a null name and
// identifier 0.
std::span<const ZazEvezov3_PPOldProtocl_Command> ZazEvezov3_PPOldProtocl_FormatProtocol::commands() { return kTable; }

// Keyed by name because the names are unique and the bytes are not. 0x90, for example, belongs to
// three names, and a dictionary keyed by byte could hold only one of them, whereas here all 101
// rows keep their own entry.
platform::Dictionary ZazEvezov3_PPOldProtocl_FormatProtocol::GetCmdSetDict() {
  return legacy_table::nameToIdDictionary(commands());
}

// This direction is unambiguous, since no name occurs twice in the table: "kCmdSet_OTA_0x90" and
// "kCmdSet_KeyInjection_0x90" both give 0x90. The byte comes from the row and not from the digits
// in the name, which matters for "kCmdSet_testCommandFormat_0xXX", whose row holds 0x08.
std::optional<uint8_t> ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(std::string_view name) {
  return legacy_table::idOf(commands(), name);
}

// Row order decides the answer for a shared byte: 0x08 gives the GetDeviceInfo name, 0x5C the
// DisableInputAmount name, 0x66 the StartUp name, and 0x90 and 0x91 their InjectSessionKey names.
// Sorting the rows or putting a new name above one of these would change how received frames are
// read.
std::string ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdNameByCmdID(uint8_t id) { return legacy_table::nameOf(commands(), id); }

}  // namespace drennik
