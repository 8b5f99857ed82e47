/*
 * Answers host frames as a reader that can agree a session key, take an injected master key and
 * serve a store of public keys. The constructor hooks handle into the responder, so commands
 * recognised here are answered from this object's state and the rest fall through to the
 * responder's scripts. respondToInit has to come before session traffic, because it sets the token
 * with which respondToFrame opens commands and seals replies. The injection steps depend on each
 * other through the transport keys they leave behind.
 */
#include "tools/halvek/emv/ZazEvezovKeyReader.h"

#include <algorithm>
#include <span>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace halvek_sim {

using platform::Bytes;
namespace crypto = platform::crypto;
using R = ZazEvezovReaderResponder;

namespace {

constexpr uint8_t kCheckBlock[8] = {0x5A, 0x1C, 0x93, 0xE0, 0x7B, 0x2D, 0x44, 0xF8};
constexpr uint8_t kSessionMask[8] = {0xC2, 0x09, 0x7A, 0xD1, 0xE5, 0x6B, 0x3F, 0x40};
constexpr uint8_t kFrameEnciphered = 0x80;

// Text that cannot be decoded becomes an empty buffer, so callers treat bad hexadecimal like a
// missing value.
Bytes hex(const std::string& t) { return platform::fromHex(t).value_or(Bytes{}); }
// Doubles the key length by appending each byte inverted: a half that begins 01 23 gets a second
// half that begins FE DC.
Bytes withComplement(const Bytes& half) {
  Bytes key = half;
  for (uint8_t b : half) key.push_back(static_cast<uint8_t>(~b));
  return key;
}
Bytes run(crypto::Operation op, crypto::Algorithm alg, uint32_t options, const Bytes& key, const Bytes& data) {
  return crypto::cipher(op, alg, options, key, {}, data).output;
}
Bytes tdesEcb(const Bytes& key, const Bytes& data) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, crypto::kOptionECBMode, key, data);
}
Bytes aesEcbDecrypt(const Bytes& key, const Bytes& data) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::AES, crypto::kOptionECBMode, key, data);
}
Bytes aesCbcDecrypt(const Bytes& key, const Bytes& data) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::AES, crypto::kOptionNone, key, data);
}
// The check value is the start of an enciphered zero block. The min keeps resize from padding a
// short or empty cipher result with zeros up to three bytes.
Bytes kcvOf(const Bytes& key) {
  Bytes b = run(crypto::Operation::Encrypt, crypto::Algorithm::AES, crypto::kOptionECBMode, key, Bytes(16, 0));
  b.resize(std::min<size_t>(b.size(), 3));
  return b;
}
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
std::string text(const platform::Dictionary& tlv, const char* tag) { return platform::stringFor(tlv, tag).value_or(""); }

}  // namespace

ZazEvezovKeyReader::ZazEvezovKeyReader(uint64_t seed) : state_(seed) {
  // The handler holds this object's address, so the object has to stay in place while its
  // responder is in use.
  responder.setHandler([this](const ZazEvezovRequest& r) { return handle(r); });
}

// A linear congruential generator that emits the top byte of the state each round, because the low
// bits of such a generator repeat after short periods. Seed 1 gives 6C as its first byte. The
// state carries over between calls, so successive inits get different numbers while a fresh object
// with the same seed repeats them.
Bytes ZazEvezovKeyReader::nextRandom() {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    out.push_back(static_cast<uint8_t>(state_ >> 56));
  }
  return out;
}

std::vector<Bytes> ZazEvezovKeyReader::respondToInit(const Bytes& initData) {
  // The init payload starts with three bytes of settings, then TLV items.
  const Bytes items = initData.size() >= 3 && initData[0] == 0x10 ? Bytes(initData.begin() + 3, initData.end()) : initData;
  const platform::Dictionary tlv = drennik::CH3_TlvCodec::convertTlvDataToDict(items);
  Bytes reply = R::tlv("D3", Bytes(productId.begin(), productId.end()));
  const std::string mode = text(tlv, "DF8303");
  // Cleared before the mode is looked at, so an init without a session request returns the reader
  // to plain traffic.
  sessionToken_.clear();
  if (supportsSessionMode && !mode.empty()) {
    const Bytes vendorKey = withComplement(hex(vendorToken));
    const Bytes random = nextRandom();
    Bytes df826f = tdesEcb(vendorKey, random);
    // The key for the check value is built from the random number itself, so a host can confirm
    // that it deciphered the right number. Three bytes of the result follow the eight enciphered
    // ones, which makes DF826F 11 bytes long.
    Bytes kcv = tdesEcb(withComplement(random), Bytes(std::begin(kCheckBlock), std::end(kCheckBlock)));
    df826f.insert(df826f.end(), kcv.begin(), kcv.begin() + 3);
    // The token is not part of the reply: a host has to derive it the same way, by XORing the
    // random number with the mask and enciphering the result under the vendor key. A first random
    // byte of 6C becomes AE after the mask.
    Bytes masked = random;
    for (size_t i = 0; i < masked.size(); ++i) masked[i] ^= kSessionMask[i];
    sessionToken_ = platform::toHex(tdesEcb(vendorKey, masked));
    append(reply, R::tlvHex("DF8303", mode));
    append(reply, R::tlv("DF826F", df826f));
  }
  return {R::c11Frame(0, 0, 0, R::payload("5001", reply))};
}

std::vector<Bytes> ZazEvezovKeyReader::respondToFrame(const Bytes& frame) {
  const platform::Dictionary d = R::channelDict(frame);
  const platform::Value* data = platform::lookup(d, "channelData");
  const bool enciphered = platform::boolFor(d, "isEnabledChannelEncryption").value_or(false);
  // Without a session there is nothing to decipher. A frame that failed the channel checks has no
  // channelData and an acknowledgement has an empty one, so both also go to the responder as they
  // are.
  if (sessionToken_.empty() || data == nullptr || data->bytesValue()->empty()) {
    return responder.respondToFrame(frame);
  }
  Bytes inner = *data->bytesValue();
  const Bytes key = hex(sessionToken_);
  if (enciphered) {
    inner = crypto::cipher(crypto::Operation::Decrypt, crypto::Algorithm::DES, crypto::kOptionPKCS7Padding, key, {},
                           inner)
                .output;
  }
  auto request = R::parseCommandPayload(inner);
  if (!request) return {};
  if (enciphered) encipheredCommands_.push_back(request->commandId);
  std::vector<Bytes> out;
  // The opened request goes straight to respond, since the responder could not parse a frame whose
  // data is still enciphered.
  for (const Bytes& reply : responder.respond(*request)) {
    const platform::Dictionary rd = R::channelDict(reply);
    const Bytes& payload = *platform::lookup(rd, "channelData")->bytesValue();
    // Frames without payload, such as a negative acknowledgement, have nothing to seal and must
    // keep their status byte.
    if (payload.empty()) {
      out.push_back(reply);
      continue;
    }
    const Bytes sealed =
        crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::DES, crypto::kOptionPKCS7Padding, key, {}, payload)
            .output;
    // A new frame is needed because padding changes the length and so the checksum: the 9-byte
    // payload of a plain success reply becomes 16 bytes.
    out.push_back(R::c11Frame(kFrameEnciphered, 0, 0, sealed));
  }
  return out;
}

// Steps 1 to 3 each deliver a transport key, and step 4 delivers the master key protected by them.
// A refused step leaves the keys stored so far in place, so the host can repeat just that step.
std::optional<ZazEvezovAction> ZazEvezovKeyReader::injectionStep(int step, const Bytes& data) {
  const auto answer = [](bool ok) {
    ZazEvezovAction a = ZazEvezovAction::reply(Bytes{static_cast<uint8_t>(ok ? 0x00 : 0x01)});
    return a;
  };
  // Tested before the data is looked at, so a forced failure changes no state. The default 0
  // matches no step, as they start at 1.
  if (step == failAtStep) return answer(false);
  static const char* kKeys[] = {"tsk", "tkek", "tcmack"};
  if (step <= 3) {
    // 16 bytes of key enciphered under the KEK, then its 3-byte check value.
    if (data.size() != 19) return answer(false);
    const Bytes key = aesEcbDecrypt(hex(kek), Bytes(data.begin(), data.begin() + 16));
    if (key.size() != 16 || kcvOf(key) != Bytes(data.begin() + 16, data.end())) return answer(false);
    transportKeys_[kKeys[step - 1]] = key;
    return answer(true);
  }
  // 64 enciphered bytes plus 4 bytes of MAC. The map counts distinct names, so the three keys may
  // arrive in any order and a repeated one does not count twice.
  if (data.size() != 68 || transportKeys_.size() != 3) return answer(false);
  const Bytes plain = aesCbcDecrypt(transportKeys_["tsk"], Bytes(data.begin(), data.begin() + 64));
  // The MAC covers the deciphered block, so deciphering has to come first; its first four bytes
  // must equal the last four received.
  const Bytes mac = crypto::aesCmac(transportKeys_["tcmack"], plain);
  if (plain.size() != 64 || mac.size() < 4 || !std::equal(mac.begin(), mac.begin() + 4, data.begin() + 64)) {
    return answer(false);
  }
  // Byte 1 holds the key length, bytes 2 to 33 the key under "tkek", byte 34 the KSN length, and
  // the KSN starts at byte 35. The limits below keep the reads in bounds: a KSN of 16 bytes ends
  // at byte 50 of 64.
  const size_t keyLength = plain[1];
  const size_t ksnLength = plain[34];
  const Bytes key = aesCbcDecrypt(transportKeys_["tkek"], Bytes(plain.begin() + 2, plain.begin() + 34));
  if (keyLength > key.size() || ksnLength > 16) return answer(false);
  injectedMasterKey = platform::toHex(std::span<const uint8_t>(key.data(), keyLength));
  injectedKsn = platform::toHex(std::span<const uint8_t>(plain.data() + 35, ksnLength));
  // Dropped after success, so another injection has to start by sending all three transport keys
  // again.
  transportKeys_.clear();
  return answer(true);
}

Bytes ZazEvezovKeyReader::capkItem(int slot, const Capk& capk, bool detail) const {
  Bytes fields = R::tlv("DF824A", Bytes{static_cast<uint8_t>(slot)});
  append(fields, R::tlvHex("DF824B", capk.rid));
  append(fields, R::tlvHex("9F22", capk.index));
  if (detail) {
    append(fields, R::tlvHex("DF824D", capk.exponent));
    append(fields, R::tlvHex("DF824E", capk.modulus));
    append(fields, R::tlvHex("DF824F", capk.checksum));
    append(fields, R::tlvHex("DF8250", capk.size));
  }
  return R::tlv("FF8242", fields);
}

std::optional<ZazEvezovAction> ZazEvezovKeyReader::handle(const ZazEvezovRequest& request) {
  static const std::map<std::string, int> kSteps = {{"8C32", 1}, {"8C36", 2}, {"8C3A", 3}, {"8C3E", 4}};
  if (auto it = kSteps.find(request.commandId); it != kSteps.end()) return injectionStep(it->second, request.data);
  const Bytes ok = R::tlvHex("DE", "00");
  const Bytes refused = R::tlvHex("DE", "01");
  if (request.commandId == "8280") {
    // Over USB the host names the first slot of the page; otherwise the whole store goes at once.
    const std::string from = text(request.tlv, "DF824A");
    const int first = from.empty() ? 0 : hex(from).empty() ? 0 : hex(from)[0];
    Bytes list;
    size_t count = 0;
    for (const auto& [slot, capk] : capks) {
      // The map runs in slot order, which makes the pages contiguous. With 30 keys in slots 0 to
      // 29 and a page size of 25, a request from 0 gets slots 0 to 24 and one from 25 gets the
      // last five. A start beyond the last slot gives an empty list, still with the success byte.
      if (slot < first || (!from.empty() && count == capkPageSize)) continue;
      append(list, capkItem(slot, capk, false));
      ++count;
    }
    Bytes reply = ok;
    append(reply, R::tlv("FF8241", list));
    return ZazEvezovAction::reply(reply);
  }
  if (request.commandId == "8282") {
    const Bytes slot = hex(text(request.tlv, "DF824A"));
    const auto it = slot.size() == 1 ? capks.find(slot[0]) : capks.end();
    if (it == capks.end()) return ZazEvezovAction::reply(refused);
    Bytes reply = ok;
    append(reply, capkItem(it->first, it->second, true));
    return ZazEvezovAction::reply(reply);
  }
  if (request.commandId == "8284") {
    for (const auto& [slot, capk] : capks) {
      // Both values are compared as text, so entries placed in capks directly need the same letter
      // case as the parsed TLV values. If two slots match, the lower one is reported.
      if (capk.rid == text(request.tlv, "DF824B") && capk.index == text(request.tlv, "9F22")) {
        Bytes reply = ok;
        append(reply, R::tlv("DF824A", Bytes{static_cast<uint8_t>(slot)}));
        return ZazEvezovAction::reply(reply);
      }
    }
    return ZazEvezovAction::reply(refused);
  }
  if (request.commandId == "8286") {
    const Bytes slot = hex(text(request.tlv, "DF824A"));
    if (slot.size() != 1) return ZazEvezovAction::reply(refused);
    // Replaces the whole entry of the slot; a tag absent from the command is stored as empty text
    // and does not keep its former value.
    capks[slot[0]] = Capk{text(request.tlv, "DF824B"), text(request.tlv, "9F22"),  text(request.tlv, "DF824D"),
                          text(request.tlv, "DF824E"), text(request.tlv, "DF824F"), text(request.tlv, "DF8250")};
    return ZazEvezovAction::reply(ok);
  }
  // No value tells the responder to carry on with its own script for this command.
  return std::nullopt;
}

}  // namespace halvek_sim
