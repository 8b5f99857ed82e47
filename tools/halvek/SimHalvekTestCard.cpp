#include "tools/halvek/SimHalvekTestCard.h"

#include <algorithm>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace halvek_sim {

using platform::Bytes;

namespace {

// The track-data packet of a swipe: format 0x60, version 0 (length and an outer CRC-8 after the payload).
constexpr uint8_t kFormatId = 0x60;
constexpr uint8_t kVersion = 0x00;
// Fields present: track mode, masked PAN, expiry, name, service code, KSN, track 1, track 2 (flags 1); none of
// the second set.
constexpr uint8_t kFlags1 = 0xFF;
constexpr uint8_t kFlags2 = 0x00;
// Track mode: enciphered tracks with a 40-byte track 2 field, ASCII characters.
constexpr uint8_t kTrackMode[] = {0x20, 0x00};
constexpr std::size_t kNameField = 26;
constexpr std::size_t kTrack1Field = 80;
constexpr std::size_t kTrack2Field = 40;
constexpr std::size_t kBlock = 8;
// The key the reader enciphers track-data packets under, shared with the SDK (two-key triple DES).
constexpr const char* kCardDataKey = "7E3A05C2D94F1B68A0C7E2559D3F4816";

// Digits packed two a byte (EMV "n" and "cn" formats); track 2's separator '=' becomes D, an odd end F.
Bytes packed(const std::string& digits) {
  std::string nibbles;
  for (char c : digits) nibbles.push_back(c == '=' ? 'D' : c);
  if (nibbles.size() % 2 != 0) nibbles.push_back('F');
  return platform::fromHex(nibbles).value_or(Bytes{});
}

void appendTlv(Bytes& out, const Bytes& tag, const Bytes& value) {
  out.insert(out.end(), tag.begin(), tag.end());
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A fixed-size field: the value, cut or zero-filled to `size`.
Bytes field(Bytes value, std::size_t size, uint8_t fill = 0x00) {
  value.resize(size, fill);
  return value;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes SimHalvekTestCard::nextKSN() { return keys_.nextKSN(); }

std::string SimHalvekTestCard::maskedPan() const {
  if (pan.size() < 10) return std::string(pan.size(), 'F');
  return pan.substr(0, 6) + std::string(pan.size() - 10, 'F') + pan.substr(pan.size() - 4);
}

Bytes SimHalvekTestCard::sensitiveTlv() const {
  Bytes out;
  appendTlv(out, {0x5A}, packed(pan));
  appendTlv(out, {0x57}, packed(track2));
  appendTlv(out, {0x5F, 0x24}, packed(expiry));
  return out;
}

std::string SimHalvekTestCard::stripeTrack1() const {
  const auto separator = track2.find('=');
  const std::string afterPan = separator == std::string::npos ? "" : track2.substr(separator + 1);
  return "%B" + pan + "^" + cardholder + "^" + afterPan + "?";
}

std::string SimHalvekTestCard::stripeTrack2() const { return ";" + track2 + "?"; }

std::string SimHalvekTestCard::serviceCode() const {
  // Track 2: PAN "=" YYMM, then the service code (ISO/IEC 7813).
  const auto separator = track2.find('=');
  if (separator == std::string::npos || track2.size() < separator + 8) return "";
  return track2.substr(separator + 5, 3);
}

SimHalvekTestCard::Swipe SimHalvekTestCard::swipe(const Bytes& ksn) const {
  const std::string track1 = stripeTrack1();
  const std::string track2Text = stripeTrack2();
  Swipe out;
  out.track1Field = field(encipher(ksn, text(track1)), kTrack1Field);

  Bytes payload(std::begin(kTrackMode), std::end(kTrackMode));
  // Masked PAN: digit count, six leading and four trailing digits.
  payload.push_back(static_cast<uint8_t>(pan.size()));
  append(payload, field(packed(pan.substr(0, 6)), 3));
  append(payload, field(packed(pan.size() >= 4 ? pan.substr(pan.size() - 4) : pan), 2));
  append(payload, field(packed(expiry.substr(0, 4)), 2));
  append(payload, field(text(cardholder), kNameField, ' '));
  append(payload, field(packed(serviceCode() + "0"), 2));
  const std::string ksnDigits = platform::toHex(ksn);
  payload.push_back(static_cast<uint8_t>(ksnDigits.size()));
  append(payload, ksn);
  payload.push_back(static_cast<uint8_t>(std::min(track1.size(), kTrack1Field)));
  append(payload, out.track1Field);
  payload.push_back(static_cast<uint8_t>(std::min(track2Text.size(), kTrack2Field)));
  append(payload, field(encipher(ksn, text(track2Text)), kTrack2Field));
  // Zero fill to whole cipher blocks, the last byte being the payload's CRC-8.
  payload.resize((payload.size() + 1 + kBlock - 1) / kBlock * kBlock - 1, 0x00);
  payload.push_back(drennik::CH3_crc8(payload));

  const Bytes key = platform::fromHex(kCardDataKey).value_or(Bytes{});
  const auto enciphered = platform::crypto::cipher(platform::crypto::Operation::Encrypt,
                                                   platform::crypto::Algorithm::TripleDES,
                                                   platform::crypto::kOptionNone, key, {}, payload);
  out.packet = {kFormatId, kVersion, 0x00, static_cast<uint8_t>(enciphered.output.size() >> 8),
                static_cast<uint8_t>(enciphered.output.size() & 0xFF), kFlags1, kFlags2};
  append(out.packet, enciphered.output);
  out.packet.push_back(drennik::CH3_crc8(out.packet));
  return out;
}

Bytes SimHalvekTestCard::encipher(const Bytes& ksn, const Bytes& clear) {
  return corvane_sim::SimCorvaneTestCard::encipher(ksn, clear);
}

std::optional<Bytes> SimHalvekTestCard::decipher(const Bytes& ksn, const Bytes& cipher) {
  return corvane_sim::SimCorvaneTestCard::decipher(ksn, cipher);
}

}  // namespace halvek_sim
