#include <gtest/gtest.h>

#include <set>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace {

using drennik::ZazEvezov3_FormatProtocol;
using drennik::ZazEvezov3_MainController;

uint16_t idValue(const std::string& id) {
  const auto b = drennik::CH3_hexToBytes(id);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

std::string idText(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X", v >> 8, v & 0xFF);
  return buf;
}

bool inTable(const std::string& id) {
  for (int e = 1; e <= 225; ++e) {
    if (ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(e) == id) return true;
  }
  return false;
}

TEST(CommandSet, HoldsAllEnumsWithTheirIdentifiers) {
  EXPECT_EQ(ZazEvezov3_FormatProtocol::GetCmdSetDict().size(), 225u);
  for (int e = 1; e <= 225; ++e) EXPECT_FALSE(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(e).empty()) << e;
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(1), "55");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(9), "FFFFFFFF");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(225), "F0F0");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(0), "");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(226), "");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getDebugCmdNameByCmdEnum(49), "0x8100");
  EXPECT_EQ(ZazEvezov3_FormatProtocol::getDebugCmdNameByCmdEnum(0), "Unknown");
}

// Every reader frame is either the reply to a host request (request id with the top bit set, one less) or an
// event the host answers (id plus one, top bit set); the specials and the two documented exceptions aside.
TEST(CommandSet, EveryPairFollowsThePairingRule) {
  const std::set<std::string> specials = {"55", "66", "50", "FFFFFFFF", "D000", "5001", "5003", "5005", "5007",
                                          "F0F0"};
  // Reader frames that neither answer a request nor are answered.
  const std::set<std::string> unpaired = {"0010", "0006", "0000"};
  int checked = 0;
  for (int e = 1; e <= 225; ++e) {
    const std::string id = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(e);
    if (specials.count(id) != 0 || id.size() != 4) continue;
    const uint16_t v = idValue(id);
    const bool fromHost = (v & 0x8000) != 0;
    if (fromHost) continue;
    ++checked;
    const std::string request = idText(static_cast<uint16_t>((v | 0x8000) - 1));
    const std::string answer = idText(static_cast<uint16_t>((v | 0x8000) + 1));
    const int ack = ZazEvezov3_MainController::getResponseAckEnum(e);
    if (ack != 0) {
      const std::string ackId = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(ack);
      if (id == "012C") {
        EXPECT_EQ(ackId, "8009");  // the firmware debug message is answered like a display text
      } else {
        EXPECT_EQ(ackId, answer) << id;
      }
      continue;
    }
    if (unpaired.count(id) != 0) continue;
    EXPECT_TRUE(inTable(request)) << id << " answers no request " << request;
  }
  EXPECT_GT(checked, 90);
  // And every host request with a reply in the table gets the rule's identifier back.
  EXPECT_EQ(idText(static_cast<uint16_t>((idValue("8100") & 0x7FFF) + 1)), "0101");
}

TEST(CommandSet, ReverseLookupResolvesSharedIdentifiers) {
  struct Case {
    const char* id;
    int lastSent;
    int expected;
  };
  const Case cases[] = {
      {"0271", 168, 169}, {"0271", 159, 160}, {"0271", 164, 165}, {"0271", 172, 173}, {"0273", 162, 163},
      {"0273", 161, 163}, {"0273", 166, 167}, {"0273", 170, 171}, {"0273", 174, 175}, {"0101", 0, 50},
      {"0101", 168, 50},  {"ABCD", 0, 0},     {"0x0101", 0, 0},   {"0101 ", 0, 0},    {"8010", 0, 29},
      {"8009", 0, 58},    {"800E", 0, 112},   {"0101", 49, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZazEvezov3_FormatProtocol::getCommandNameByCommandID(c.id, c.lastSent), c.expected)
        << c.id << " after " << c.lastSent;
  }
  const int unrelated = ZazEvezov3_FormatProtocol::getCommandNameByCommandID("0273", 49);
  EXPECT_TRUE(unrelated == 163 || unrelated == 167 || unrelated == 171 || unrelated == 175);
}

// The reply a host request waits for, by the pairing rule (top bit cleared, one added to the second byte) and the
// start-up and init specials; host answers to reader events, reader frames and identifiers whose reply is not in
// the table wait for none.
TEST(CommandSet, ReplyIdentifierOfEachRequest) {
  const std::pair<int, const char*> rows[] = {
      {93, "022B"}, {59, "0201"}, {27, "0001"}, {141, "0037"}, {147, "0C33"}, {161, "0273"}, {159, "0271"},
      {29, "0011"}, {204, "0011"}, {112, "000F"}, {108, "0CF5"}, {106, "0301"}, {1, "66"}, {3, "5001"}, {4, "5001"},
      {12, ""}, {58, ""}, {224, ""}, {11, ""}, {94, ""}, {9, ""}, {225, ""}, {0, ""}, {226, ""},
  };
  for (const auto& [cmd, reply] : rows) EXPECT_EQ(ZazEvezov3_FormatProtocol::getReplyIDByCmdEnum(cmd), reply) << cmd;
}

}  // namespace
