/*
 * Holds the single table that links command names to their one-byte identifiers and answers
 * lookups in both directions. The public methods keep no state and hand the table to the shared
 * legacy_table helpers, so a new command needs only a new row. The declared size must grow with
 * it: too many rows do not compile, while too few would leave an entry with a null name. Row order
 * matters wherever two names share an identifier.
 */
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"

#include <array>

#include "drivers/halvek/sdk/legacy/LegacyCommandTable.h"

namespace drennik {

namespace {

// By identifier. 0x87 resolves to the start result, the only way the reader uses it.
constexpr std::array<ZazEvezov3_EmvSwOldProtocl_Command, 73> kTable{{
    {"kCmdSet_SetAmount_0x04", 0x04},
    {"kCmdSet_SetAmount_0x05", 0x05},
    {"kCmdSet_SelectApplicationList_0x06", 0x06},
    {"kCmdSet_SelectApplicationList_0x07", 0x07},
    {"kCmdSet_GetDeviceInfo_0x08", 0x08},
    {"kCmdSet_GetDeviceInfo_0x09", 0x09},
    {"kCmdSet_EnteringPin_0x0A", 0x0A},
    {"kCmdSet_EnteringPin_0x0B", 0x0B},
    {"kCmdSet_RequestCheckOnlineConnectivity_0x0C", 0x0C},
    {"kCmdSet_RequestCheckOnlineConnectivity_0x0D", 0x0D},
    {"kCmdSet_onRequestOnlineProcess_0x0F", 0x0F},
    {"kCmdSet_OutputZazEvezov3_GlobalEnum_TransactionResult_0x11", 0x11},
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
    {"kCmdSet_getKsn_0x2A", 0x2A},
    {"kCmdSet_getKsn_0x2B", 0x2B},
    {"kCmdSet_getEmvCardData_0x2C", 0x2C},
    {"kCmdSet_getEmvCardData_0x2D", 0x2D},
    {"kCmdSet_encryptPin_0x40", 0x40},
    {"kCmdSet_encryptPin_0x41", 0x41},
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
    {"kCmdSet_CAPK_getCAPKList_0x60", 0x60},
    {"kCmdSet_CAPK_getCAPKList_0x61", 0x61},
    {"kCmdSet_CAPK_getCAPKDetail_0x64", 0x64},
    {"kCmdSet_CAPK_getCAPKDetail_0x65", 0x65},
    {"kCmdSet_CAPK_findCAPKLocation_0x66", 0x66},
    {"kCmdSet_CAPK_findCAPKLocation_0x67", 0x67},
    {"kCmdSet_CAPK_updateCAPK_0x68", 0x68},
    {"kCmdSet_CAPK_updateCAPK_0x69", 0x69},
    {"kCmdSet_CAPK_getEmvReportList_0x6A", 0x6A},
    {"kCmdSet_CAPK_getEmvReportList_0x6B", 0x6B},
    {"kCmdSet_CAPK_getEmvReport_0x6C", 0x6C},
    {"kCmdSet_CAPK_getEmvReport_0x6D", 0x6D},
    {"kCmdSet_ExchangeApdu_0x76", 0x76},
    {"kCmdSet_ExchangeApdu_0x77", 0x77},
    {"kCmdSet_APDU_Send_0x78", 0x78},
    {"kCmdSet_APDU_Receive_0x79", 0x79},
    {"kCmdSet_CheckCardStatus_0x7A", 0x7A},
    {"kCmdSet_CheckCardStatus_0x7B", 0x7B},
    {"kCmdSet_CancelCheckCard_0x7E", 0x7E},
    {"kCmdSet_TerminalTime_0x80", 0x80},
    {"kCmdSet_TerminalTime_0x81", 0x81},
    {"kCmdSet_StartEMV_0x86", 0x86},
    {"kCmdSet_StartEMVResult_0x87", 0x87},
    {"kCmdSet_StartEmvWithOtherData_0x87", 0x87},
    {"kCmdSet_onReturnFinancialConfirmationMessage_0x93", 0x93},
    {"kCmdSet_onRequestAuthorisation_0x95", 0x95},
    {"kCmdSet_onRequestFinancialTransaction_0x97", 0x97},
    {"kCmdSet_Ack_0xF1", 0xF1},
}};

}  // namespace

// Returns a view of the constant table, not a copy. The table lives as long as the program, so
// callers may keep the span.
std::span<const ZazEvezov3_EmvSwOldProtocl_Command> ZazEvezov3_EmvSwOldProtocl_FormatProtocol::commands() {
  return kTable;
}

// Keyed by name, so both names of 0x87 can stand side by side, which a dictionary keyed by
// identifier could not hold.
platform::Dictionary ZazEvezov3_EmvSwOldProtocl_FormatProtocol::GetCmdSetDict() {
  return legacy_table::nameToIdDictionary(commands());
}

// The optional result keeps an unknown name apart from a real identifier; "kCmdSet_Ack_0xF1" gives
// 0xF1.
std::optional<uint8_t> ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdIdByCmdName(std::string_view name) {
  return legacy_table::idOf(commands(), name);
}

// The search relies on the row order: swapping the two 0x87 rows would turn a received start
// result into the name of the sent command. An identifier without a row, such as 0x0E, gives an
// empty name.
std::string ZazEvezov3_EmvSwOldProtocl_FormatProtocol::getCmdNameByCmdID(uint8_t id) { return legacy_table::nameOf(commands(), id); }

}  // namespace drennik
