#pragma once
// The kinds of Corvane reader (the device type set through DUV_Device::setDeviceType) and what each one decides:
// framing, the transport that carries its frames, and how it lives through the application's background.
// One table, read by the small predicates below.
#include <cstdint>
#include <optional>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask::duv {

enum class Framing { Legacy, UKel, Revo };

struct DeviceTypeRow {
  int32_t type;
  Framing framing;
  // Suffix of the accessory protocol that carries the type's frames (after kAccessoryProtocolPrefix), or empty.
  std::string_view accessorySuffix;
  bool audioTransport;     // frames go to the audio reader when no Bluetooth LE link is up
  bool audioOperations;    // volume, cancel and the connected query of the audio reader are served
  bool audioConnect;       // connectToAudioReader is served
  bool staysInBackground;  // the connection is kept when the application enters the background
};

// The reader vendor's reverse-domain prefix in front of every accessory protocol suffix.
inline constexpr std::string_view kAccessoryProtocolPrefix = "com.corvane.";
inline constexpr std::string_view kSuffixBTKora = "RIZuv 200";
inline constexpr std::string_view kSuffixReader = "reader";
inline constexpr std::string_view kSuffixRIZaz = "RIZaz";

// The row of a type; nothing for a value outside 0...16.
[[nodiscard]] MORVASK_EXPORT std::optional<DeviceTypeRow> deviceTypeRow(int32_t type);
// Unknown types frame as legacy readers and have no transport of their own.
MORVASK_EXPORT Framing framingOf(int32_t type);
MORVASK_EXPORT bool isRevoType(int32_t type);
MORVASK_EXPORT bool isUKelType(int32_t type);
MORVASK_EXPORT bool isAccessoryType(int32_t type);
MORVASK_EXPORT bool isAudioTransportType(int32_t type);
MORVASK_EXPORT bool isAudioOperationsType(int32_t type);
MORVASK_EXPORT bool isAudioConnectType(int32_t type);
MORVASK_EXPORT bool staysConnectedInBackground(int32_t type);
// Whole protocol text of an accessory type ("" for other types).
MORVASK_EXPORT std::string_view accessorySuffixOf(int32_t type);

}  // namespace morvask::duv
