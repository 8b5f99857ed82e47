// The glyphs of the currency characters the reader draws beside an amount. Each glyph is 8 columns of 16 pixels,
// left column first; a column is two bytes, low byte first, bit 0 of the low byte the top row; a set bit is lit.
// Letters stand in rows 2 to 13; Yen and Yuan share one sign.
#include <iterator>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"

namespace drennik {

namespace {
struct Glyph {
  int currencyCharacter;
  const char* name;
  const char* hex;
};
constexpr Glyph kGlyphs[] = {
    {164, "A", "0000E03F1002080204020402FC3F0000"},
    {165, "B", "0000FC3F8420842084204421381E0000"},
    {166, "C", "0000F81F042004200420042008100000"},
    {167, "D", "0000FC3F0420042004200810F00F0000"},
    {168, "E", "0000FC3F842084208420842004200000"},
    {169, "F", "0000FC3F840084008400840004000000"},
    {170, "G", "0000F81F0420042004210411083F0000"},
    {171, "H", "0000FC3F8000800080008000FC3F0000"},
    {172, "I", "000000000420FC3FFC3F042000000000"},
    {173, "J", "00000018002004200420FC1F04000000"},
    {174, "K", "0000FC3FC00020011002080404380000"},
    {175, "L", "0000FC3F002000200020002000200000"},
    {176, "M", "0000FC3F0800300030000800FC3F0000"},
    {177, "N", "0000FC3F1800600080010006FC3F0000"},
    {178, "O", "0000F81F0420042004200420F81F0000"},
    {179, "P", "0000FC3F840084008400840078000000"},
    {180, "Q", "0000F80F0410041004140408F8370000"},
    {181, "R", "0000FC3F840084018402840478380000"},
    {182, "S", "000038104420842084200421081E0000"},
    {183, "T", "040004000400FC3F0400040004000000"},
    {184, "U", "0000FC1F0020002000200020FC1F0000"},
    {185, "V", "0000FC000007003800380007FC000000"},
    {186, "W", "0000FC3F0008000700070008FC3F0000"},
    {187, "X", "00000C30300CC003C003300C0C300000"},
    {188, "Y", "0C0030004000803F400030000C000000"},
    {189, "Z", "0000043804268421442034200C200000"},
    {190, "Space", "00000000000000000000000000000000"},
    {191, "Dirham", "0002000610142004C0070000FC3F0000"},
    {192, "Dollar", "000038084410FE7F84100411080E0000"},
    {193, "Euro", "4002F00F481244224422442204200810"},
    {194, "IndianRupee", "2401240124032405AC08741024200000"},
    {195, "Pound", "80208038F82784208420842008200000"},
    {196, "SaudiRiyal", "002E0018C007002400070024F8030000"},
    {197, "SaudiRiyal2", "40048008FC3F80097C06400420021001"},
    {198, "Won", "FC03403E4003E0024003403EFC030000"},
    {199, "Yen", "84029802E002803FE002980284020000"},
    {200, "SlashAndDot", "00000030000C0003C00030000C300030"},
    {201, "Dot", "00000000000000300030000000000000"},
    {202, "Yuan", "84029802E002803FE002980284020000"},
    {203, "NewShekel", "F83F0800F00F00000000F80C0810F00F"},
};
static_assert(std::size(kGlyphs) ==
              ZazEvezov3_Amount::kLastCurrencyCharacter - ZazEvezov3_Amount::kFirstCurrencyCharacter + 1);
}  // namespace

std::string ZazEvezov3_Amount::getCurrencyCharacterHexString(int64_t currencyCharacter) {
  for (const Glyph& g : kGlyphs) {
    if (g.currencyCharacter == currencyCharacter) return g.hex;
  }
  return "NotFound";
}

}  // namespace drennik
