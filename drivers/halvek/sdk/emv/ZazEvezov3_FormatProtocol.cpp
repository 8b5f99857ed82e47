/*
 * Translates between command numbers and the identifiers sent on the wire, in both directions, and
 * works out which identifier answers a given request. One constant list of rows feeds three lookup
 * structures, each built on first use and only read afterwards: an array indexed by number, a
 * dictionary for callers, and a hash index by identifier. The reply calculation goes through both
 * directions, first number to identifier, then back again to confirm that the computed reply
 * exists.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"

#include <unordered_map>
#include <utility>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"

namespace drennik {

namespace {
// One row of the list. The identifier views a string literal, so the views copied into the array
// and the hash index stay valid for the life of the process.
struct Entry {
  int cmdEnum;
  std::string_view id;
};
// Direction: a 4-digit identifier with the top bit set goes host to reader, clear comes from the reader; "55",
// "66", "50" and "FFFFFFFF" are the start-up, init and probe specials.
constexpr Entry kEntries[] = {
{1, "55"}, {2, "66"}, {3, "50"}, {4, "D000"}, {5, "5001"}, {6, "5003"}, {7, "5007"}, {8, "5005"}, 
{9, "FFFFFFFF"}, {10, "0010"}, {11, "030A"}, {12, "830B"}, {13, "030C"}, {14, "830D"}, {15, "030E"}, {16, "830F"}, 
{17, "8004"}, {18, "0005"}, {19, "8312"}, {20, "0313"}, {21, "0314"}, {22, "8315"}, {23, "0310"}, {24, "8311"}, 
{25, "802A"}, {26, "002B"}, {27, "8000"}, {28, "0001"}, {29, "8010"}, {30, "0011"}, {31, "8238"}, {32, "0239"}, 
{33, "822E"}, {34, "022F"}, {35, "0230"}, {36, "8231"}, {37, "8274"}, {38, "0275"}, {39, "0276"}, {40, "8277"}, 
{41, "8278"}, {42, "0279"}, {43, "027A"}, {44, "827B"}, {45, "827C"}, {46, "027D"}, {47, "027E"}, {48, "827F"}, 
{49, "8100"}, {50, "0101"}, {51, "0102"}, {52, "8103"}, {53, "023E"}, {54, "823F"}, {55, "0006"}, {56, "8007"}, 
{57, "0008"}, {58, "8009"}, {59, "8200"}, {60, "0201"}, {61, "829C"}, {62, "029D"}, {63, "8202"}, {64, "0203"}, 
{65, "0204"}, {66, "8205"}, {67, "0208"}, {68, "8209"}, {69, "0240"}, {70, "8241"}, {71, "8206"}, {72, "0207"}, 
{73, "0110"}, {74, "8111"}, {75, "8114"}, {76, "0115"}, {77, "020A"}, {78, "820B"}, {79, "820C"}, {80, "020D"}, 
{81, "0212"}, {82, "8213"}, {83, "8214"}, {84, "0215"}, {85, "8104"}, {86, "0105"}, {87, "0106"}, {88, "8107"}, 
{89, "0210"}, {90, "8211"}, {91, "0228"}, {92, "8229"}, {93, "822A"}, {94, "022B"}, {95, "0232"}, {96, "8233"}, 
{97, "822C"}, {98, "022D"}, {99, "0000"}, {100, "0248"}, {101, "8249"}, {102, "8218"}, {103, "0219"}, {104, "0226"}, 
{105, "8227"}, {106, "8300"}, {107, "0301"}, {108, "8CF4"}, {109, "0CF5"}, {110, "02A2"}, {111, "82A3"}, {112, "800E"}, 
{113, "800E"}, {114, "000F"}, {115, "823A"}, {116, "023B"}, {117, "023C"}, {118, "823D"}, {119, "8108"}, {120, "0109"}, 
{121, "010A"}, {122, "810B"}, {123, "8116"}, {124, "0117"}, {125, "010C"}, {126, "810D"}, {127, "0118"}, {128, "8119"}, 
{129, "8250"}, {130, "0251"}, {131, "8252"}, {132, "0253"}, {133, "8254"}, {134, "0255"}, {135, "8236"}, {136, "0237"}, 
{137, "810E"}, {138, "010F"}, {139, "0112"}, {140, "8113"}, {141, "8036"}, {142, "0037"}, {143, "8306"}, {144, "0307"}, 
{145, "8046"}, {146, "0047"}, {147, "8C32"}, {148, "0C33"}, {149, "8C36"}, {150, "0C37"}, {151, "8C3A"}, {152, "0C3B"}, 
{153, "8C3E"}, {154, "0C3F"}, {155, "8040"}, {156, "0041"}, {157, "8044"}, {158, "0045"}, {159, "8270"}, {160, "0271"}, 
{161, "8272"}, {162, "8272"}, {163, "0273"}, {164, "8270"}, {165, "0271"}, {166, "8272"}, {167, "0273"}, {168, "8270"}, 
{169, "0271"}, {170, "8272"}, {171, "0273"}, {172, "8270"}, {173, "0271"}, {174, "8272"}, {175, "0273"}, {176, "8234"}, 
{177, "0235"}, {178, "8260"}, {179, "0261"}, {180, "0266"}, {181, "8267"}, {182, "8264"}, {183, "0265"}, {184, "8262"}, 
{185, "0263"}, {186, "0128"}, {187, "8129"}, {188, "012A"}, {189, "812B"}, {190, "8280"}, {191, "0281"}, {192, "8282"}, 
{193, "0283"}, {194, "8284"}, {195, "0285"}, {196, "8286"}, {197, "0287"}, {198, "8288"}, {199, "0289"}, {200, "828A"}, 
{201, "028B"}, {202, "8130"}, {203, "0131"}, {204, "8010"}, {205, "0132"}, {206, "8133"}, {207, "8316"}, {208, "0317"}, 
{209, "8032"}, {210, "0033"}, {211, "8034"}, {212, "0035"}, {213, "8134"}, {214, "0135"}, {215, "0136"}, {216, "8137"}, 
{217, "004C"}, {218, "804D"}, {219, "004E"}, {220, "804F"}, {221, "8050"}, {222, "0051"}, {223, "012C"}, {224, "8009"}, 
{225, "F0F0"}, 
};
// Ties the number of rows to the highest enum, so a new row needs kMaxCmdEnum raised with it. It
// compares counts only: a number entered twice would still compile and leave another slot of the
// array empty.
static_assert(std::size(kEntries) == ZazEvezov3_FormatProtocol::kMaxCmdEnum);
}  // namespace

const std::array<std::string_view, ZazEvezov3_FormatProtocol::kMaxCmdEnum + 1>& ZazEvezov3_FormatProtocol::table() {
  static const auto t = [] {
    // One slot more than there are commands, so the enum is the index without an offset. Slot 0
    // belongs to no command and stays empty.
    std::array<std::string_view, kMaxCmdEnum + 1> a{};
    for (const Entry& e : kEntries) a[static_cast<size_t>(e.cmdEnum)] = e.id;
    return a;
  }();
  return t;
}

const platform::Dictionary& ZazEvezov3_FormatProtocol::GetCmdSetDict() {
  // Never destroyed: the SDK's threads may still look commands up while the process's statics are destroyed.
  static const platform::Dictionary* const dict = [] {
    auto* d = new platform::Dictionary();
    // The keys are decimal text, so the row {94, "022B"} is found under "94".
    for (const Entry& e : kEntries) d->emplace(std::to_string(e.cmdEnum), std::string(e.id));
    return d;
  }();
  return *dict;
}

std::string ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(int64_t cmdEnum) {
  // The range is checked on the full 64-bit value before the cast, so a negative or very large
  // number can't turn into an index.
  if (cmdEnum < kMinCmdEnum || cmdEnum > kMaxCmdEnum) return "";
  return std::string(table()[static_cast<size_t>(cmdEnum)]);
}

std::string ZazEvezov3_FormatProtocol::getDebugCmdNameByCmdEnum(int64_t cmdEnum) {
  const std::string id = getCmdIDByCmdEnum(cmdEnum);
  return id.empty() ? "Unknown" : "0x" + id;
}

std::string ZazEvezov3_FormatProtocol::getReplyIDByCmdEnum(int64_t cmdEnum) {
  // The start-up and init commands don't follow the bit rule below, so their replies are fixed
  // here before any calculation.
  if (cmdEnum == zaz3::kCmd_StartUp) return "66";
  if (cmdEnum == zaz3::kCmd_Init0x50 || cmdEnum == zaz3::kCmd_InitUsb) return "5001";
  const std::string id = getCmdIDByCmdEnum(cmdEnum);
  // Drops the short specials, the eight-digit probe and the empty text of an unknown enum. What
  // remains is four hex digits from the table, which stoul can parse without throwing.
  if (id.size() != 4) return "";
  const auto value = static_cast<unsigned>(std::stoul(id, nullptr, 16));
  constexpr unsigned kHostToReader = 0x8000;
  // An identifier with the top bit clear comes from the reader, and an odd one such as "8007" is
  // the host's own answer, so neither has a reply.
  if ((value & kHostToReader) == 0 || (value & 1U) != 0) return "";
  // For 0x822A the first mask leaves 0x0200 and the low byte 0x2A becomes 0x2B, giving 0x022B. The
  // low byte is even here, so adding one can't carry into the high byte.
  const unsigned reply = (value & 0x7F00U) | (((value & 0xFFU) + 1) & 0xFFU);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  // Fills the digits from the right, four bits at a time: 0x022B writes B, 2, 2, 0. The loop runs
  // four times whatever the value, which keeps the leading zero that the table's identifiers have.
  for (int i = 3, v = static_cast<int>(reply); i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
  // A computed reply counts only if the table has it: "F0F0" gives "70F1", which is in no row, so
  // the answer is empty.
  return getCommandNameByCommandID(out, cmdEnum) != 0 ? out : "";
}

int ZazEvezov3_FormatProtocol::getCommandNameByCommandID(std::string_view cmdID, int64_t lastSent) {
  // Every received frame is looked up: an index instead of a walk over the table. An identifier that several
  // enums share maps to the lowest, as a walk from the start would find.
  // Never destroyed: the decode thread may still take a frame while the process exits and destroys its statics.
  static const auto* const byID = [] {
    auto* m = new std::unordered_map<std::string_view, int>();
    // Runs upwards because emplace keeps the entry already there. "8010" belongs to 29 and 204,
    // and 29 stays.
    for (int e = kMinCmdEnum; e <= kMaxCmdEnum; ++e) m->emplace(table()[static_cast<size_t>(e)], e);
    return m;
  }();
  const auto found = byID->find(cmdID);
  const int candidate = found != byID->end() ? found->second : 0;
  // "0271"/"0273" answer several read/update requests; the request sent last says which reply this is.
  if (cmdID == "0271" && (lastSent == zaz3::kCmd_ReadTerminalSetting || lastSent == zaz3::kCmd_ReadAID ||
                          lastSent == zaz3::kCmd_ReadGprsSettings || lastSent == zaz3::kCmd_ReadWiFiSettings)) {
    // In the table a "0271" row comes directly after an "8270" row, as with 168 and 169, so the
    // reply's enum is the request's plus one. After any other command the lowest match, 160,
    // stands.
    return static_cast<int>(lastSent + 1);
  }
  if (cmdID == "0273") {
    // Rows 161 and 162 both carry "8272" and share the one "0273" at 163, so adding one would not
    // fit both. These two requests therefore name their reply outright.
    if (lastSent == zaz3::kCmd_UpdateTerminalSetting || lastSent == zaz3::kCmd_UpdateTerminalSettings)
      return zaz3::kCmd_UpdateTerminalSettingReply;
    if (lastSent == zaz3::kCmd_UpdateAID || lastSent == zaz3::kCmd_UpdateGprsSettings ||
        lastSent == zaz3::kCmd_UpdateWiFiSettings)
      return static_cast<int>(lastSent + 1);
  }
  return candidate;
}

}  // namespace drennik
