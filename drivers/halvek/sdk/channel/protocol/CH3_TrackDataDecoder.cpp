/*
 * Turns one raw card packet into a dictionary of named text fields, with the decoder chosen by the
 * packet's first byte. Formats 60 and 65 carry a ciphered payload, which is decrypted and checked
 * against its own closing CRC-8 before a field is read; format 61 has a CRC over the packet and a
 * block that is passed on or parsed as TLV; the remaining formats are fixed layouts read without
 * decryption. Fields are consumed strictly in wire order, so the order of the reads is part of the
 * format. A recognised packet that fails a check yields a dictionary holding just "Error", while
 * an empty packet or an unknown format yields no dictionary. No state is kept between calls.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "drivers/halvek/sdk/channel/protocol/CH3_ByteReader.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

// Hexadecimal text for a 16-byte key, converted at each use. Decryption in getTempData2 and
// encryption in getTempData3 both take it from here, so the two directions cannot drift apart.
constexpr const char* kCardDataKey = "7E3A05C2D94F1B68A0C7E2559D3F4816";

Dictionary crcError() { return {{"Error", "CRCError"}}; }
// The number tells the source apart: 1 comes from format 65, 2 from the other formats.
Dictionary lengthError(int which) { return {{"Error", "CardDataLengthNotMatch " + std::to_string(which)}}; }

std::string hexOf(std::span<const uint8_t> b) { return CH3_bytesToHex(b); }
std::string charsOf(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
std::string firstChars(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }
std::string lastChars(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }
// A count of zero or less gives an empty string, so callers may pass a plain subtraction without
// checking its sign.
std::string xs(int n) { return n > 0 ? std::string(static_cast<size_t>(n), 'X') : std::string(); }

// Masked card number a x b: digit count D, a bytes of leading digits, b bytes of trailing digits.
struct MaskedPan {
  int digits = 0;
  std::string text;
};

// Walks the fields of a packet in order; any field running past the end marks the walk failed and reads nothing.
class FieldWalker {
 public:
  // The fixed-layout formats start at 1 to pass over the format byte; the decrypted payload of
  // format 60 has no such byte and starts at 0.
  explicit FieldWalker(std::span<const uint8_t> data, size_t start = 0) : r_(data, start) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return r_.remaining(); }

  // Failure is sticky: after one field runs past the end, later reads give nothing even if they
  // would fit. A decoder can therefore read a whole layout and test ok() once, before it uses the
  // results.
  std::span<const uint8_t> bytes(size_t n) {
    if (!ok_) return {};
    auto b = r_.take(n);
    if (!b) {
      ok_ = false;
      return {};
    }
    return *b;
  }
  // Returns 0 on failure, which is also a valid field value, so only ok() tells the two apart.
  int byte() {
    auto b = bytes(1);
    return b.empty() ? 0 : b[0];
  }
  std::string hex(size_t n) { return hexOf(bytes(n)); }
  std::string chars(size_t n) { return charsOf(bytes(n)); }
  void skip(size_t n) { bytes(n); }
  MaskedPan masked(size_t a, size_t b, bool ffAsXX = false) {
    MaskedPan m;
    m.digits = byte();
    std::string lead = hex(a);
    // A last leading byte of FF stands for two hidden digits: bytes 12 34 FF read as "1234XX".
    if (ffAsXX && lead.size() >= 2 && lead.substr(lead.size() - 2) == "FF") lead.replace(lead.size() - 2, 2, "XX");
    const std::string trail = hex(b);
    // Each byte holds two digits, so 16 digits with a = 3 and b = 2 give 6 leading digits, 16 - 10
    // = 6 X's and 4 trailing digits. A digit count below 10 adds no X and leaves the read digits
    // uncut.
    m.text = lead + xs(m.digits - 2 * static_cast<int>(a + b)) + trail;
    return m;
  }

 private:
  CH3_ByteReader r_;
  bool ok_ = true;
};

std::string formatId(uint8_t f) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", f);
  return buf;
}

// The cardholder name inside a partial track: the characters before the first "^", less the last of them.
std::string nameFromPartialTrack(const std::string& partial) {
  const size_t caret = partial.find('^');
  if (caret == std::string::npos) return partial;
  // With "DOE/JOHN ^" the caret is at 9 and the first 8 characters, "DOE/JOHN", remain. A caret at
  // 0 needs its own case, because 0 - 1 would wrap to a huge length and return the whole text.
  return caret == 0 ? std::string() : partial.substr(0, caret - 1);
}

// The name is stored under both spellings of the key, so a lookup by either one finds it.
void setName(Dictionary& d, const std::string& name) {
  d["cardholderName"] = name;
  d["cardHolderName"] = name;
}
void setTrackLengths(Dictionary& d, const std::string& t1, const std::string& t2, const std::string& t3,
                     bool lowerToo) {
  d["track1Length"] = t1;
  d["track2Length"] = t2;
  d["track3Length"] = t3;
  if (lowerToo) {
    d["track1length"] = t1;
    d["track2length"] = t2;
    d["track3length"] = t3;
  }
}

// Decrypts a payload and checks its closing CRC-8. A payload that is not whole cipher blocks cannot have been
// produced by the reader and fails the same way as a wrong check byte.
std::optional<Bytes> decryptChecked(std::span<const uint8_t> encrypted, const char* crcLog) {
  const Bytes plain = CH3_TrackDataDecoder::getTempData2(Bytes(encrypted.begin(), encrypted.end()));
  // The empty test must come first: size() - 1 would wrap and back() would be undefined on an
  // empty result. The returned bytes still end in the check byte, which callers have to allow for.
  if (plain.empty() || CH3_crc8(std::span<const uint8_t>(plain).first(plain.size() - 1)) != plain.back()) {
    platform::Console::log(crcLog);
    return std::nullopt;
  }
  return plain;
}

Dictionary decode0x60(std::span<const uint8_t> p) {
  // Seven header bytes and a closing CRC make 8 the minimum; it also keeps p.size() - 8 below from
  // wrapping.
  if (p.size() < 8) return lengthError(2);
  const uint8_t version = p[1];
  if (version == 0) {
    const size_t L = static_cast<size_t>(p[3]) << 8 | p[4];
    // L counts the encrypted bytes, so the CRC sits at index L + 7. With L = 24 it is p[31], and
    // the packet needs at least 32 bytes.
    if (L + 7 >= p.size()) return lengthError(2);
    if (CH3_crc8(p.first(L + 7)) != p[L + 7]) {
      platform::Console::log("DecodeCardFormatLog_60_Err2");
      return crcError();
    }
  }
  const uint8_t flags1 = p[5], flags2 = p[6];
  // The encrypted part is taken from the packet's size, not from L: everything between the 7
  // header bytes and the last byte.
  const auto plain = decryptChecked(p.subspan(7, p.size() - 8), "DecodeCardFormatLog_60_CrcErr1");
  if (!plain) return crcError();
  FieldWalker w(std::span<const uint8_t>(*plain).first(plain->size() - 1));

  bool modePresent = false, clearTracks = false;
  size_t track2Size = 40;
  std::string trackEncoding;
  if (flags1 & 0x80) {
    const auto mode = w.bytes(2);
    if (w.ok()) {
      modePresent = true;
      // The top three bits choose the track form: 0 means clear tracks, 2 means a 48-byte track 2
      // field. A first byte of 40 gives 2, hence 48.
      const int bits = (mode[0] >> 5) & 0x07;
      clearTracks = bits == 0;
      track2Size = bits == 2 ? 48 : 40;
      trackEncoding = (mode[1] & 0x10) ? "BCD" : "ASCII";
    }
  }
  // The mode takes effect only if track 2 is present too. Otherwise the tracks are reported as
  // encrypted, though trackEncoding keeps what the mode said.
  const bool useMode = modePresent && (flags1 & 0x01);
  if (!useMode) {
    clearTracks = false;
    track2Size = 40;
  }
  // -1 means "not sent", as 0 is a possible count. PANLength takes the full number's count first,
  // then the masked number's, and stays -1 when the packet has neither.
  int panLength = -1, maskedDigits = -1;
  std::string maskedPAN, expiry, name, serviceCode, ksn, pan, fsan, ssan, random, serial, bid;
  int t1 = 0, t2 = 0, t3 = 0;
  std::string enc1, enc2, enc3;
  // Present fields follow each other from the highest bit of flags1 to the lowest, then on through
  // flags2. Moving or dropping one of these reads would shift every later field.
  if (flags1 & 0x40) {
    auto m = w.masked(3, 2, true);
    maskedPAN = m.text;
    maskedDigits = m.digits;
  }
  if (flags1 & 0x20) expiry = w.hex(2);
  if (flags1 & 0x10) name = w.chars(26);
  if (flags1 & 0x08) serviceCode = w.hex(2);
  if (flags1 & 0x04) {
    const size_t n = static_cast<size_t>(w.byte());
    // n counts hexadecimal digits, not bytes. For n = 15, 8 bytes are read as 16 digits and the
    // last one is cut off.
    ksn = firstChars(w.hex((n + 1) / 2), n);
  }
  if (flags1 & 0x02) {
    // The length byte gives the used part, but the track area has a fixed size and must be
    // consumed whole to reach the next field.
    t1 = w.byte();
    enc1 = w.hex(80);
  }
  if (flags1 & 0x01) {
    t2 = w.byte();
    enc2 = w.hex(track2Size);
  }
  if (flags2 & 0x80) {
    t3 = w.byte();
    enc3 = w.hex(112);
  }
  if (flags2 & 0x40) {
    const int n = w.byte();
    pan = firstChars(w.hex(10), static_cast<size_t>(n));
    panLength = n;
  }
  if (flags2 & 0x20) fsan = w.masked(3, 2, true).text;
  if (flags2 & 0x10) ssan = w.masked(3, 2, true).text;
  if (flags2 & 0x08) random = w.hex(static_cast<size_t>(w.byte()));
  if (flags2 & 0x04) {
    const Dictionary tlv = CH3_TlvCodec::decodeTlv(w.hex(static_cast<size_t>(w.byte())));
    const auto& util = CH3_UtilityController::sharedController();
    // The TLV values are hexadecimal text of ASCII characters, so they are converted once more; a
    // missing tag gives an empty string and its key is left out below.
    serial = util.hexStringToAscii(platform::stringFor(tlv, "DF826E").value_or(""));
    bid = util.hexStringToAscii(platform::stringFor(tlv, "DF834F").value_or(""));
  }
  if (!w.ok()) return lengthError(2);
  if (panLength < 0) panLength = maskedDigits;

  Dictionary d{{"formatID", "60"}, {"expiryDate", expiry}, {"maskedPAN", maskedPAN}, {"ksn", ksn},
               {"serviceCode", serviceCode}, {"PANLength", panLength}, {"trackEncoding", trackEncoding}};
  setName(d, name);
  setTrackLengths(d, std::to_string(t1), std::to_string(t2), std::to_string(t3), true);
  if (clearTracks) {
    d["track1"] = firstChars(enc1, 2 * static_cast<size_t>(t1));
    // BCD puts one character in each hexadecimal digit, ASCII takes two. A length of 37 therefore
    // keeps 37 digits for BCD and 74 for ASCII.
    d["track2"] = firstChars(enc2, (trackEncoding == "BCD" ? 1 : 2) * static_cast<size_t>(t2));
    const std::string track3 = firstChars(enc3, static_cast<size_t>(t3));
    if (!track3.empty()) d["track3"] = track3;
  } else {
    // An encrypted field is passed on whole rather than cut to its length; the length only decides
    // whether it is reported or left empty.
    d["encTrack1"] = t1 == 0 ? std::string() : enc1;
    d["encTrack2"] = t2 == 0 ? std::string() : enc2;
    d["encTrack3"] = t3 == 0 ? std::string() : enc3;
  }
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"pan", &pan}, {"FSAN", &fsan},
                                   {"SSAN", &ssan}, {"randomNumber", &random}, {"serialNumber", &serial},
                                   {"bID", &bid}}) {
    // These keys appear only when they have a value, unlike the fields above, which are present
    // even when empty.
    if (!value->empty()) d[key] = *value;
  }
  return d;
}

Dictionary decode0x61(std::span<const uint8_t> p, int projectCode) {
  if (p.size() < 2) return lengthError(2);
  const size_t n = p[1];
  // Project 0 readers send a fixed 143-byte block area; the others exactly the block.
  const size_t crcPos = projectCode == 0 ? 145 : 2 + n;
  // A block over 143 bytes would run past the fixed area into the CRC at index 145. For other
  // projects the CRC follows the block directly: n = 20 puts it at index 22. Both tests together
  // keep every later access inside the packet.
  if ((projectCode == 0 && n > 143) || crcPos >= p.size()) return lengthError(2);
  if (CH3_crc8(p.first(crcPos)) != p[crcPos]) {
    platform::Console::log("DecodeCardFormatLog_CrcErr");
    return crcError();
  }
  const std::string block = hexOf(p.subspan(2, n));
  Dictionary d{{"formatID", "61"}, {"expiryDate", ""}, {"maskedPAN", ""}, {"ksn", ""}, {"encTracks", ""}};
  setName(d, "");
  setTrackLengths(d, "0", "0", "0", true);
  // For these two projects the block is handed on undecoded, and the other fields keep their empty
  // or "0" defaults.
  if (projectCode == 0 || projectCode == 13) {
    d["finalMessage"] = block;
    return d;
  }
  const Dictionary tlv = CH3_TlvCodec::decodeTlv(block);
  if (auto fm = platform::stringFor(tlv, "finalMessage")) d["finalMessage"] = *fm;
  const auto masked = platform::stringFor(tlv, "maskedPAN");
  // The value is the hexadecimal form of printable text, so it is turned back into characters
  // here.
  if (masked && !masked->empty()) d["maskedPAN"] = CH3_UtilityController::sharedController().hexStringToAscii(*masked);
  d["serviceCode"] = "";
  if (masked) {
    if (auto sc = platform::stringFor(tlv, "serviceCode")) d["serviceCode"] = *sc;
  }
  return d;
}

// Formats whose tracks the reader encrypted itself: a fixed field walk each.
Dictionary decodePlainFormat(uint8_t f, std::span<const uint8_t> p) {
  FieldWalker w(p, 1);
  Dictionary d{{"formatID", formatId(f)}};
  switch (f) {
    case 0x02:
    case 0x54: {
      w.skip(1);
      const int bitmap = w.byte();
      std::string masked, expiry, name, ksn, bit3, e1, e2, e3;
      // The bitmap's bits run from high to low in the order the fields are sent; an absent field
      // takes no bytes and is reported as an empty string.
      if (bitmap & 0x80) masked = w.masked(3, 2).text;
      if (bitmap & 0x40) expiry = w.hex(2);
      if (bitmap & 0x20) name = w.chars(26);
      if (bitmap & 0x10) ksn = w.hex(10);
      // The same bit carries an 8-byte time stamp in format 02 but a 2-byte service code in format
      // 54.
      if (bitmap & 0x08) bit3 = w.hex(f == 0x02 ? 8 : 2);
      if (bitmap & 0x04) e1 = w.hex(64);
      if (bitmap & 0x02) e2 = w.hex(24);
      if (bitmap & 0x01) e3 = w.hex(56);
      if (!w.ok()) return lengthError(2);
      d["expiryDate"] = expiry;
      d["maskedPAN"] = masked;
      setName(d, name);
      d["ksn"] = ksn;
      d["encTrack1"] = e1;
      d["encTrack2"] = e2;
      d["encTrack3"] = e3;
      if (f == 0x02) {
        d["timeStamp"] = bit3;
      } else {
        // Two bytes give four digits, of which the first is padding: "0201" becomes "201".
        d["serviceCode"] = bit3.size() == 4 ? lastChars(bit3, 3) : bit3;
      }
      return d;
    }
    case 0x16: {
      const std::string masked = w.masked(2, 2).text;
      const std::string expiry = w.hex(2);
      const std::string partial = w.chars(26);
      const std::string ksn = w.hex(10);
      const std::string e1 = w.hex(40);
      const std::string e2 = w.hex(24);
      if (!w.ok()) return lengthError(2);
      d["formatID"] = "22";  // the format's number in decimal, as the host applications know it
      d["expiryDate"] = expiry;
      d["maskedPAN"] = masked;
      d["partialTrack"] = partial;
      setName(d, nameFromPartialTrack(partial));
      d["ksn"] = ksn;
      // The two tracks can be separated again by position: the first 40 bytes take 80 characters,
      // the next 24 bytes take 48.
      d["encTracks"] = e1 + e2;
      return d;
    }
    case 0x1C:
    case 0x36: {
      // Format 1C differs from 36 by two extra two-byte gaps, here and after the KSN. Both must be
      // skipped for the later fields to line up.
      if (f == 0x1C) w.skip(2);
      const std::string masked = w.masked(3, 2).text;
      const std::string expiry = w.hex(2);
      const std::string text = w.chars(26);
      const std::string ksn = w.hex(10);
      if (f == 0x1C) w.skip(2);
      // The lengths stay hexadecimal text in these formats, while the others report decimal: a
      // byte of 25 hexadecimal is "25" here and would be "37" there.
      const std::string t1 = w.hex(1);
      const std::string t2 = w.hex(1);
      const std::string tracks = w.hex(120);
      if (!w.ok()) return lengthError(2);
      d["expiryDate"] = expiry;
      d["maskedPAN"] = masked;
      if (f == 0x36) {
        d["partialTrack"] = text;
        setName(d, nameFromPartialTrack(text));
      } else {
        setName(d, text);
      }
      d["ksn"] = ksn;
      d["encTracks"] = tracks;
      setTrackLengths(d, t1, t2, "0", true);
      return d;
    }
    case 0x46: {
      const int digits = w.byte();
      const std::string pan = firstChars(w.hex(10), static_cast<size_t>(std::max(digits, 0)));
      const std::string expiry = w.hex(2);
      const std::string ksn = w.hex(10);
      const int t2 = w.byte();
      const int t3 = w.byte();
      const std::string e2 = w.hex(40);
      const std::string e3 = w.hex(108);
      const std::string random = w.hex(8);
      const std::string service = w.hex(2);
      if (!w.ok()) return lengthError(2);
      const auto& util = CH3_UtilityController::sharedController();
      d["expiryDate"] = expiry;
      d["maskedPAN"] = pan;
      setName(d, "");
      d["ksn"] = ksn;
      setTrackLengths(d, "0", std::to_string(t2), std::to_string(t3), false);
      d["PANLength"] = digits;
      if (!random.empty()) d["randomNumber"] = random;
      // The padding digit is at the end in this format, so the first three are kept: "2010"
      // becomes "201". Format 54 keeps the last three instead.
      if (!service.empty()) d["serviceCode"] = firstChars(service, 3);
      // The reader sends these tracks as ASCII hexadecimal; H digit pairs plus their framing characters.
      if (t2 >= 1) d["encTrack2"] = firstChars(util.hexStringToAscii(e2), 2 * static_cast<size_t>((t2 + 1) / 2) + 2);
      if (t3 >= 1) d["encTrack3"] = firstChars(util.hexStringToAscii(e3), 2 * static_cast<size_t>((t3 + 1) / 2) + 4);
      return d;
    }
    case 0x55: {
      const int digits = w.byte();
      const std::string pan = firstChars(w.hex(10), static_cast<size_t>(std::max(digits, 0)));
      const std::string expiry = w.hex(2);
      const std::string workingKey = w.hex(16);
      const std::string ksn = w.hex(16);
      const int t2 = w.byte();
      const int t3 = w.byte();
      const std::string e2 = w.hex(40);
      const std::string e3 = w.hex(104);
      const std::string service = w.hex(2);
      if (!w.ok()) return lengthError(2);
      d["expiryDate"] = expiry;
      d["ksn"] = ksn;
      d["serviceCode"] = firstChars(service, 3);
      setTrackLengths(d, "0", std::to_string(t2), std::to_string(t3), true);
      d["encTrack1"] = "";
      d["encTrack2"] = e2;
      d["encTrack3"] = e3;
      d["encWorkingKey"] = workingKey;
      if (!pan.empty()) d["pan"] = pan;
      d["PANLength"] = digits;
      return d;
    }
    case 0x64: {
      const MaskedPan masked = w.masked(3, 2);
      const std::string expiry = w.hex(2);
      const std::string random = w.hex(8);
      const std::string psam = w.hex(8);
      const std::string terminal = w.hex(4);
      const std::string icc = w.hex(4);
      const int t2 = w.byte();
      const int t3 = w.byte();
      const std::string e2 = w.hex(24);
      const std::string e3 = w.hex(56);
      const std::string service = w.hex(2);
      std::string pan;
      // The full number is optional in this format. It is read only when more than 10 bytes are
      // left, that is, its 10 bytes and at least one after them; otherwise "pan" stays empty and
      // the packet is still accepted.
      if (w.ok() && w.remaining() > 10) pan = firstChars(w.hex(10), static_cast<size_t>(std::max(masked.digits, 0)));
      if (!w.ok()) return lengthError(2);
      d["expiryDate"] = expiry;
      d["maskedPAN"] = masked.text;
      d["pan"] = pan;
      d["serviceCode"] = firstChars(service, 3);
      d["encTrack1"] = "";
      d["encTrack2"] = t2 == 0 ? std::string() : e2;
      d["encTrack3"] = t3 == 0 ? std::string() : e3;
      d["track2Length"] = d["track2length"] = std::to_string(t2);
      d["track3Length"] = d["track3length"] = std::to_string(t3);
      d["randomNumber"] = random;
      d["psamNo"] = psam;
      d["terminalNo"] = terminal;
      d["iccNo"] = icc;
      d["PANLength"] = masked.digits;
      return d;
    }
    // The dispatcher lists the same formats as this switch, so a format added there needs a case
    // here or it ends in this length error.
    default:
      return lengthError(2);
  }
}

}  // namespace

Bytes CH3_TrackDataDecoder::getTempData1(const std::string& hex) { return getTempData2(CH3_hexToBytes(hex)); }

Bytes CH3_TrackDataDecoder::getTempData2(const Bytes& data) {
  return CH3_Encryption_TripleDES_SC::decrypt_CBC(data, CH3_hexToBytes(kCardDataKey));
}

Bytes CH3_TrackDataDecoder::getTempData3(const Bytes& data) {
  return CH3_Encryption_TripleDES_SC::encrypt_CBC(data, CH3_hexToBytes(kCardDataKey));
}

// Splits records of a one-byte tag, a one-byte length and the value: 05 02 25 12 gives {"05":
// "2512"}. A repeated tag keeps its last value. A value running past the end is logged and ends
// the walk, leaving the records already read.
Dictionary CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(std::span<const uint8_t> records) {
  Dictionary out;
  CH3_ByteReader r(records);
  // A single byte left over cannot be a record and ends the loop quietly. The check byte that
  // decryptChecked leaves at the end of the payload is dropped this way.
  while (r.remaining() >= 2) {
    const uint8_t tag = *r.u8();
    const uint8_t n = *r.u8();
    const size_t offset = r.position();
    const auto value = r.take(n);
    if (!value) {
      platform::Console::logf("GALog_65_1: %d_%d", static_cast<int>(offset), static_cast<int>(n));
      break;
    }
    out[formatId(tag)] = hexOf(*value);
  }
  return out;
}

Dictionary CH3_TrackDataDecoder::decodeTrackDataPacketFormat_0x65(std::span<const uint8_t> p) {
  if (p.size() < 8) return lengthError(1);
  const size_t L = static_cast<size_t>(p[5]) << 8 | p[6];
  // The CRC position L + 7 must lie inside the packet; bytes after it are ignored.
  if (L + 7 >= p.size()) return lengthError(1);
  if (CH3_crc8(p.first(L + 7)) != p[L + 7]) {
    platform::Console::log("DecodeCardFormatLog_65_Err2");
    return crcError();
  }
  // An empty payload has no check byte to test, so it is reported as a length error before any
  // decryption.
  if (L == 0) return lengthError(1);
  const auto plain = decryptChecked(p.subspan(7, L), "DecodeCardFormatLog_65_CrcErr1");
  if (!plain) return crcError();

  // A nonzero second byte means the payload is BER-TLV and goes to the shared codec; zero means
  // the short one-byte records handled below.
  if (p[1] != 0) {
    Dictionary d = CH3_TlvCodec::decodeTlv(CH3_bytesToHex(*plain));
    d["formatID"] = "65";
    return d;
  }
  Dictionary d{{"formatID", "65"}};
  // Records in ascending tag order (the map's order), so the result never depends on the packet's order.
  for (const auto& [tag, valueAny] : decodeTlv_FID65_CSwiper(*plain)) {
    // Dereferencing is valid because decodeTlv_FID65_CSwiper stores nothing but strings.
    const std::string& value = *valueAny.stringValue();
    if (tag == "01" || tag == "02") {
      if (value.size() < 2) break;
      // The first byte is the digit count in hexadecimal. For tag 01, "10" followed by
      // "1234567890" means 16 digits and gives "123456", six X's and "7890". For tag 02 the count
      // cuts off padding after the number.
      const size_t digits = CH3_scanHexInt(value.substr(0, 2));
      const std::string rest = value.substr(2);
      if (tag == "01") {
        d["maskedPAN"] = rest.size() >= 10 ? rest.substr(0, 6) + xs(static_cast<int>(digits) - 10) + rest.substr(6, 4)
                                           : rest;
      } else {
        d["pan"] = firstChars(rest, digits);
      }
    } else if (tag == "03") {
      d["FSAN"] = value;
    } else if (tag == "04") {
      d["SSAN"] = value;
    } else if (tag == "05") {
      // The two halves are swapped: "2512" becomes "1225". A shorter value is kept as it is.
      d["expiryDate"] = value.size() >= 4 ? value.substr(2, 2) + value.substr(0, 2) : value;
    } else if (tag == "06") {
      setName(d, value);
    } else if (tag == "07") {
      d["serviceCode"] = value;
    } else if (tag == "08") {
      d["ksn"] = value;
    } else if (tag == "09") {
      d["encTrack1"] = value;
    } else if (tag == "0A") {
      d["encTrack2"] = value;
    } else if (tag == "0B") {
      d["encTrack3"] = value;
    }
  }
  return d;
}

std::optional<Dictionary> CH3_TrackDataDecoder::decodeTrackDataPacketFormat(std::span<const uint8_t> packet,
                                                                            int projectCode) {
  if (packet.empty()) {
    platform::Console::log("Card format is not support, please update API.");
    return std::nullopt;
  }
  const uint8_t f = packet[0];
  switch (f) {
    // The decoders get the whole packet, format byte included, because their CRCs and fixed
    // offsets count from it. Only format 61 depends on projectCode.
    case 0x65: return decodeTrackDataPacketFormat_0x65(packet);
    case 0x60: return decode0x60(packet);
    case 0x61: return decode0x61(packet, projectCode);
    case 0x02:
    case 0x16:
    case 0x1C:
    case 0x36:
    case 0x46:
    case 0x54:
    case 0x55:
    case 0x64: return decodePlainFormat(f, packet);
    default:
      platform::Console::log("Card format is not support, please update API.");
      return std::nullopt;
  }
}

}  // namespace drennik
