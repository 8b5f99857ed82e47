/*
 * Turns barcodes, images, text and font choices into command bytes for two printer families,
 * handed back as hex text with an optional error. The builders share one shape: read the
 * dictionary or image, refuse what does not fit the fields of the command, collect the bytes, and
 * finish through answer or fail. Barcodes for RozizeRedid are drawn here module by module and sent
 * as a dot pattern, while those for SQPro go out as data with a symbol type. The builders store
 * nothing in the object between calls, so they need no order. Two further queries search the
 * connected accessories for particular printer models.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ArabicCharacterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_RGBAImage.h"
#include "platform/Hex.h"
#include "platform/accessory/Accessory.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// Reported for input that cannot be used at all: no readable image, an unsupported RozizeRedid
// barcode type, a barcode too wide to print, text that cannot be encoded.
constexpr int kInvalidInput = 51;
// Reported when a value is readable but lies outside the range its command field or the paper
// allows.
constexpr int kOutOfRange = 53;

// The command text stays empty, so a caller that ignores the error has nothing to send.
// checkRozizeRedidImage is the exception: it fills in both parts itself.
ZazEvezov3_PrinterCommand fail(int code, std::string message) {
  return ZazEvezov3_PrinterCommand{"", ZazEvezov3_CommandError{code, std::move(message)}};
}
ZazEvezov3_PrinterCommand answer(const Bytes& bytes) { return ZazEvezov3_PrinterCommand{platform::toHex(bytes), {}}; }

// Low byte first: 384 (0x0180) goes out as 80 01. Bits above the sixteenth are dropped silently,
// so callers must bound the value first, as the text and 2D barcode builders do with their 0xFFFF
// checks.
void putLE2(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// A missing key and a value that does not read as an integer both give nullopt, so a caller's
// value_or default covers a mistyped entry as well as an absent one.
std::optional<int64_t> number(const Dictionary& d, std::string_view key) {
  const Value* v = platform::lookup(d, key);
  return v ? v->asInteger() : std::nullopt;
}

// Code 39 (ISO/IEC 16388): nine elements, three of them wide, as 12 modules.
struct Code39Row {
  char c;
  // One character per module, '1' for bar and '0' for space. Six narrow elements of one module and
  // three wide ones of two make the 12.
  const char* modules;
};
// Searched from the front by code39Pattern, so the order of the rows does not matter.
constexpr Code39Row kCode39[] = {
    {'0', "101001101101"}, {'1', "110100101011"}, {'2', "101100101011"}, {'3', "110110010101"},
    {'4', "101001101011"}, {'5', "110100110101"}, {'6', "101100110101"}, {'7', "101001011011"},
    {'8', "110100101101"}, {'9', "101100101101"}, {'A', "110101001011"}, {'B', "101101001011"},
    {'C', "110110100101"}, {'D', "101011001011"}, {'E', "110101100101"}, {'F', "101101100101"},
    {'G', "101010011011"}, {'H', "110101001101"}, {'I', "101101001101"}, {'J', "101011001101"},
    {'K', "110101010011"}, {'L', "101101010011"}, {'M', "110110101001"}, {'N', "101011010011"},
    {'O', "110101101001"}, {'P', "101101101001"}, {'Q', "101010110011"}, {'R', "110101011001"},
    {'S', "101101011001"}, {'T', "101011011001"}, {'U', "110010101011"}, {'V', "100110101011"},
    {'W', "110011010101"}, {'X', "100101101011"}, {'Y', "110010110101"}, {'Z', "100110110101"},
    {'-', "100101011011"}, {'.', "110010101101"}, {' ', "100110101101"}, {'$', "100100100101"},
    {'/', "100100101001"}, {'+', "100101001001"}, {'%', "101001001001"}, {'*', "100101101101"},
};
// The same pattern as the '*' row above; the two must stay equal.
constexpr const char* kCode39StartStop = "100101101101";

// Code 128 (ISO/IEC 15417): bar and space widths of symbol values 0..105, then STOP.
constexpr const char* kCode128Widths[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
// Both a symbol value and an index into kCode128Widths. It is also what the checksum starts from.
constexpr int kCode128StartB = 104;
// The last index of kCode128Widths, which code128Pattern uses as its upper bound; the table and
// this constant must change together.
constexpr int kCode128Stop = 106;

// The bit string as bytes for a RozizeRedid barcode: widened to fill the print width, then packed.
ZazEvezov3_PrinterCommand rozizeRedidBarcode(const std::string& bits, int height) {
  std::string wide;
  // The widest whole factor for the length: 128 modules become 384 dots, 189 become 378, and
  // anything longer is printed at one dot per module. Every module gets the same factor, since a
  // scanner reads the ratio between wide and narrow elements.
  const int factor = bits.size() <= 128 ? 3 : (bits.size() <= 189 ? 2 : 1);
  wide.reserve(bits.size() * static_cast<size_t>(factor));
  for (char b : bits) wide.append(static_cast<size_t>(factor), b);
  // Reached with too many dots only at factor 1, because the two larger factors have bounded
  // lengths. A long barcode is refused rather than cut, as a cut one would lose its stop pattern.
  if (wide.empty() || wide.size() > static_cast<size_t>(ZazEvezov3_PrinterUtility::kRozizeRedidMaxImageWidth)) {
    return fail(kInvalidInput, "Invalid data length");
  }
  Bytes packed((wide.size() + 7) / 8, 0);
  for (size_t i = 0; i < wide.size(); ++i) {
    // The leftmost dot is the high bit: dot 10 lands in byte 1 as 0x20.
    if (wide[i] == '1') packed[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  Bytes out{0x1D, 0x6B, 0x21, static_cast<uint8_t>(height)};
  // Counted from the packed bytes, not from the dots drawn, so that it matches the data that
  // follows: 378 dots take 48 bytes and are announced as 384, the last six being blank.
  putLE2(out, static_cast<uint32_t>(packed.size() * 8));  // width in dots
  out.insert(out.end(), packed.begin(), packed.end());
  out.push_back(0x0A);
  return answer(out);
}

std::shared_ptr<ZazEvezov3_RGBAImage> imageOf(const Value& value) { return value.objectAs<ZazEvezov3_RGBAImage>(); }

// The checks every image builder makes; nullopt when the image can be read.
std::optional<ZazEvezov3_PrinterCommand> checkImage(const std::shared_ptr<ZazEvezov3_RGBAImage>& image) {
  if (!image) return fail(kInvalidInput, "image is not UIImage");
  // The builders read pixels by coordinates with no further check, so a short buffer has to be
  // refused here, before any loop starts.
  if (!image->isComplete()) return fail(kInvalidInput, "getImage Error: pixel data is shorter than the image size");
  return std::nullopt;
}

// Adds the print width to the common checks. The order matters: the width may be read only after
// checkImage has ruled out a null image.
std::optional<ZazEvezov3_PrinterCommand> checkRozizeRedidImage(const std::shared_ptr<ZazEvezov3_RGBAImage>& image) {
  if (auto refused = checkImage(image)) return refused;
  if (image->width > ZazEvezov3_PrinterUtility::kRozizeRedidMaxImageWidth) {
    // The text stands in for the command, as callers expect; the error says it was not one.
    return ZazEvezov3_PrinterCommand{"ErrorType_InvalidInput - Maximum image width is 384 pixel.",
                                     ZazEvezov3_CommandError{kOutOfRange, "Maximum image width is 384 pixel."}};
  }
  return std::nullopt;
}

// Pixels with an alpha below 50 count as paper whatever their colour. The sum is compared with
// three times the threshold, which tests the average without losing a fraction: at threshold 128
// the limit is 384, so a sum of 383 is black and 384 is white.
bool isBlackByThreshold(const uint8_t* px, int threshold) {
  return px[3] >= 50 && static_cast<int>(px[0]) + px[1] + px[2] < 3 * threshold;
}

// A run length takes one byte, and the colours alternate from byte to byte. A run of 300 becomes
// FF 00 2D: 255 dots, an empty run of the other colour, then 45 more. The split covers runs up to
// 510, enough for the width checkRozizeRedidImage lets through.
void putRun(Bytes& out, int run) {
  if (run < 256) {
    out.push_back(static_cast<uint8_t>(run));
  } else {
    // 255 of this colour, none of the other, then the rest of this colour.
    out.push_back(0xFF);
    out.push_back(0x00);
    out.push_back(static_cast<uint8_t>(run - 255));
  }
}

// Left margin in dots for a ZE Rov image, within the paper.
int sqProMargin(const Dictionary& input, int width) {
  // Not negative, because sqProRaster refuses wider images before it asks for the margin. The
  // clamps below rely on that: std::clamp is undefined when its upper bound is under its lower
  // one.
  const int freeWidth = ZazEvezov3_PrinterUtility::kSQProPaperWidth - width;
  int margin = 0;
  switch (number(input, "alignType").value_or(0)) {
    case 0: margin = 0; break;
    case 1: margin = freeWidth / 2; break;
    case 2: margin = freeWidth; break;
    default: {
      const int64_t padding = number(input, "padding").value_or(0);
      // Clamped while still 64 bits wide, so a huge padding cannot wrap when narrowed to int.
      margin = static_cast<int>(std::clamp<int64_t>(padding, 0, freeWidth));
    }
  }
  // Rounded down to whole bytes, since the margin is sent as blank bytes before the row. A centred
  // image of 200 dots on 576 has 376 free, half of which is 188, giving a margin of 184 dots or 23
  // bytes.
  return std::clamp(margin, 0, freeWidth) / 8 * 8;
}

// Builds the raster both SQPro image commands share. They differ in how many bytes a row takes and
// in what counts as black; isBlack gets the pixel and its coordinates, so that a dither pattern
// can depend on position.
template <typename IsBlack>
ZazEvezov3_PrinterCommand sqProRaster(const Dictionary& input, int rowBytesOf(int), IsBlack isBlack) {
  // Without an "image" entry an empty value is used, which holds no image, so the check below
  // reports it like a wrong type.
  const auto image = imageOf(platform::lookup(input, "image") ? *platform::lookup(input, "image") : Value());
  if (auto refused = checkImage(image)) return *refused;
  if (image->width > ZazEvezov3_PrinterUtility::kSQProPaperWidth) {
    return fail(kOutOfRange, "Maximum image width is 576 dots.");
  }
  const int marginBytes = sqProMargin(input, image->width) / 8;
  const int rowBytes = rowBytesOf(image->width);
  Bytes out;
  // The 4 counts the bytes around each row: 0x16 and the length before it, 0x15 and 0x01 after it.
  out.reserve(static_cast<size_t>(image->height) * static_cast<size_t>(marginBytes + rowBytes + 4));
  for (int y = 0; y < image->height; ++y) {
    out.push_back(0x16);
    // The count covers the margin and the image together and fits its byte: on 576 dots, the
    // margin rounded down plus the row rounded up is at most 72.
    out.push_back(static_cast<uint8_t>(marginBytes + rowBytes));
    out.insert(out.end(), static_cast<size_t>(marginBytes), 0x00);
    for (int b = 0; b < rowBytes; ++b) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int x = b * 8 + bit;
        // When the row length was rounded up, the last byte reaches past the image. The width test
        // comes first so that no pixel outside the row is read; those dots stay white.
        if (x < image->width && isBlack(image->pixel(x, y), x, y)) byte |= static_cast<uint8_t>(0x80u >> bit);
      }
      out.push_back(byte);
    }
    out.push_back(0x15);
    out.push_back(0x01);
  }
  return answer(out);
}

// The standard 8 × 8 ordered-dither (Bayer) matrix.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Converts UTF-8 to the named charset, or gives nullopt when ICU has no such converter or the
// conversion fails. A character the charset lacks is no failure: ICU's default is to put a
// substitute in its place.
std::optional<Bytes> encode(const std::string& utf8, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  // Owned from the start, so the converter is closed on each return below.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  // Worst-case size for the text, so one pass is enough; the extra byte in the buffer leaves room
  // for the terminating zero ICU writes, and the resize then cuts it off with the unused rest.
  const int32_t capacity = UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(converter.get()));
  Bytes out(static_cast<size_t>(capacity) + 1);
  const int32_t length = ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(out.data()),
                                         static_cast<int32_t>(out.size()), text.getBuffer(), text.length(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

// Takes a plain function pointer, so a lambda passed here must not capture anything. Null entries
// and accessories no longer connected are skipped before the test sees them.
bool anyAccessory(bool (*matches)(const platform::accessory::Accessory&)) {
  for (const auto& accessory : platform::accessory::AccessoryManager::sharedAccessoryManager().connectedAccessories()) {
    if (accessory && accessory->isConnected() && matches(*accessory)) return true;
  }
  return false;
}

}  // namespace

ZazEvezov3_PrinterUtility& ZazEvezov3_PrinterUtility::sharedInstance() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being destroyed.
  static ZazEvezov3_PrinterUtility* instance = new ZazEvezov3_PrinterUtility();
  return *instance;
}

// Case matters: the table has capitals only, so 'a' has no pattern. '*' does have one, and a
// caller encoding data must keep it out itself.
std::optional<std::string> ZazEvezov3_PrinterUtility::code39Pattern(char c) {
  for (const Code39Row& row : kCode39) {
    if (row.c == c) return row.modules;
  }
  return std::nullopt;
}

// Expands the widths into modules, beginning with a bar and alternating: value 0, "212222",
// becomes 11011001100. Symbols are 11 modules wide and STOP is 13. A value outside the table gives
// an empty string rather than an error.
std::string ZazEvezov3_PrinterUtility::code128Pattern(int value) {
  if (value < 0 || value > kCode128Stop) return "";
  std::string bits;
  char element = '1';
  for (const char* w = kCode128Widths[value]; *w != '\0'; ++w) {
    bits.append(static_cast<size_t>(*w - '0'), element);
    element = element == '1' ? '0' : '1';
  }
  return bits;
}

// The type may be given as text or as a number, so "39" and 39 are alike. Characters the chosen
// code cannot carry are left out without an error, and the height must fit the single byte it is
// sent in.
ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getBarcodeCommand_RozizeRedid(const Dictionary& input) const {
  const std::string data = platform::stringFor(input, "barcodeDataString").value_or("");
  const Value* typeValue = platform::lookup(input, "barcodeType");
  std::string type;
  if (typeValue != nullptr) {
    if (auto s = typeValue->asString()) type = *s;
    else if (auto i = typeValue->asInteger()) type = std::to_string(*i);
  }
  const int64_t height = number(input, "barcodeHeight").value_or(kDefaultBarcodeHeight);
  if (type != "128" && type != "39") {
    return fail(kInvalidInput, "Invalid barcodeType - RozizeRedid supports barcode code type 39 and 128 only");
  }
  if (height < 0 || height > 255) return fail(kOutOfRange, "Invalid barcodeHeight");

  std::string bits;
  if (type == "39") {
    // The two blank modules separate neighbouring characters, whose patterns begin and end with a
    // bar and would otherwise merge. With them, n characters take 14n + 26 modules: 7 characters
    // make 124 and are printed three dots per module, and 25 make 376, the most that fits.
    bits = std::string(kCode39StartStop) + "00";
    for (char c : data) {
      // '*' is skipped although it has a pattern, because inside the data it would read as the
      // stop character and end the barcode early.
      if (auto pattern = code39Pattern(c); pattern && c != '*') bits += *pattern + "00";
    }
    bits += kCode39StartStop;
  } else {
    bits = code128Pattern(kCode128StartB);
    // The start symbol enters the sum with its own value. For "A1" the sum is 104 + 33 × 1 + 17 ×
    // 2 = 171, and 171 mod 103 gives check symbol 68.
    int checksum = kCode128StartB;
    int position = 0;
    for (unsigned char c : data) {
      // Skipped before the position advances, so a dropped byte takes no weight; otherwise the
      // checksum would not match the symbols actually printed.
      if (c < 32 || c > 126) continue;
      const int value = c - 32;
      // Weighted by the symbol's position among the encoded symbols (ISO/IEC 15417, 4.1.2).
      checksum += value * ++position;
      bits += code128Pattern(value);
    }
    bits += code128Pattern(checksum % 103);
    bits += code128Pattern(kCode128Stop);
  }
  return rozizeRedidBarcode(bits, static_cast<int>(height));
}

// Same output as the compressed form; there is no separate encoding behind this name.
ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getBWImageCommand_RozizeRedid(const Value& image,
                                                                                   int threshold) const {
  return getImageCommand_WithCompression_RozizeRedid(image, threshold);
}

// Each image row becomes a command of its own: prefix, width in dots, run lengths, line feed. The
// run lengths of a row add up to its width.
ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getImageCommand_WithCompression_RozizeRedid(
    const Value& value, int threshold) const {
  const auto image = imageOf(value);
  if (auto refused = checkRozizeRedidImage(image)) return *refused;
  Bytes out;
  out.reserve(static_cast<size_t>(image->height) * 16);
  for (int y = 0; y < image->height; ++y) {
    out.insert(out.end(), {0x1B, 0x2A, 0x43});
    putLE2(out, static_cast<uint32_t>(image->width));
    // A row that begins with black therefore opens with an empty white run: five black dots and
    // three white ones are sent as 00 05 03. Without that zero the colours of the whole row would
    // be swapped.
    bool black = false;  // runs start with white
    int run = 0;
    for (int x = 0; x < image->width; ++x) {
      if (isBlackByThreshold(image->pixel(x, y), threshold) != black) {
        putRun(out, run);
        black = !black;
        run = 0;
      }
      ++run;
    }
    // The loop writes a run only when the colour changes, so the last one of the row is still
    // pending here.
    putRun(out, run);
    out.push_back(0x0A);
  }
  return answer(out);
}

// Sends the image in bands of eight rows, one byte per column with the topmost row in the high
// bit. An image 20 rows high takes three bands; the last holds four rows and leaves the low four
// bits of its bytes blank.
ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getImageCommand_WithoutCompression_RozizeRedid(
    const Value& value, int threshold) const {
  const auto image = imageOf(value);
  if (auto refused = checkRozizeRedidImage(image)) return *refused;
  Bytes out;
  for (int top = 0; top < image->height; top += 8) {
    out.insert(out.end(), {0x1B, 0x2A, 0x00});
    putLE2(out, static_cast<uint32_t>(image->width));
    for (int x = 0; x < image->width; ++x) {
      uint8_t column = 0;
      // The height test stops the last band at the bottom of the image.
      for (int bit = 0; bit < 8 && top + bit < image->height; ++bit) {
        if (isBlackByThreshold(image->pixel(x, top + bit), threshold)) column |= static_cast<uint8_t>(0x80u >> bit);
      }
      out.push_back(column);
    }
    out.push_back(0x0A);
  }
  return answer(out);
}

ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getUnicodeCommand_RozizeRedid(const std::string& text) const {
  // Hex text in both branches, two digits per byte, so it can be joined to the hex header at the
  // end without another conversion.
  std::string units;
  if (ZazEvezov3_ArabicCharacterUtility::containsArabicLetter(text)) {
    units = ZazEvezov3_ArabicCharacterUtility::sharedInstance().convertToPresentationB(text);
  } else {
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
    Bytes be;
    be.reserve(static_cast<size_t>(utf16.length()) * 2);
    // Goes by UTF-16 unit, high byte first. A character beyond U+FFFF is two units and so takes
    // four bytes.
    for (int32_t i = 0; i < utf16.length(); ++i) {
      be.push_back(static_cast<uint8_t>(utf16.charAt(i) >> 8));
      be.push_back(static_cast<uint8_t>(utf16.charAt(i) & 0xFF));
    }
    units = platform::toHex(be);
  }
  // The length field counts bytes, not characters, and is low byte first, unlike the text: "Hi"
  // gives 1C 55 04 00 followed by 00 48 00 69.
  const size_t length = units.size() / 2;
  if (length > 0xFFFF) return fail(kOutOfRange, "Invalid text length");
  Bytes header{0x1C, 0x55};
  putLE2(header, static_cast<uint32_t>(length));
  return ZazEvezov3_PrinterCommand{platform::toHex(header) + units, {}};
}

// Missing fields count as 0. The fields are checked in table order, so with several bad values the
// error names the first.
ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getSelectFontCommand_Generic(const Dictionary& input,
                                                                                  bool isSQPro) const {
  struct Field {
    const char* key;
    int64_t max;
    const char* message;
  };
  // The order is tied to the names unpacked from values below; moving a row here without moving
  // its name there would swap two settings.
  static constexpr Field kFields[] = {
      {"characterType", 1, "Invalid mCharacterFont"}, {"width", 7, "Invalid mWidth"},
      {"height", 7, "Invalid mHeight"},               {"bold", 1, "Invalid mBold"},
      {"underline", 1, "Invalid mUnderline"},
  };
  int64_t values[5] = {};
  for (size_t i = 0; i < std::size(kFields); ++i) {
    values[i] = number(input, kFields[i].key).value_or(0);
    if (values[i] < 0 || values[i] > kFields[i].max) return fail(kOutOfRange, kFields[i].message);
  }
  const auto [characterType, width, height, bold, underline] =
      std::array<int64_t, 5>{values[0], values[1], values[2], values[3], values[4]};
  // Bold is bit 3 and underline bit 7, so both together give 0x88. The character type shares this
  // byte for SQPro alone; for the other printer it is left out here and follows in a command of
  // its own.
  const uint8_t mode = static_cast<uint8_t>((isSQPro ? characterType : 0) + 8 * bold + 128 * underline);
  // Width goes in the upper four bits and height in the lower: width 1 with height 2 gives 0x12.
  // The limit of 7 on each keeps them from overlapping.
  Bytes out{0x1B, 0x21, mode, 0x1D, 0x21, static_cast<uint8_t>(16 * width + height)};
  if (!isSQPro) {
    const bool isUnicode = platform::boolFor(input, "isUnicode").value_or(false);
    out.insert(out.end(), {static_cast<uint8_t>(isUnicode ? 0x1D : 0x1B), static_cast<uint8_t>(isUnicode ? 0x21 : 0x4D),
                           static_cast<uint8_t>(characterType)});
  }
  return answer(out);
}

namespace {
// Code 128 data for a ZE Rov printer: code-set selections ({A, {B, {C) inserted, digit runs of nine or more in
// set C as pairs; a digit left over at the end of a run goes in set B.
Bytes sqProCode128(const std::string& data) {
  Bytes out;
  // Matches no code set, so the first character always writes a selection.
  char set = 0;
  auto select = [&](char wanted) {
    if (set != wanted) {
      out.push_back('{');
      out.push_back(static_cast<uint8_t>(wanted));
      set = wanted;
    }
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < data.size();) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // Counted afresh at each position, so it is the number of digits left from here, not the
    // length of the whole run.
    size_t run = 0;
    while (i + run < data.size() && isDigit(data[i + run])) ++run;
    if (c < 0x20) {
      select('A');
      out.push_back(c);
      // Nine digits are needed to enter set C, but once there two are enough to stay. "123456789"
      // becomes {C, the bytes 12, 34, 56 and 78, then {B and the character 9; eight digits would
      // stay in set B.
      ++i;
    } else if (run >= 2 && (set == 'C' || run >= 9)) {
      select('C');
      out.push_back(static_cast<uint8_t>((data[i] - '0') * 10 + (data[i + 1] - '0')));
      i += 2;
    } else {
      select('B');
      out.push_back(c);
      ++i;
    }
  }
  return out;
}
}  // namespace

ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getBarcodeCommand_SQPro(const Dictionary& input) const {
  const std::string data = platform::stringFor(input, "barcodeDataString").value_or("");
  // An absent type becomes -1, which no branch accepts, so it ends in the invalid type error at
  // the bottom.
  const int64_t type = number(input, "barcodeType").value_or(-1);
  // The defaults of 0 are not valid for every type: 1D barcodes need the first two parameters
  // given, and type 102 needs the second and third.
  const int64_t p1 = number(input, "SQPro_param1").value_or(0);
  const int64_t p2 = number(input, "SQPro_param2").value_or(0);
  const int64_t p3 = number(input, "SQPro_param3").value_or(0);
  auto within = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };

  if ((type >= 0 && type <= 7) || type == 72 || type == 73) {
    if (!within(p1, 2, 6)) return fail(kOutOfRange, "Invalid param1 (1D Barcode)");
    if (!within(p2, 1, 255)) return fail(kOutOfRange, "Invalid param2 (1D Barcode)");
    if (!within(p3, 0, 3)) return fail(kOutOfRange, "Invalid param3 (1D Barcode)");
    Bytes out{0x1D, 0x77, static_cast<uint8_t>(p1), 0x1D, 0x68, static_cast<uint8_t>(p2),
              0x1D, 0x48, static_cast<uint8_t>(p3), 0x1D, 0x6B, static_cast<uint8_t>(type)};
    // These types mark the end of the data with a zero byte, whereas 72 and 73 put a length byte
    // in front of it.
    if (type <= 7) {
      out.insert(out.end(), data.begin(), data.end());
      out.push_back(0x00);
    } else {
      const Bytes body = type == 72 ? Bytes(data.begin(), data.end()) : sqProCode128(data);
      // Measured after the code-set selections were added, since the length byte counts those too:
      // 200 letters of type 73 make 202 bytes.
      if (body.size() > 255) return fail(kOutOfRange, "Invalid data length (1D Barcode)");
      out.push_back(static_cast<uint8_t>(body.size()));
      out.insert(out.end(), body.begin(), body.end());
    }
    return answer(out);
  }
  if (type >= 100 && type <= 102) {
    if (type == 100) {
      if (!within(p1, 1, 30)) return fail(kOutOfRange, "Invalid param1 (PDF417)");
      if (!within(p2, 0, 8)) return fail(kOutOfRange, "Invalid param2 (PDF417)");
    } else if (type == 101) {
      if (!within(p1, 0, 144)) return fail(kOutOfRange, "Invalid param1 (DATAMATRIX)");
      if (!(p2 == 0 || within(p2, 8, 144))) return fail(kOutOfRange, "Invalid param2 (DATAMATRIX)");
    } else {
      if (!within(p1, 0, 30)) return fail(kOutOfRange, "Invalid param1 (QRCODE)");
      if (p2 != 72 && p2 != 76 && p2 != 77 && p2 != 81) return fail(kOutOfRange, "Invalid param2 (QRCODE)");
      if (!within(p3, 1, 255)) return fail(kOutOfRange, "Invalid param3 (QRCODE)");
    }
    // Types 100 and 101 have no check of their own on the third parameter, yet it is sent as one
    // byte for all three.
    if (!within(p3, 0, 255)) return fail(kOutOfRange, "Invalid param3 (2D Barcode)");
    if (data.size() > 0xFFFF) return fail(kOutOfRange, "Invalid data length (2D Barcode)");
    // Two commands in a row: the first picks the symbol as 0, 1 or 2, the second carries the
    // parameters, the data length and the data.
    Bytes out{0x1D, 0x5A, static_cast<uint8_t>(type - 100), 0x1B, 0x5A, static_cast<uint8_t>(p1),
              static_cast<uint8_t>(p2), static_cast<uint8_t>(p3)};
    putLE2(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return answer(out);
  }
  return fail(kOutOfRange, "Invalid barcodeType (" + std::to_string(type) + ")");
}

ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getBWImageCommand_SQPro(const Dictionary& input) const {
  return sqProRaster(
      input, [](int width) { return width / 8; },
      [](const uint8_t* px, int, int) { return px[3] >= 50 && static_cast<int>(px[0]) + px[1] + px[2] < 450; });
}

ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getColorImageCommand_SQPro(const Dictionary& input) const {
  return sqProRaster(input, [](int width) { return (width + 7) / 8; }, [](const uint8_t* px, int x, int y) {
    // 0.3 R + 0.59 G + 0.11 B in integers, so an even grey is not read one level darker.
    const int grey = (30 * px[0] + 59 * px[1] + 11 * px[2]) / 100;
    // Grey is scaled to 0..63, the range of the matrix, and the dot is black where the cell is
    // larger. Grey 128 becomes 32, which 31 of the 64 cells exceed, so about half the dots print;
    // white becomes 63, which none exceeds.
    return grey / 4 < kBayer8[y % 8][x % 8];
  });
}

ZazEvezov3_PrinterCommand ZazEvezov3_PrinterUtility::getUnicodeCommand_SQPro(const std::string& text,
                                                                             int charset) const {
  // Values 1 and 2 are treated alike, and anything outside 1 to 3 falls back to the single-byte
  // charset.
  const char* encoding = charset == 1 || charset == 2 ? "GB18030" : (charset == 3 ? "Big5" : "windows-1252");
  const auto bytes = encode(text, encoding);
  if (!bytes) return fail(kInvalidInput, "Invalid text encoding");
  Bytes out;
  if (charset >= 1 && charset <= 3) {
    out = {0x1C, 0x43, static_cast<uint8_t>(charset == 3 ? 0x02 : 0x00)};
    out.insert(out.end(), bytes->begin(), bytes->end());
    // Closes the text with the same two bytes the single-byte branch opens with, so both branches
    // send them: here after the text, there before it.
    out.insert(out.end(), {0x1C, 0x2E});
  } else {
    out = {0x1C, 0x2E, 0x1B, 0x74, 0x10};
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return answer(out);
}

// Either the model number or the manufacturer is enough, so another model of that manufacturer
// counts too.
bool ZazEvezov3_PrinterUtility::isDuroveZudevAdi() {
  return anyAccessory([](const platform::accessory::Accessory& a) {
    return a.modelNumber() == "SQR20" || a.manufacturer() == "IVSK";
  });
}

// Goes by the model number alone; the manufacturer is not looked at.
bool ZazEvezov3_PrinterUtility::isRozizeRedidMFi() {
  return anyAccessory([](const platform::accessory::Accessory& a) { return a.modelNumber() == "SQR11"; });
}

}  // namespace drennik
