/*
 * Answers what a reader type number decides by looking it up in one constant table of 17 rows.
 * Every query goes through deviceTypeRow, which checks the range and returns a copy of the row,
 * and the predicates then read a single column of it. A number without a row falls back to legacy
 * framing, false or an empty suffix, so callers need no range check of their own. Nothing here
 * changes at run time, so no lock is needed.
 */
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

#include <array>

namespace morvask::duv {

namespace {

// One-letter names keep the framing column of the table narrow.
constexpr Framing L = Framing::Legacy;
constexpr Framing U = Framing::UKel;
constexpr Framing R = Framing::Revo;

// type, framing, accessory suffix, audio transport, audio operations, audio connect, stays in background
constexpr std::array<DeviceTypeRow, 17> kDeviceTypes{{
    {0, L, kSuffixBTKora, false, false, false, false},
    {1, L, {}, false, false, false, false},
    {2, L, {}, false, false, false, false},
    {3, L, {}, true, true, true, true},
    {4, L, {}, false, false, false, false},
    {5, L, {}, true, true, true, true},
    {6, L, {}, false, false, false, false},
    {7, U, kSuffixReader, false, false, false, false},
    {8, R, {}, true, true, true, true},
    {9, R, {}, false, false, false, false},
    {10, L, {}, false, false, true, true},
    {11, U, kSuffixRIZaz, false, false, false, false},
    {12, U, {}, false, false, false, false},
    {13, U, {}, false, false, false, false},
    {14, R, {}, true, true, true, true},
    {15, R, {}, false, true, true, false},
    {16, R, {}, true, false, false, true},
}};

}  // namespace

std::optional<DeviceTypeRow> deviceTypeRow(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(kDeviceTypes.size())) return std::nullopt;
  // The type is used directly as the index, so row n must describe type n. A new type goes at the
  // end, with the array size raised to match.
  return kDeviceTypes[static_cast<size_t>(type)];
}

// Types -1 and 17 both come out as Legacy, so a caller that must tell an unknown type from a
// legacy one has to use deviceTypeRow.
Framing framingOf(int32_t type) {
  auto row = deviceTypeRow(type);
  return row ? row->framing : Framing::Legacy;
}

bool isRevoType(int32_t type) { return framingOf(type) == Framing::Revo; }
bool isUKelType(int32_t type) { return framingOf(type) == Framing::UKel; }
// True for types 0, 7 and 11, the rows that have a suffix.
bool isAccessoryType(int32_t type) { return !accessorySuffixOf(type).empty(); }
bool isAudioTransportType(int32_t type) {
  auto row = deviceTypeRow(type);
  return row && row->audioTransport;
}
bool isAudioOperationsType(int32_t type) {
  auto row = deviceTypeRow(type);
  return row && row->audioOperations;
}
bool isAudioConnectType(int32_t type) {
  auto row = deviceTypeRow(type);
  return row && row->audioConnect;
}
bool staysConnectedInBackground(int32_t type) {
  auto row = deviceTypeRow(type);
  return row && row->staysInBackground;
}
std::string_view accessorySuffixOf(int32_t type) {
  auto row = deviceTypeRow(type);
  return row ? row->accessorySuffix : std::string_view{};
}

}  // namespace morvask::duv
