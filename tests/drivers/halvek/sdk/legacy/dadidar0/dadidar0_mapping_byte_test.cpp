// Replies in the mapping-byte format (header, bitmap, present fields), with the format switched on: the same
// callbacks and errors as the fixed-layout replies.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MappingByte.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

namespace replies = halvek_sim::dadidar0_replies;
using replies::MappingField;

// The text must be valid hex with an even number of digits: the result is unwrapped with value()
// unchecked, so a typo in a test's data fails here and not in the decoder.
Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }
MappingField fixed(const std::string& h) { return {hex(h), false}; }
MappingField variable(const std::string& h) { return {hex(h), true}; }
// Holds the place of a field the reply leaves out. A field is known by its position in the list,
// so dropping the entry instead would shift every later field onto the wrong bitmap position.
const MappingField kAbsent{};

// Gives distinct texts for a missing key ("<absent>") and for a value that is neither boolean nor
// string ("?"), so a failed comparison shows which it was. A value readable both as boolean and as
// string is treated as a string; only a pure boolean becomes YES or NO.
std::string textOf(const Dictionary& d, const char* key) {
  const platform::Value* v = platform::lookup(d, key);
  if (v == nullptr) return "<absent>";
  if (const auto b = v->asBool(); b && !v->asString()) return *b ? "YES" : "NO";
  return v->asString().value_or("?");
}

class MappingByteWorld : public DadiDar0World {
 public:
  // Runs after the base class has set up its world. resetForTesting() switches the format off
  // again, so a test that resets the controller midway must set it once more.
  MappingByteWorld() { ctl().setSupportBitMapCommandFormat(true); }
  void reply(uint8_t id, const std::vector<MappingField>& fields) { send({Frame{id, replies::mappingByteReply(fields)}}); }
};

TEST(DadiDar0MappingByte, OffUnlessSwitchedOn) {
  DadiDar0World world;
  // The controller is reached without going through the world, so a flag left on by an earlier
  // test would show up here.
  EXPECT_FALSE(ctl().isSupportBitMapCommandFormat());
  ctl().setSupportBitMapCommandFormat(true);
  EXPECT_TRUE(ctl().isSupportBitMapCommandFormat());
  ctl().resetForTesting();
  EXPECT_FALSE(ctl().isSupportBitMapCommandFormat());
  // The fixed layout reads a device-information reply of 12 bytes; the mapping-byte decoder would not.
  ctl().setDelegate(&world.recorder);
  world.send({Frame{0x09, replies::deviceInfo({})}});
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  EXPECT_EQ(textOf(world.recorder.deviceInfos()[0], "batteryLevel"), "3.785");
}

TEST(DadiDar0MappingByte, OneByteReplyHasNoFields) {
  MappingByteWorld world;
  ASSERT_TRUE(world.connected);
  world.send({Frame{0x73, {0x01}}});
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 73"});
}

TEST(DadiDar0MappingByte, DeviceInformation) {
  MappingByteWorld world;
  ASSERT_TRUE(world.connected);
  // auth, appVersion_hardwareVersion, bootloaderVersion, firmwareVersion, isUsbConnected, isCharging, batteryLevel,
  // firmwareVersionLastDigit, ZodEzireKsn, K21ProductID_K21Version_DadiDar0Ksn, firmwareChecksum, settingChecksum
  const auto fields = [](const std::string& compound) {
    // Versions are read byte by byte in decimal: 0102 gives 1.2 and 020A gives 2.10. Of 00001234
    // only the last two bytes make the hardware version, 12.34.
    return std::vector<MappingField>{variable("00"), fixed("00001234"), fixed("0102"), fixed("020A"), fixed("01"),
                                     fixed("00"), fixed("3E80"), kAbsent, kAbsent, variable(compound), kAbsent, kAbsent};
  };
  // After the product ID 0110 a single byte is left, too short for the three-byte version, so
  // firmwareVersion stays 2.10 and all three key serial numbers are empty.
  world.reply(0x09, fields("011000"));
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  Dictionary info = world.recorder.deviceInfos().back();
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"hardwareVersion", "12.34"}, {"bootloaderVersion", "1.2"}, {"firmwareVersion", "2.10"},
      {"isUsbConnected", "YES"},    {"isCharging", "NO"},         {"batteryLevel", "3.785"},
      {"batteryPercentage", "60"},  {"productID", "0110"},        {"pinKsn", ""},
      {"emvKsn", ""},               {"trackKsn", ""}};
  for (const auto& [key, value] : expected) EXPECT_EQ(textOf(info, key), value) << key;

  world.recorder.clear();
  // The compound field in full: product ID 0110, version 01 02 03 (appended to 2.10), then three
  // serial numbers, each led by its length in bytes: 02 AABB for the PIN, 01 CC for EMV, 00 for
  // the track.
  world.reply(0x09, fields("0110" "010203" "02AABB" "01CC" "00"));
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  info = world.recorder.deviceInfos().back();
  EXPECT_EQ(textOf(info, "firmwareVersion"), "2.10.1.2.3");
  EXPECT_EQ(textOf(info, "pinKsn") + "/" + textOf(info, "emvKsn") + "/" + textOf(info, "trackKsn"), "AABB/CC/");

  // A key serial number longer than the data: it and the ones after it are empty.
  world.recorder.clear();
  world.reply(0x09, fields("0110" "010203" "05AABB"));
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  EXPECT_EQ(textOf(world.recorder.deviceInfos().back(), "pinKsn"), "");
}

TEST(DadiDar0MappingByte, AmountTypedOnTheReader) {
  MappingByteWorld world;
  ASSERT_TRUE(world.connected);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"0840", {"typedAmount 12.50 0840"}},
      {"0392", {"typedAmount 000000001250. 0392"}},  // no minor unit: the dot stays at the end
      {"0999", {}},                                 // a currency we do not know: dropped
  };
  for (const auto& [code, lines] : cases) {
    world.recorder.clear();
    world.reply(0x57, {kAbsent, fixed(code), fixed("000000001250")});
    EXPECT_EQ(world.recorder.lines(), lines) << code;
    // The state returns to 1 for the dropped currency too, so an ignored reply still ends the
    // exchange.
    EXPECT_EQ(ctl().lastReportedState(), 1);
  }
  world.recorder.clear();
  // A missing amount is reported as a length error, unlike the unknown currency above, which
  // raises no callback.
  world.reply(0x57, {kAbsent, fixed("0840"), kAbsent});
  EXPECT_EQ(world.recorder.lines(),
            std::vector<std::string>{"error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 57"});
}

TEST(DadiDar0MappingByte, StatusReplies) {
  MappingByteWorld world;
  ASSERT_TRUE(world.connected);
  // The status sits in the second field, so the 0x47 reply with only a first field counts as too
  // short. Data after a status is passed on only when the status is a success: phone digits
  // 30313233 arrive as "0123" under 00, but the 30 sent with E2 is dropped. 0x0B needs no fields
  // at all.
  const std::vector<std::pair<std::pair<uint8_t, std::vector<MappingField>>, std::string>> cases = {
      {{0x11, {kAbsent, fixed("08")}}, "result 88"},
      {{0x11, {kAbsent, fixed("0D")}}, "result 95"},
      {{0x11, {kAbsent, fixed("0A")}}, "error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status 11"},
      {{0x47, {kAbsent, fixed("04")}}, "updateSetting 221"},
      {{0x47, {variable("01")}}, "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch 47"},
      {{0x49, {kAbsent, fixed("00"), variable("9F1A020840")}}, "readSetting 217 9F1A020840"},
      {{0x49, {kAbsent, fixed("03")}}, "readSetting 221 "},
      {{0x73, {kAbsent, fixed("00"), variable("30313233")}}, "phone 225 0123"},
      {{0x73, {kAbsent, fixed("E2"), variable("30")}}, "phone 227 "},
      {{0x30, {kAbsent, fixed("00")}}, "amountConfirm 1"},
      {{0x2D, {kAbsent, variable("5A021234")}}, "emvCardData 5A021234"},
      {{0x7B, {kAbsent, fixed("01")}}, "checkCard 40"},
      {{0x7B, {kAbsent, fixed("0A")}}, "cancelCheckCard 1"},
      {{0x7B, {kAbsent, fixed("09")}}, "error 62 ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status WP-02-09"},
      {{0x0B, {}}, "requestPin"},
  };
  for (const auto& [reply, line] : cases) {
    world.recorder.clear();
    world.reply(reply.first, reply.second);
    // Leaves time for callbacks that come late; as the whole list of lines is compared, an extra
    // one fails the case as well.
    world.runFor(500ms);
    EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{line}) << int(reply.first);
  }
}

TEST(DadiDar0MappingByte, RepliesInParts) {
  MappingByteWorld world;
  ASSERT_TRUE(world.connected);
  const auto part = [](int total, int current, const std::string& data) {
    char header[8];
    // Total and current are printed as decimal digits but sent as hex bytes: part(3, 1, ...) gives
    // 03 and 01. This holds only up to 9, since 10 would go out as 0x10, which is 16.
    std::snprintf(header, sizeof header, "%02d%02d", total, current);
    return std::vector<MappingField>{kAbsent, fixed(std::string(header, 2)), fixed(std::string(header + 2, 2)),
                                     variable(data)};
  };
  world.reply(0x19, part(3, 1, "AA"));
  world.reply(0x19, part(3, 2, "BB"));
  EXPECT_TRUE(world.recorder.lines().empty());
  world.reply(0x19, part(3, 3, "CC"));
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"reversal AABBCC"});
  // The parts stay stored after delivery. The 0x0F sequence below therefore starts with old
  // reversal parts still held, and must not deliver them.
  EXPECT_EQ(ctl().getCommandSeparatedDataArray()->size(), 3U);

  // The last part with one missing: nothing is delivered, the exchange ends.
  world.recorder.clear();
  world.reply(0x0F, part(2, 1, "AA"));
  world.reply(0x0F, part(3, 3, "CC"));
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_EQ(ctl().lastReportedState(), 1);

  // The application list: the first part's data is not a name.
  const auto name = [](const std::string& text) {
    std::string h = platform::toHex(Bytes(text.begin(), text.end()));
    // Pads the name with zero bytes to 80 hex digits, a 40-byte field: "VISA CREDIT" fills 22
    // digits and 58 zeros follow. The decoder has to strip that padding; a text over 40 characters
    // would be cut.
    h.resize(80, '0');
    return h;
  };
  const auto appPart = [&](const char* header, const std::string& data) {
    return std::vector<MappingField>{kAbsent, fixed(std::string(header, 2)), fixed(std::string(header + 2, 2)),
                                     fixed(data)};
  };
  world.recorder.clear();
  world.reply(0x07, appPart("0201", name("HEADER")));
  world.reply(0x07, appPart("0202", name("VISA CREDIT")));
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"selectApplication VISA CREDIT"});
  world.recorder.clear();
  // With one part in total there is only the header part, so the callback still comes, with an
  // empty list, and the application count is 0.
  world.reply(0x07, appPart("0101", name("HEADER")));
  EXPECT_EQ(world.recorder.lines(), std::vector<std::string>{"selectApplication"});
  EXPECT_EQ(ctl().withRecord([](auto& r) { return r.numOfApplicationList; }), 0);
}

TEST(DadiDar0MappingByte, SplittingHexText) {
  using C = ZazEvezov3_PPOldProtocl_MainController;
  // Widths count bytes, two digits each. The second piece wants two bytes but only 02 is left, so
  // it comes back empty rather than shortened. Empty input gives no list at all, not a list of
  // empty pieces.
  EXPECT_EQ(C::substringWithHexString("0102", {1, 2}), (std::vector<std::string>{"01", ""}));
  EXPECT_EQ(C::substringWithHexString("", {1}), std::nullopt);
}

}  // namespace
}  // namespace dadidar0_test
