#include "tools/halvek/SimHalvekTestCard.h"

#include "platform/Hex.h"

namespace halvek_sim {

using platform::Bytes;

namespace {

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

Bytes SimHalvekTestCard::encipher(const Bytes& ksn, const Bytes& clear) {
  return corvane_sim::SimCorvaneTestCard::encipher(ksn, clear);
}

std::optional<Bytes> SimHalvekTestCard::decipher(const Bytes& ksn, const Bytes& cipher) {
  return corvane_sim::SimCorvaneTestCard::decipher(ksn, cipher);
}

}  // namespace halvek_sim
