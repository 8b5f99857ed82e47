/*
 * Checks what the printer builders return, byte for byte, without a device: inputs are built in
 * memory and the resulting hex string, or the error's code and message, is compared with the
 * expected one. The barcode, image, text and font builders are reached through one shared printer
 * instance, while the symbol patterns and the Arabic shaper are also tested directly. Where a
 * literal would hide the reasoning, a test rebuilds the bytes itself, decodes the command again,
 * or takes ICU's character data as a second source. Each test makes its own input, so none depends
 * on another having run.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ArabicCharacterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_RGBAImage.h"
#include "platform/Hex.h"

namespace {

using drennik::ZazEvezov3_ArabicCharacterUtility;
using drennik::ZazEvezov3_PrinterUtility;
using drennik::ZazEvezov3_RGBAImage;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

const ZazEvezov3_PrinterUtility& printer() { return ZazEvezov3_PrinterUtility::sharedInstance(); }

// An image of one colour, or built pixel by pixel through `paint`.
std::shared_ptr<ZazEvezov3_RGBAImage> image(int width, int height, std::array<uint8_t, 4> rgba) {
  Bytes pixels;
  // Four bytes a pixel in the order red, green, blue, alpha. The cast comes first so that the
  // product is computed in size_t and not in int.
  pixels.reserve(static_cast<size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  return std::make_shared<ZazEvezov3_RGBAImage>(width, height, std::move(pixels));
}
// Opaque on purpose: the RozizeRedid image tests show a dark pixel of low alpha coming out white,
// so a black without full alpha would not test black.
constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kWhite{255, 255, 255, 255};

Bytes bytesOf(const std::string& hex) { return platform::fromHex(hex).value(); }

// ---------------------------------------------------------------------------------------------------------------
// RozizeRedid barcodes

TEST(PrinterBarcode, Code39PatternsHaveNineElementsThreeOfThemWide) {
  // Collects the patterns seen so far; a failed insert means that two characters would print the
  // same bars.
  std::set<std::string> seen;
  for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*")) {
    const auto pattern = ZazEvezov3_PrinterUtility::code39Pattern(c);
    ASSERT_TRUE(pattern) << c;
    // Twelve modules are six narrow elements of one module and three wide ones of two: 6 + 3 × 2.
    ASSERT_EQ(pattern->size(), 12u) << c;
    EXPECT_EQ(pattern->front(), '1') << c;
    EXPECT_EQ(pattern->back(), '1') << c;
    int elements = 0, wide = 0;
    // Walks the pattern by runs of equal modules, so the step is the run's length and the loop
    // header has none. "100101101101" splits into 1, 00, 1, 0, 11, 0, 11, 0, 1: nine elements,
    // three of them wide.
    for (size_t i = 0; i < pattern->size();) {
      size_t run = 1;
      while (i + run < pattern->size() && (*pattern)[i + run] == (*pattern)[i]) ++run;
      ++elements;
      wide += run == 2;
      EXPECT_LE(run, 2u) << c;
      i += run;
    }
    EXPECT_EQ(elements, 9) << c;
    EXPECT_EQ(wide, 3) << c;
    EXPECT_TRUE(seen.insert(*pattern).second) << c;
  }
  // A lower-case letter is not folded to upper case: it has no pattern.
  EXPECT_FALSE(ZazEvezov3_PrinterUtility::code39Pattern('a'));
}

TEST(PrinterBarcode, Code128PatternsAreElevenModulesAndDistinct) {
  std::set<std::string> seen;
  // Values 0 to 105 share one width. Each pattern starts with a bar and ends with a space, so that
  // symbols set side by side stay apart; STOP (106) is checked below because it has 13 modules and
  // ends with a bar.
  for (int v = 0; v <= 105; ++v) {
    const std::string p = ZazEvezov3_PrinterUtility::code128Pattern(v);
    EXPECT_EQ(p.size(), 11u) << v;
    EXPECT_EQ(p.front(), '1') << v;
    EXPECT_EQ(p.back(), '0') << v;
    EXPECT_TRUE(seen.insert(p).second) << v;
  }
  EXPECT_EQ(ZazEvezov3_PrinterUtility::code128Pattern(104), "11010010000");
  EXPECT_EQ(ZazEvezov3_PrinterUtility::code128Pattern(106), "1100011101011");
  // One past the last symbol gives an empty string, not a read beyond the table.
  EXPECT_EQ(ZazEvezov3_PrinterUtility::code128Pattern(107), "");
}

TEST(PrinterBarcode, Code39OfATriplesFortyBitsIntoFifteenBytes) {
  const auto cmd = printer().getBarcodeCommand_RozizeRedid({{"barcodeDataString", "A"}, {"barcodeType", "39"}});
  ASSERT_FALSE(cmd.error);
  // The data between two '*' symbols, with a gap of two modules after each symbol but the last: 12
  // + 2 + 12 + 2 + 12 = 40 modules.
  const std::string bits = "100101101101" "00" "110101001011" "00" "100101101101";
  std::string tripled;
  for (char b : bits) tripled.append(3, b);
  Bytes packed(15, 0);
  // Bits fill each byte from the high end: bit 0 is 0x80 of byte 0, bit 9 is 0x40 of byte 1. The
  // 120 tripled bits fill 15 bytes exactly, so there is no padding here.
  for (size_t i = 0; i < tripled.size(); ++i) {
    if (tripled[i] == '1') packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  // In the header, 28 is the height of 40 used when none is given, and 7800 is the width of 120
  // dots, low byte first.
  EXPECT_EQ(cmd.command, "1D6B21287800" + platform::toHex(packed) + "0A");
}

// The check symbol is the last 11 modules before STOP, tripled in the command; recover it from the bytes.
int code128CheckValue(const std::string& hex) {
  const Bytes b = bytesOf(hex);
  std::string bits;
  // Skips the six header bytes and leaves out the closing 0A, so that only bar data is unpacked,
  // high bit first.
  for (size_t i = 6; i + 1 < b.size(); ++i) {
    for (int k = 7; k >= 0; --k) bits += ((b[i] >> k) & 1) ? '1' : '0';
  }
  std::string plain;
  // Takes one bit of each three. The bits that fill up the last byte can add modules after STOP,
  // so the end of `plain` is not the end of the barcode.
  for (size_t i = 0; i + 2 < bits.size(); i += 3) plain += bits[i];
  // Searched from the back, so that the same run of modules inside the data is not taken for STOP.
  // If STOP is absent, the start position below wraps to a huge number and substr throws, which
  // fails the test instead of giving a wrong value.
  const size_t stopAt = plain.rfind("1100011101011");
  const std::string check = plain.substr(stopAt - 11, 11);
  for (int v = 0; v <= 105; ++v) {
    if (ZazEvezov3_PrinterUtility::code128Pattern(v) == check) return v;
  }
  // No symbol has this pattern; -1 equals no expected check value.
  return -1;
}

TEST(PrinterBarcode, Code128CheckSymbolWeighsEncodedCharactersOnly) {
  auto check = [](const std::string& data) {
    const auto cmd = printer().getBarcodeCommand_RozizeRedid({{"barcodeDataString", data}, {"barcodeType", "128"}});
    EXPECT_FALSE(cmd.error) << data;
    return code128CheckValue(cmd.command);
  };
  // Set B gives a character its ASCII code less 32, so '1' is 49 - 32 = 17, and 104 is the start
  // symbol's value. 121 - 103 leaves 18.
  EXPECT_EQ(check("1"), 18);  // (104 + 17) mod 103
  // A skipped character (é) does not count: "1é2" is checked as "12", (104 + 17 + 2*18) mod 103 = 54.
  EXPECT_EQ(check("12"), 54);
  // If the skipped character still took up a position, '2' would weigh 3 and the sum would be 104
  // + 17 + 54 = 175, which leaves 72. The literal is split because a hex escape takes in every hex
  // digit after it, and the 2 would join \xA9.
  EXPECT_EQ(check("1\xC3\xA9" "2"), 54);
}

TEST(PrinterBarcode, RefusalsAndHeight) {
  struct Case {
    Dictionary input;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{{"barcodeDataString", "A"}, {"barcodeType", "93"}},
       51,
       "Invalid barcodeType - RozizeRedid supports barcode code type 39 and 128 only"},
      {{{"barcodeDataString", std::string(33, 'A')}, {"barcodeType", "128"}}, 51, "Invalid data length"},
      {{{"barcodeDataString", "A"}, {"barcodeType", "39"}, {"barcodeHeight", 256}}, 53, "Invalid barcodeHeight"},
      {{{"barcodeDataString", "A"}, {"barcodeType", "39"}, {"barcodeHeight", -1}}, 53, "Invalid barcodeHeight"},
  };
  for (const Case& c : cases) {
    const auto cmd = printer().getBarcodeCommand_RozizeRedid(c.input);
    // Stops here when there is no error, since the lines below read through it.
    ASSERT_TRUE(cmd.error) << Value(c.input).description();
    EXPECT_EQ(cmd.error->code, c.code);
    EXPECT_EQ(cmd.error->message, c.message);
    EXPECT_EQ(cmd.command, "");
  }
  const auto tall = printer().getBarcodeCommand_RozizeRedid(
      {{"barcodeDataString", "1"}, {"barcodeType", "128"}, {"barcodeHeight", 255}});
  // The fourth byte is the height: 255 is the largest that fits, which is why 256 is refused
  // above.
  EXPECT_EQ(tall.command.substr(0, 8), "1D6B21FF");
}

// ---------------------------------------------------------------------------------------------------------------
// RozizeRedid images and text

TEST(PrinterImage, RunLengthRowsStartWithWhiteAndSplitLongRuns) {
  const auto row = printer().getImageCommand_WithCompression_RozizeRedid(Value(image(300, 1, kBlack)), 150);
  // Width 300 is 2C01, low byte first. Runs alternate from white, one byte each, so 300 black dots
  // become white 0, black 255, white 0, black 45 (00 FF 00 2D): the zero-length white run keeps
  // the alternation where the black one is split.
  EXPECT_EQ(row.command, "1B2A432C0100FF002D0A");
  // White 2, black 1, white 1; a transparent dark pixel is white.
  Bytes px;
  for (auto c : {kWhite, std::array<uint8_t, 4>{0, 0, 0, 49}, kBlack, kWhite}) px.insert(px.end(), c.begin(), c.end());
  const auto mixed = printer().getBWImageCommand_RozizeRedid(
      Value(std::make_shared<ZazEvezov3_RGBAImage>(4, 1, px)), 150);
  EXPECT_EQ(mixed.command, "1B2A430400020101" "0A");
  // The threshold compares the average of red, green and blue.
  const auto grey = image(1, 1, {150, 150, 150, 255});
  // A dot is black when its average is below the threshold. At 150 against 150 it is white, a
  // single run of one (01); at 151 it is black, after an empty white run (00 01).
  EXPECT_EQ(printer().getBWImageCommand_RozizeRedid(Value(grey), 150).command, "1B2A430100" "01" "0A");
  EXPECT_EQ(printer().getBWImageCommand_RozizeRedid(Value(grey), 151).command, "1B2A430100" "0001" "0A");
}

TEST(PrinterImage, UncompressedBandsOfEightRowsTopRowInTheHighBit) {
  // 2 × 9 black image: one full band, then a band of one row padded with white.
  const auto cmd = printer().getImageCommand_WithoutCompression_RozizeRedid(Value(image(2, 9, kBlack)), 150);
  // Each band is a command of its own with the width in front and one byte for each column. The
  // ninth row is the top of the second band, so it sets 0x80 and the seven rows below it stay 0.
  EXPECT_EQ(cmd.command, "1B2A000200FFFF0A" "1B2A00020080800A");
}

TEST(PrinterImage, RefusesWhatIsNotACompleteImage) {
  // An ASSERT leaves the lambda only, not the test, so the calls after a failed one still run; it
  // also keeps the next line from reading a missing error.
  auto expectError = [](const drennik::ZazEvezov3_PrinterCommand& cmd, int code, const std::string& text) {
    ASSERT_TRUE(cmd.error);
    EXPECT_EQ(cmd.error->code, code);
    EXPECT_EQ(cmd.command, text);
  };
  expectError(printer().getBWImageCommand_RozizeRedid(Value("not an image"), 150), 51, "");
  expectError(printer().getBWImageCommand_RozizeRedid(Value(), 150), 51, "");
  // One byte short of the 4 × 4 × 4 = 64 that the size promises.
  const auto shortBuffer = std::make_shared<ZazEvezov3_RGBAImage>(4, 4, Bytes(63, 0));
  expectError(printer().getBWImageCommand_RozizeRedid(Value(shortBuffer), 150), 51, "");
  expectError(printer().getImageCommand_WithoutCompression_RozizeRedid(Value(shortBuffer), 150), 51, "");
  expectError(printer().getBWImageCommand_SQPro({{"image", Value(shortBuffer)}}), 51, "");
  // Too wide: the message stands in for the command, and the error says so.
  const auto wide = printer().getBWImageCommand_RozizeRedid(Value(image(385, 1, kWhite)), 150);
  expectError(wide, 53, "ErrorType_InvalidInput - Maximum image width is 384 pixel.");
  // The last width that fits; with 385 above it fixes the limit from both sides.
  EXPECT_FALSE(printer().getBWImageCommand_RozizeRedid(Value(image(384, 1, kWhite)), 150).error);
}

TEST(PrinterText, UnicodeTextIsUtf16BigEndianWithLittleEndianLength) {
  // The length counts bytes, not characters: two characters give 0400.
  EXPECT_EQ(printer().getUnicodeCommand_RozizeRedid("A1").command, "1C5504000041" "0031");
  EXPECT_EQ(printer().getUnicodeCommand_RozizeRedid("").command, "1C550000");
  EXPECT_EQ(printer().getUnicodeCommand_RozizeRedid("\xE2\x82\xAC").command, "1C55020020AC");  // €
  // Lam and alef are shaped into one ligature before the length is taken, so two letters count as
  // 2 bytes and not 4.
  EXPECT_EQ(printer().getUnicodeCommand_RozizeRedid("\xD9\x84\xD8\xA7").command, "1C550200FEFB");
  // The length field holds 65535 bytes: 32767 characters fit, 32768 do not.
  EXPECT_FALSE(printer().getUnicodeCommand_RozizeRedid(std::string(32767, 'a')).error);
  // 32768 × 2 = 65536, one more than two bytes can hold; 32767 characters take 65534.
  const auto tooLong = printer().getUnicodeCommand_RozizeRedid(std::string(32768, 'a'));
  ASSERT_TRUE(tooLong.error);
  EXPECT_EQ(tooLong.error->code, 53);
  EXPECT_EQ(tooLong.command, "");
}

// ---------------------------------------------------------------------------------------------------------------
// Arabic shaping

std::string shaped(const std::u16string& text) {
  // The shaper takes UTF-8, while the tests spell letters as UTF-16 escapes. What comes back is
  // the hex of the UTF-16 text alone, with no printer header.
  std::string utf8;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(utf8);
  return ZazEvezov3_ArabicCharacterUtility::sharedInstance().convertToPresentationB(utf8);
}

TEST(ArabicShaping, JoinsLettersAndFormsLamAlef) {
  EXPECT_EQ(shaped(u"\u0644\u0627"), "FEFB");
  // Beh joins into the ligature, so the final form FEFC is used where the isolated pair above gave
  // FEFB.
  EXPECT_EQ(shaped(u"\u0628\u0644\u0627"), "FE91FEFC");
  EXPECT_EQ(shaped(u"\u0628\u0628\u0628"), "FE91FE92FE90");  // initial, medial, final
  EXPECT_EQ(shaped(u"\u0627\u0628"), "FE8DFE8F");           // alef does not join forward
  // A Latin letter joins to nothing, so the beh after it stays isolated.
  EXPECT_EQ(shaped(u"A\u0628"), "0041FE8F");
}

// Lam joins in a ligature with the four alefs only; before any other letter both keep their own forms. Expected
// code points from the Unicode chart of Arabic Presentation Forms-B (lam initial FEDF, medial FEE0; meem final FEE2;
// yeh final FEF2; alef maksura final FEF0; jeem final FE9E; hah final FEA2; khah final FEA6; ain initial FECB).
TEST(ArabicShaping, LamBeforeOtherLettersIsNoLigature) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\u0644\u0645", "FEDFFEE2"},          // lam meem
      {u"\u0644\u064A", "FEDFFEF2"},          // lam yeh
      {u"\u0644\u0649", "FEDFFEF0"},          // lam alef maksura
      {u"\u0644\u062C", "FEDFFE9E"},          // lam jeem
      {u"\u0644\u062D", "FEDFFEA2"},          // lam hah
      {u"\u0644\u062E", "FEDFFEA6"},          // lam khah
      {u"\u0639\u0644\u064A", "FECBFEE0FEF2"},  // the name Ali: ain initial, lam medial, yeh final
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shaped(text), expected);
}

TEST(ArabicShaping, ZeroWidthNonJoinerIsRemovedAndBreaksTheJoin) {
  // Without the non-joiner the two letters would be FE91 FE90, initial and final; with it both are
  // isolated.
  EXPECT_EQ(shaped(u"\u0628\u200C\u0628"), "FE8FFE8F");
  EXPECT_EQ(shaped(u"\u200C"), "");
}

TEST(ArabicShaping, CharactersWithoutFormsPrintAsThemselves) {
  EXPECT_EQ(shaped(u"\u0628\u064B"), "FE91064B");  // a mark is kept
  EXPECT_EQ(shaped(u"\u0661\u0662"), "06610662");  // Arabic-Indic digits
}

// The table against ICU's character data: each form decomposes (compatibility, one code point) to its row's
// letter with the column's decomposition type, and every such form of Forms-B (rows up to U+067D) or Forms-A
// (rows from U+067E) is in the table.
TEST(ArabicShaping, TableAgreesWithUnicodeDecompositions) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU does nothing when the status already holds a failure, so it must start at zero. The
  // instance belongs to ICU and is not deleted here.
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  // In the order of the table's first four columns, so that the column index picks the type its
  // form must have.
  constexpr int kTypes[4] = {U_DT_ISOLATED, U_DT_FINAL, U_DT_INITIAL, U_DT_MEDIAL};
  int medialRows = 0;
  // Filled by the first loop and read by the second: the first shows that what the table holds is
  // right, the second that no form is left out.
  std::set<UChar32> inTable;
  for (int r = 0; r < ZazEvezov3_ArabicCharacterUtility::kRowCount; ++r) {
    const UChar32 letter = static_cast<UChar32>(ZazEvezov3_ArabicCharacterUtility::kFirstCodePoint + r);
    const uint32_t* row = ZazEvezov3_ArabicCharacterUtility::arabic_forms_b[r];
    EXPECT_EQ(row[4], 0xFFFFFFFFu);
    EXPECT_EQ(row[5], 0xFFFFFFFFu);
    medialRows += row[3] != 0;
    for (int col = 0; col < 4; ++col) {
      // Zero marks a form the letter does not have, as with the initial and medial of alef.
      if (row[col] == 0) continue;
      const auto form = static_cast<UChar32>(row[col]);
      inTable.insert(form);
      EXPECT_EQ(u_getIntPropertyValue(form, UCHAR_DECOMPOSITION_TYPE), kTypes[col]) << std::hex << form;
      icu::UnicodeString raw;
      // The raw decomposition goes one step only. Full NFKD would go on to split letters that
      // decompose themselves: the forms of U+0626 would end as U+064A and U+0654 and match no row.
      ASSERT_TRUE(nfkd->getRawDecomposition(form, raw)) << std::hex << form;
      EXPECT_EQ(raw, icu::UnicodeString(letter)) << std::hex << form;
    }
    // Only the four alefs carry a ligature: LAM WITH ALEF (WITH MADDA / HAMZA ABOVE / HAMZA BELOW) of Forms-B.
    struct Ligature {
      uint32_t isolated, final;
    };
    const std::map<UChar32, Ligature> lamWithAlef{
        {0x0622, {0xFEF5, 0xFEF6}}, {0x0623, {0xFEF7, 0xFEF8}}, {0x0625, {0xFEF9, 0xFEFA}}, {0x0627, {0xFEFB, 0xFEFC}}};
    // Letters other than the four alefs must hold 0 in both ligature columns, so a stray value
    // there fails as well as a missing one.
    const auto it = lamWithAlef.find(letter);
    EXPECT_EQ(row[6], it != lamWithAlef.end() ? it->second.isolated : 0u) << std::hex << letter;
    EXPECT_EQ(row[7], it != lamWithAlef.end() ? it->second.final : 0u) << std::hex << letter;
  }
  // The other direction: runs over both presentation blocks and asks that each form belonging to
  // one of the table's letters was met above.
  for (UChar32 form = 0xFB50; form <= 0xFEFF; ++form) {
    const int type = u_getIntPropertyValue(form, UCHAR_DECOMPOSITION_TYPE);
    if (type != U_DT_ISOLATED && type != U_DT_FINAL && type != U_DT_INITIAL && type != U_DT_MEDIAL) continue;
    icu::UnicodeString raw;
    // Ligatures decompose to several code points and belong to no single letter's row.
    if (!nfkd->getRawDecomposition(form, raw) || raw.countChar32() != 1) continue;
    const UChar32 letter = raw.char32At(0);
    if (letter < 0x0621 || letter > 0x06CC) continue;
    const bool formsB = form >= 0xFE70;
    // Some letters have forms in both blocks: U+0649 also has the initial form U+FBE8 in Forms-A.
    // A row below U+067E answers for Forms-B only, so such a form is passed over.
    if (formsB != (letter < 0x067E)) continue;
    EXPECT_TRUE(inTable.count(form)) << std::hex << form;
  }
  EXPECT_EQ(medialRows, 41);
}

// ---------------------------------------------------------------------------------------------------------------
// Fonts and ZE Rov commands

TEST(PrinterFont, ModeSizeAndCodePage) {
  const Dictionary font{{"characterType", 1}, {"width", 2}, {"height", 3}, {"bold", 1}, {"underline", 1},
                        {"isUnicode", true}};
  // 0x89 is underline 0x80, bold 0x08 and character type 0x01; 0x23 holds the width in the high
  // half and the height in the low half. With false the low bit is clear and another three-byte
  // command follows, which differs with isUnicode.
  EXPECT_EQ(printer().getSelectFontCommand_Generic(font, true).command, "1B21891D2123");
  EXPECT_EQ(printer().getSelectFontCommand_Generic(font, false).command, "1B21881D21231D2101");
  Dictionary notUnicode = font;
  notUnicode["isUnicode"] = false;
  EXPECT_EQ(printer().getSelectFontCommand_Generic(notUnicode, false).command, "1B21881D21231B4D01");
  for (const auto& [key, value, message] :
       {std::tuple{"characterType", 2, "Invalid mCharacterFont"}, std::tuple{"width", 8, "Invalid mWidth"},
        std::tuple{"height", -1, "Invalid mHeight"}, std::tuple{"bold", 2, "Invalid mBold"},
        std::tuple{"underline", 2, "Invalid mUnderline"}}) {
    // A fresh copy for each case, so that one wrong field at a time explains the error.
    Dictionary bad = font;
    bad[key] = value;
    const auto cmd = printer().getSelectFontCommand_Generic(bad, true);
    ASSERT_TRUE(cmd.error) << key;
    EXPECT_EQ(cmd.error->code, 53);
    EXPECT_EQ(cmd.error->message, message);
  }
}

TEST(PrinterSQPro, LinearBarcodes) {
  Dictionary in{{"barcodeDataString", "AB"}, {"barcodeType", 4}, {"SQPro_param1", 3}, {"SQPro_param2", 80},
                {"SQPro_param3", 2}};
  // Parameters 1 to 3 go out first, as 03, 50 (80) and 02. Type 4 then ends its data with a zero
  // byte, while type 72 below puts a length byte in front and has no terminator.
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).command, "1D77031D68501D48021D6B04414200");
  in["barcodeType"] = 72;
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).command, "1D77031D68501D48021D6B48024142");
  // Code 128: {B for text; a run of nine digits goes to {C in pairs and its odd last digit back to {B.
  in["barcodeType"] = 73;
  in["barcodeDataString"] = "A123456789";
  // 0C counts the set selections too: {B and A are 3 bytes, {C and four pairs 6, {B and 9 are 3,
  // together 12. A pair is sent as its number: 12, 34, 56, 78 become 0C, 22, 38, 4E.
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).command,
            "1D77031D68501D48021D6B49" "0C" "7B4241" "7B43" "0C22384E" "7B4239");
  in["barcodeDataString"] = "12345678";  // fewer than nine digits stay in set B
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).command,
            "1D77031D68501D48021D6B49" "0A" "7B42" "3132333435363738");
  // A control character needs set A, the lower-case letter set B. The string is joined from two
  // parts because 'a' is a hex digit and would become part of the escape.
  in["barcodeDataString"] = std::string("\x01") + "a";
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).command, "1D77031D68501D48021D6B49" "06" "7B4101" "7B4261");
  in["barcodeDataString"] = std::string(254, 'A');  // 256 bytes with its set selection
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(in).error->code, 53);
}

TEST(PrinterSQPro, TwoDimensionalBarcodesAndParameterChecks) {
  Dictionary qr{{"barcodeDataString", "hi"}, {"barcodeType", 102}, {"SQPro_param1", 4}, {"SQPro_param2", 77},
                {"SQPro_param3", 8}};
  // The three parameters follow as 04, 4D (77) and 08, then the data length in two bytes, low byte
  // first. That field ends at 65535, so the 65536 characters below are refused.
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(qr).command, "1D5A021B5A044D0802006869");
  qr["barcodeDataString"] = std::string(65536, 'x');
  EXPECT_EQ(printer().getBarcodeCommand_SQPro(qr).error->code, 53);
  struct Case {
    int type, p1, p2, p3;
    const char* message;
  };
  // The parameters before the one named in the message are valid, so each row reaches its own
  // check; most of the wrong values lie one step outside the range.
  const Case cases[] = {
      {0, 1, 80, 0, "Invalid param1 (1D Barcode)"},   {0, 2, 0, 0, "Invalid param2 (1D Barcode)"},
      {73, 6, 255, 4, "Invalid param3 (1D Barcode)"}, {100, 31, 0, 0, "Invalid param1 (PDF417)"},
      {100, 1, 9, 0, "Invalid param2 (PDF417)"},      {101, 145, 0, 0, "Invalid param1 (DATAMATRIX)"},
      {101, 0, 7, 0, "Invalid param2 (DATAMATRIX)"},  {102, 31, 72, 1, "Invalid param1 (QRCODE)"},
      {102, 0, 73, 1, "Invalid param2 (QRCODE)"},     {102, 0, 72, 0, "Invalid param3 (QRCODE)"},
      {100, 1, 0, 256, "Invalid param3 (2D Barcode)"}, {99, 0, 0, 0, "Invalid barcodeType (99)"},
  };
  for (const Case& c : cases) {
    const auto cmd = printer().getBarcodeCommand_SQPro({{"barcodeDataString", "x"}, {"barcodeType", c.type},
                                                        {"SQPro_param1", c.p1}, {"SQPro_param2", c.p2},
                                                        {"SQPro_param3", c.p3}});
    ASSERT_TRUE(cmd.error) << c.message;
    EXPECT_EQ(cmd.error->code, 53);
    EXPECT_EQ(cmd.error->message, c.message);
  }
}

TEST(PrinterSQPro, RasterRowsWithAlignedMargins) {
  const Value img(image(16, 1, kBlack));
  // Takes the options by value, so adding the image changes only this call's copy.
  auto row = [&](Dictionary extra) {
    extra["image"] = img;
    return printer().getBWImageCommand_SQPro(extra);
  };
  // 16 is followed by the number of bytes in the row, margin included, and 1501 closes the row.
  // The cases below count 35 + 2 = 37 (25) and 70 + 2 = 72 (48).
  EXPECT_EQ(row({{"alignType", 0}}).command, "1602FFFF1501");
  // Centre: (576 - 16) / 2 = 280 dots = 35 bytes; right: 560 dots = 70 bytes.
  EXPECT_EQ(row({{"alignType", 1}}).command, "1625" + std::string(70, '0') + "FFFF1501");
  EXPECT_EQ(row({{"alignType", 2}}).command, "1648" + std::string(140, '0') + "FFFF1501");
  // Padding is rounded down to whole bytes and kept within the paper.
  EXPECT_EQ(row({{"alignType", 9}, {"padding", 17}}).command, "160400" "00" "FFFF1501");
  // The paper is 72 bytes wide and the image takes 2, so padding stops at 70 bytes, the same as
  // right alignment; a negative padding counts as none.
  EXPECT_EQ(row({{"alignType", 9}, {"padding", 10000}}).command, "1648" + std::string(140, '0') + "FFFF1501");
  EXPECT_EQ(row({{"alignType", 9}, {"padding", -8}}).command, "1602FFFF1501");
  const auto tooWide = printer().getBWImageCommand_SQPro({{"image", Value(image(577, 1, kBlack))}});
  ASSERT_TRUE(tooWide.error);
  EXPECT_EQ(tooWide.error->code, 53);
  EXPECT_TRUE(printer().getBWImageCommand_SQPro({{"image", "x"}}).error);
}

TEST(PrinterSQPro, DitheredImageFollowsTheBayerMatrix) {
  // Grey 128 everywhere: 128 / 4 = 32, so a dot is black where the matrix holds more than 32.
  constexpr int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  // The alpha is 0 and dots still come out black: this path goes by the colour alone, unlike the
  // RozizeRedid one.
  const auto cmd = printer().getColorImageCommand_SQPro({{"image", Value(image(8, 8, {128, 128, 128, 0}))}});
  ASSERT_FALSE(cmd.error);
  Bytes expected;
  for (const auto& matrixRow : kBayer) {
    uint8_t byte = 0;
    for (int x = 0; x < 8; ++x) {
      // Strictly more: the first row holds 32, 40, 34 and 42 at its odd places, and the 32 stays
      // white, which gives 0x10 + 0x04 + 0x01 = 0x15.
      if (matrixRow[x] > 32) byte |= static_cast<uint8_t>(0x80 >> x);
    }
    expected.insert(expected.end(), {0x16, 0x01, byte, 0x15, 0x01});
  }
  EXPECT_EQ(cmd.command, platform::toHex(expected));
  // Rows are (width + 7) / 8 bytes: a 9-dot row takes two. Black stays white only where the matrix holds 0.
  EXPECT_EQ(printer().getColorImageCommand_SQPro({{"image", Value(image(9, 1, kBlack))}}).command, "16027F001501");
}

TEST(PrinterSQPro, TextInThePrintersCodePages) {
  // The text stands between a command that selects the character set (00 here, 02 for Big5) and
  // 1C2E, which leaves it again. Values 1 and 2 give the same bytes.
  EXPECT_EQ(printer().getUnicodeCommand_SQPro("\xE4\xB8\xAD", 1).command, "1C4300D6D01C2E");  // 中 in GB 18030
  EXPECT_EQ(printer().getUnicodeCommand_SQPro("\xE4\xB8\xAD", 2).command, "1C4300D6D01C2E");
  EXPECT_EQ(printer().getUnicodeCommand_SQPro("\xE4\xB8\xAD", 3).command, "1C4302A4A41C2E");  // in Big5
  // Here 1C2E comes first and a code page is selected after it; the euro sign is then the single
  // byte 80.
  EXPECT_EQ(printer().getUnicodeCommand_SQPro("\xE2\x82\xAC" "1", 0).command, "1C2E1B741080" "31");  // € in 1252
}

}  // namespace
