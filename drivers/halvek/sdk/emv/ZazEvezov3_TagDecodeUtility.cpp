#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"

#include <algorithm>
#include <array>
#include <exception>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DecimalText.h"
#include "platform/Console.h"

namespace drennik {

namespace {
using platform::Dictionary;
namespace dec = zaz_decimal;

// Battery voltage at 0 %, 1 %, ... 100 % charge.
constexpr std::array<double, 101> VOLTAGE_PERCENTAGE = {
    3.397, 3.442, 3.475, 3.500, 3.518, 3.534, 3.546, 3.555, 3.565, 3.573, 3.579, 3.584, 3.588, 3.596, 3.601,
    3.605, 3.609, 3.613, 3.618, 3.621, 3.626, 3.629, 3.634, 3.637, 3.641, 3.644, 3.648, 3.651, 3.654, 3.657,
    3.661, 3.663, 3.665, 3.669, 3.672, 3.675, 3.678, 3.681, 3.684, 3.688, 3.692, 3.695, 3.698, 3.702, 3.706,
    3.710, 3.714, 3.717, 3.721, 3.726, 3.730, 3.734, 3.738, 3.743, 3.748, 3.753, 3.758, 3.763, 3.768, 3.773,
    3.778, 3.784, 3.787, 3.795, 3.801, 3.806, 3.812, 3.819, 3.823, 3.830, 3.837, 3.843, 3.850, 3.856, 3.862,
    3.869, 3.877, 3.884, 3.889, 3.899, 3.907, 3.914, 3.922, 3.932, 3.940, 3.948, 3.955, 3.966, 3.975, 3.982,
    3.993, 4.002, 4.011, 4.022, 4.033, 4.043, 4.054, 4.066, 4.077, 4.092, 4.110,
};

const CH3_UtilityController& util() { return CH3_UtilityController::sharedController(); }
const std::string* valueOf(const Dictionary& tlv, std::string_view tag) {
  const platform::Value* v = platform::lookup(tlv, tag);
  return v == nullptr ? nullptr : v->stringValue();
}
std::string ascii(const std::string& hex) { return util().hexStringToAscii(hex); }
bool flag(std::string_view text) { return dec::intValue(text) != 0; }
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

enum class Conversion { AsIs, Ascii, Flag, AsciiIfNonEmpty, Battery, BatteryText, Tracks, Serial, Coprocessor };
struct Row {
  const char* tag;
  const char* key;
  Conversion conversion;
};
// In decoding order: later rows overwrite earlier ones under the same key (DF8239 and DF8237 refine D9).
constexpr Row kDeviceInfo[] = {
    {"DF12", "hardwareVersion", Conversion::Ascii},
    {"D3", "productID", Conversion::AsIs},
    {"DF25", "vendorID", Conversion::AsIs},
    {"D4", "formatID", Conversion::Ascii},
    {"D5", "applicationVersion", Conversion::Ascii},
    {"D6", "bootloaderVersion", Conversion::Ascii},
    {"D7", "firmwareVersion", Conversion::Ascii},
    {"DF5E", "terminalSettingVersion", Conversion::Ascii},
    {"DF5D", "deviceSettingVersion", Conversion::Ascii},
    {"DF10", "coprocessorVersion", Conversion::Coprocessor},
    {"DF0F", "coprocessorBootloaderVersion", Conversion::Ascii},
    {"D9", "batteryLevel", Conversion::Battery},
    {"DF8239", "batteryLevel", Conversion::BatteryText},
    {"DF8237", "batteryPercentage", Conversion::Ascii},
    {"DA", "isCharging", Conversion::Flag},
    {"DB", "isUsbConnected", Conversion::Flag},
    {"DF40", "isSupportedTrack", Conversion::Tracks},
    {"DF3F", "isSupportedNfc", Conversion::Flag},
    {"DF05", "pinKsn", Conversion::AsIs},
    {"DF06", "emvKsn", Conversion::AsIs},
    {"DF07", "trackKsn", Conversion::AsIs},
    {"DF08", "macKsn", Conversion::AsIs},
    {"DF31", "csn", Conversion::AsIs},
    {"D8", "uid", Conversion::AsIs},
    {"DF826E", "serialNumber", Conversion::Serial},
    {"DF834F", "bID", Conversion::Ascii},
    {"DF8328", "modelName", Conversion::Ascii},
    {"DF8349", "nfcKsn", Conversion::AsIs},
    {"DF834A", "messageKsn", Conversion::AsIs},
    {"DF8363", "publicKeyVersion", Conversion::Ascii},
    {"DF5F", "caKeyVersion", Conversion::Ascii},
    {"DF8625", "firmwareID", Conversion::AsciiIfNonEmpty},
    {"DF8626", "bootloaderID", Conversion::AsciiIfNonEmpty},
};

void decodeRow(const Row& row, const std::string& value, const Dictionary& tlv, Dictionary& out) {
  switch (row.conversion) {
    case Conversion::AsIs: out[row.key] = value; break;
    case Conversion::Ascii: out[row.key] = ascii(value); break;
    case Conversion::Flag: out[row.key] = flag(value); break;
    case Conversion::AsciiIfNonEmpty:
      if (!value.empty()) out[row.key] = ascii(value);
      break;
    case Conversion::Coprocessor:
      out[row.key] = ascii(value);
      if (const std::string* d7 = valueOf(tlv, "D7")) out["mainProcessorVersion"] = ascii(*d7);
      break;
    case Conversion::Battery: {
      const std::string voltage = ZazEvezov3_TagDecodeUtility::batteryVoltageFromRawReading(value);
      out["batteryLevel"] = voltage;
      out["batteryPercentage"] = ZazEvezov3_TagDecodeUtility::batteryVoltageToPercentage(voltage);
      break;
    }
    case Conversion::BatteryText: {
      const std::string voltage = ascii(value);
      out["batteryLevel"] = voltage;
      out["batteryPercentage"] = ZazEvezov3_TagDecodeUtility::batteryVoltageToPercentage(voltage);
      break;
    }
    case Conversion::Tracks: {
      const bool whole = value.size() >= 6;
      for (size_t i = 0; i < 3; ++i) {
        out["isSupportedTrack" + std::to_string(i + 1)] = whole && flag(std::string_view(value).substr(2 * i, 2));
      }
      break;
    }
    case Conversion::Serial: out[row.key] = ZazEvezov3_TagDecodeUtility::decodeTagData_serialNumber(tlv); break;
  }
}

// The tamper status travels only when the reader says it checked (DF8704 01) and gave a status word.
void decodeTamperStatus(const Dictionary& tlv, Dictionary& out) {
  const std::string* checked = valueOf(tlv, "DF8704");
  const std::string* status = valueOf(tlv, "DF8645");
  if (checked == nullptr || *checked != "01" || status == nullptr || status->empty()) return;
  out["deviceTamperStatus"] = util().hexStringToInt(*status) != 0 ? *status : std::string("80000000");
}
}  // namespace

ZazEvezov3_TagDecodeUtility& ZazEvezov3_TagDecodeUtility::sharedInstance() {
  static ZazEvezov3_TagDecodeUtility instance;
  return instance;
}

Dictionary ZazEvezov3_TagDecodeUtility::decodeDeviceInfoTlv(const Dictionary& tlv) {
  Dictionary out;
  std::string tag;
  try {
    for (const Row& row : kDeviceInfo) {
      tag = row.tag;
      if (const std::string* value = valueOf(tlv, row.tag)) decodeRow(row, *value, tlv, out);
    }
    tag = "DF8704";
    decodeTamperStatus(tlv, out);
  } catch (const std::exception& e) {
    platform::Console::logf("API ERROR Decode 02 [%s-%s]: %s", "0001", tag.c_str(), e.what());
  }
  return out;
}

std::string ZazEvezov3_TagDecodeUtility::batteryVoltageFromRawReading(const std::string& rawHex) {
  const double raw = util().hexStringToInt(rawHex);
  // Raw ADC reading over a 1/5 divider, 3 V reference, 12 bits, then the board's 69/47 divider.
  return dec::formatFixed(raw / 5 * 3 / 4096 * 69 / 47, 3);
}

std::string ZazEvezov3_TagDecodeUtility::batteryVoltageToPercentage(const std::string& voltage) {
  if (!CH3_UtilityController::isNumeric(voltage)) return "0";
  const double v = dec::doubleValue(voltage);
  if (v <= VOLTAGE_PERCENTAGE.front()) return "0";
  for (size_t i = 0; i + 1 < VOLTAGE_PERCENTAGE.size(); ++i) {
    if (v <= VOLTAGE_PERCENTAGE[i + 1]) return std::to_string(i);
  }
  return "100";
}

std::string ZazEvezov3_TagDecodeUtility::decodeTagData(const Dictionary& tlv, const std::string& tagID, int tagFormat) {
  const std::string* value = valueOf(tlv, tagID);
  if (value == nullptr) return "";
  return tagFormat == kTagFormat_Ascii ? ascii(*value) : *value;
}

std::string ZazEvezov3_TagDecodeUtility::decodeTagData_bID(const Dictionary& tlv) {
  return upper(decodeTagData(tlv, "DF834F", kTagFormat_Ascii));
}

std::string ZazEvezov3_TagDecodeUtility::decodeTagData_serialNumber(const Dictionary& tlv) {
  const std::string* value = valueOf(tlv, "DF826E");
  if (value == nullptr) return "";
  std::string kept;
  for (size_t i = 0; i < value->size(); i += 2) {
    const std::string pair = value->substr(i, 2);
    if (pair != "00") kept += pair;
  }
  return upper(ascii(kept));
}

Dictionary ZazEvezov3_TagDecodeUtility::getEncryptionMethodDict(const std::string& bits) {
  // The fields are read from the reader's bit text; anything but a whole text of bits is not a method.
  if (bits.size() < 12 || bits.find_first_not_of("01") != std::string::npos) return {};
  struct Field {
    size_t offset;
    size_t length;
    const char* key;
    int first;      // the number of the all-zero value; the next values count up from it
    int otherwise;  // the number of a value past the listed ones
  };
  static constexpr Field kFields[] = {
      {0, 3, "kZazEvezov3_EncryptionMethod_EncryptionAlgorithm", 15, 19},
      {3, 1, "kZazEvezov3_EncryptionMethod_EncryptionMode", 20, 20},
      {4, 2, "kZazEvezov3_EncryptionMethod_PaddingMethod", 5, 8},
      {6, 3, "kZazEvezov3_EncryptionMethod_KeyManagement", 22, 26},
      {9, 2, "kZazEvezov3_EncryptionMethod_TrackFormat", 27, 30},
      {11, 1, "kZazEvezov3_EncryptionMethod_TrackEncoding", 31, 33},
  };
  Dictionary out;
  for (const Field& f : kFields) {
    int value = 0;
    for (char c : bits.substr(f.offset, f.length)) value = value * 2 + (c - '0');
    // Listed values: 000..011 of three-bit fields, 00..10 of two-bit fields, 0..1 of one-bit fields.
    const int listed = f.length == 3 ? 4 : (f.length == 2 ? 3 : 2);
    out[f.key] = value < listed ? f.first + value : f.otherwise;
  }
  return out;
}

}  // namespace drennik
