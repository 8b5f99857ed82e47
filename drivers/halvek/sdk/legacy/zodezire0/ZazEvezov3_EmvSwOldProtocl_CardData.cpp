/*
 * Turns reader payloads into dictionaries of named fields and amounts into fixed-width text,
 * keeping no state between calls. Card data comes in as hex text: validateFormat61 checks and
 * unwraps a block, while the two FID 61 decoders read a layout in which the field lengths come
 * before the fields. Device information and key serial numbers come in as raw bytes at fixed
 * offsets, and longer payloads add further fields. Both of those decoders pass the PIN key serial
 * number through rewritePinKsn, so they report it alike.
 */
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CardData.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"
#include "platform/Hex.h"

namespace drennik {

namespace {

using platform::Bytes;
using platform::Dictionary;

std::string hexOf(std::span<const uint8_t> bytes) { return platform::toHex(bytes); }
// Copies the bytes unchanged, for fields that already hold characters; hexOf would double their
// length.
std::string charsOf(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string format(const char* fmt, int a, int b) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

}  // namespace

std::string ZazEvezov3_EmvSwOldProtocl_CardData::validateFormat61(const std::string& text) {
  if (text.size() < 10 || text.compare(0, 4, "FF61") != 0) return text;
  // Dropping "FF" leaves at least 8 characters, so the four length digits can be read before the
  // full size is known.
  const std::string t = text.substr(2);  // "61", length, value, CRC-8
  const auto lengthField = platform::fromHex(std::string_view(t).substr(2, 4));
  if (!lengthField) return kInvalidFID61;
  const std::size_t length = (static_cast<std::size_t>((*lengthField)[0]) << 8) | (*lengthField)[1];
  // Two digits of "61", four of length and two of CRC-8 make the 8. A length of 0002 needs 2 * 2 +
  // 8 = 12 characters; anything after them is ignored.
  if (t.size() < 2 * length + 8) return kInvalidFID61;
  const auto block = platform::fromHex(std::string_view(t).substr(0, 2 * length + 8));
  if (!block) return kInvalidFID61;
  // The CRC-8 is the last byte of the block and covers all the bytes before it, the 61 and the
  // length included.
  const std::span<const uint8_t> covered = std::span<const uint8_t>(*block).first(block->size() - 1);
  if (!CH3_ChannelUtility::isChecksumValid_Crc8(covered, block->back())) return kInvalidFID61;
  return t.substr(6, 2 * length);
}

// The lengths run from byte 3 to byte 8: two bytes for the card data, then one each for the other
// four fields. The length of the PAN random number comes second among those four, but its bytes
// come last, after encPan, so the reads below must keep their order.
std::optional<Dictionary> ZazEvezov3_EmvSwOldProtocl_CardData::decodeFID61_EMV(const std::string& hex) {
  const auto bytes = platform::fromHex(hex);
  if (!bytes || bytes->size() < 10) return std::nullopt;
  CH3_ByteReader r(*bytes, 3);
  const std::size_t encCardData = r.u16be().value_or(0);
  const std::size_t cardRandom = r.u8().value_or(0);
  const std::size_t panRandom = r.u8().value_or(0);
  const std::size_t ksn = r.u8().value_or(0);
  const std::size_t encPan = r.u8().value_or(0);
  Dictionary out;
  out["encCardData"] = hexOf(r.takeUpTo(encCardData));
  out["encCardRandomNumber"] = hexOf(r.takeUpTo(cardRandom));
  out["ksn"] = hexOf(r.takeUpTo(ksn));
  out["encPan"] = hexOf(r.takeUpTo(encPan));
  out["encPanRandomNumber"] = hexOf(r.takeUpTo(panRandom));
  out["panSequenceNumber"] = charsOf(r.takeUpTo(3));
  out["expiryDate"] = charsOf(r.takeUpTo(4));
  out["macData"] = hexOf(r.takeUpTo(4));
  out["macRandomNumber"] = hexOf(r.takeUpTo(4));
  out["formatID"] = "61";
  out["finalMessage"] = hex;
  return out;
}

// Six one-byte lengths fill bytes 3 to 8, hence the minimum of 9. Unlike the EMV layout, the
// fields follow in the same order as their lengths, and the last 12 bytes have fixed sizes.
std::optional<Dictionary> ZazEvezov3_EmvSwOldProtocl_CardData::decodeFID61_Track(const std::string& hex) {
  const auto bytes = platform::fromHex(hex);
  if (!bytes || bytes->size() < 9) return std::nullopt;
  CH3_ByteReader r(*bytes, 3);
  std::size_t lengths[6];
  for (std::size_t& l : lengths) l = r.u8().value_or(0);
  Dictionary out;
  out["encTrack1"] = hexOf(r.takeUpTo(lengths[0]));
  out["encTrack2"] = hexOf(r.takeUpTo(lengths[1]));
  out["encTrack3"] = hexOf(r.takeUpTo(lengths[2]));
  out["randomNumber"] = hexOf(r.takeUpTo(lengths[3]));
  out["ksn"] = hexOf(r.takeUpTo(lengths[4]));
  out["pan"] = charsOf(r.takeUpTo(lengths[5]));
  out["expiryDate"] = charsOf(r.takeUpTo(4));
  out["macData"] = hexOf(r.takeUpTo(4));
  out["macRandomNumber"] = hexOf(r.takeUpTo(4));
  out["formatID"] = "61";
  out["finalMessage"] = hex;
  return out;
}

std::string ZazEvezov3_EmvSwOldProtocl_CardData::rewritePinKsn(const std::string& pinKsn, const std::string& emvKsn) {
  if (pinKsn.rfind("888888", 0) != 0 || emvKsn.size() < 4 || pinKsn.size() < 20) return pinKsn;
  // Four characters of the EMV key, "01" and 14 characters of the PIN key give 20 again. With an
  // EMV key starting "1234", "88888800000000000007" becomes "12340100000000000007".
  return emvKsn.substr(0, 4) + "01" + pinKsn.substr(6, 14);
}

std::optional<Dictionary> ZazEvezov3_EmvSwOldProtocl_CardData::decodeDeviceInfo(std::span<const uint8_t> p) {
  if (p.size() < 12) return std::nullopt;
  Dictionary out;
  out["hardwareVersion"] = format("%d.%d", p[2], p[3]);
  out["bootloaderVersion"] = format("%d.%02d", p[4], p[5]);
  const std::string version = format("%d.%d", p[6], p[7]);
  const double versionValue = std::strtod(version.c_str(), nullptr);
  std::string firmware = version;
  if (p.size() >= 13) {
    const std::string suffix(1, static_cast<char>(p[12]));
    // Above 8.2 a dot separates the suffix: 8.4 with 'A' gives "8.4.A", while 8.1 with 'A' gives
    // "8.1A".
    firmware += versionValue > 8.2 ? "." + suffix : suffix;
  }
  out["firmwareVersion"] = firmware;
  const bool charging = p[9] != 0;
  out["isUsbConnected"] = p[8] != 0;
  out["isCharging"] = charging;
  const double raw = static_cast<double>((p[10] << 8) | p[11]);
  char level[32];
  // The raw value is a double, so no step of the scaling truncates. Bytes 4E 20 make 20000, which
  // comes out as "4.301".
  std::snprintf(level, sizeof level, "%.3f", raw / 5 * 3 / 4096 * 69 / 47);
  out["batteryLevel"] = std::string(level);
  // While charging, the key is still present but its text is empty.
  out["batteryPercentage"] = charging ? std::string() : batteryVoltageToPercentage(level);
  struct Tracks {
    uint8_t code;
    bool t1, t2, t3;
  };
  // Byte 1 selects the supported tracks. With any other code the three keys stay absent, which
  // differs from false.
  for (const Tracks& t : {Tracks{0x0C, true, true, false}, Tracks{0x7B, true, true, true}, Tracks{0x17, false, true, true}}) {
    if (p[1] != t.code) continue;
    out["isSupportedTrack1"] = t.t1;
    out["isSupportedTrack2"] = t.t2;
    out["isSupportedTrack3"] = t.t3;
  }
  if (p.size() > 13) out["isSupportedNfc"] = (p[13] & 0x10) != 0;

  bool hasKsns = false;
  // The last of these fields, the uid, ends at byte 44 + 12 = 56. With them present the serial
  // number is looked for at 64, otherwise at 22.
  if (p.size() >= 56) {
    const std::string trackKsn = hexOf(p.subspan(24, 10));
    if (!trackKsn.empty()) {
      const std::string emvKsn = hexOf(p.subspan(34, 10));
      out["pinKsn"] = rewritePinKsn(hexOf(p.subspan(14, 10)), emvKsn);
      out["trackKsn"] = trackKsn;
      out["emvKsn"] = emvKsn;
      out["uid"] = hexOf(p.subspan(44, 12));
      hasKsns = true;
    }
  }
  // The card serial number: ten bytes, or a longer one behind a length byte; whatever lies beyond the payload is
  // left out.
  const std::size_t o = hasKsns ? 64 : 22;
  std::optional<std::size_t> after;  // the byte that follows the serial number field
  CH3_ByteReader r(p, o);
  if (const auto ten = r.take(10)) {
    std::string csn = hexOf(*ten);
    after = o + 10;
    if (const auto length = r.u8()) {
      after = o + 11;
      if (*length != 0) {
        // When the announced length runs past the payload, the ten-byte number is kept. With o =
        // 64 and a length of 12, the longer number fills bytes 75 to 86 and after becomes 87.
        if (const auto longer = r.take(*length)) {
          csn = hexOf(*longer);
          after = o + 11 + *length;
        }
      }
    }
    if (!csn.empty()) out["csn"] = csn;
  }
  if (after && *after < p.size()) {
    const int minorDigits = p.size() >= 13 ? std::atoi(platform::toHex(p.subspan(12, 1)).c_str()) : 0;
    if (versionValue > 8.3 || (version == "8.3" && minorDigits > 5)) {
      char text[48];
      // Replaces the suffixed text stored earlier: version 8.4 with a following byte of 0x0C is
      // reported as "8.4.0C".
      std::snprintf(text, sizeof text, "%s.%02X", version.c_str(), p[*after]);
      out["firmwareVersion"] = std::string(text);
    }
  }
  return out;
}

Dictionary ZazEvezov3_EmvSwOldProtocl_CardData::decodeKsn(std::span<const uint8_t> p) {
  Dictionary out;
  if (p.size() < 42) return out;
  const std::string emvKsn = hexOf(p.subspan(20, 10));
  out["pinKsn"] = rewritePinKsn(hexOf(p.subspan(0, 10)), emvKsn);
  out["trackKsn"] = hexOf(p.subspan(10, 10));
  out["emvKsn"] = emvKsn;
  out["uid"] = hexOf(p.subspan(30, 12));
  std::string csn;
  // The ten-byte card serial number ends at 52, where a length byte may announce a longer one from
  // byte 53. The key is set even when no number was found, whereas decodeDeviceInfo omits it.
  if (p.size() >= 52) {
    csn = hexOf(p.subspan(42, 10));
    if (p.size() > 52 && p.size() >= 53 + static_cast<std::size_t>(p[52])) csn = hexOf(p.subspan(53, p[52]));
  }
  out["csn"] = csn;
  return out;
}

std::string ZazEvezov3_EmvSwOldProtocl_CardData::batteryVoltageToPercentage(const std::string& voltage) {
  return ZazEvezov3_TagDecodeUtility::batteryVoltageToPercentage(voltage);
}

std::string ZazEvezov3_EmvSwOldProtocl_CardData::appendLeadingZeroForSetAmount(double amount, int64_t currencyCode) {
  const int e = ZazEvezov3_Amount::getNumberOfExponentByCode(currencyCode);
  // The decimals follow the currency's exponent, and any exponent other than 0 or 3 is treated as
  // 2. Printing them and then removing the separator yields minor units: 12.5 becomes "12.50",
  // "1250" and finally "000000001250".
  const char* fmt = e == 3 ? "%.03f" : e == 0 ? "%.00f" : "%.02f";
  char text[64];
  std::snprintf(text, sizeof text, fmt, amount);
  std::string digits(text);
  digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return c == '.' || c == ','; }), digits.end());
  char padded[64];
  // Twelve is a minimum width, so a longer amount is not cut.
  std::snprintf(padded, sizeof padded, "%012.0f", std::strtod(digits.c_str(), nullptr));
  return padded;
}

}  // namespace drennik
