#pragma once
// Command enums of the current reader protocol that the controller's own steps name (the full enum-to-identifier
// table is ZazEvezov3_FormatProtocol's). Values are the wire protocol's and never change.
namespace drennik::zaz3 {

inline constexpr int kCmd_None = 0;
inline constexpr int kCmd_StartUp = 1;                 // "55"
inline constexpr int kCmd_Init0x50 = 3;                // "50"
inline constexpr int kCmd_InitResult_5003 = 6;         // "5003"
inline constexpr int kCmd_InitResult_5007 = 7;         // "5007"
inline constexpr int kCmd_IsDeviceHere = 9;            // "FFFFFFFF": two tones, not a frame
inline constexpr int kCmd_ForceDisconnectBT = 25;      // "802A"
inline constexpr int kCmd_GetDeviceInfo = 27;          // "8000"
inline constexpr int kCmd_StartEmvWithData = 59;       // "8200"
inline constexpr int kCmd_SpocOTA = 106;               // "8300"
inline constexpr int kCmd_SpocCommand = 108;           // "8CF4"
inline constexpr int kCmd_Heartbeat = 112;             // "800E"
inline constexpr int kCmd_NoOperation = 113;           // "800E"
inline constexpr int kCmd_StartPrinting = 119;         // "8108"
inline constexpr int kCmd_SendPrintData = 123;         // "8116"
inline constexpr int kCmd_StopNfcDetection = 184;      // "8262"
inline constexpr int kCmd_GetCAPKList = 190;           // "8280"
inline constexpr int kCmd_EnableBluetoothByAudio = 209;  // "8032"

// Device information types (currDeviceInfoType) the send path tells apart.
inline constexpr int kDeviceInfoType_Audio = 2;

}  // namespace drennik::zaz3
