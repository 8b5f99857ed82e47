// The requests the legacy late-answer tables ask of DadiDar0 and ZodEzire0: power on, an APDU and a terminal-setting
// read, each with the answer the scripted reader gives and the line the application hears for it. The values differ
// from row to row so that a late answer taken for another request shows in that request's line.
#pragma once

#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace legacy_late_answer {

using legacy_owed_test::Request;
using DdFrame = dadidar0_test::Frame;
using ZzFrame = zodezire0_test::ZodEzire0LegacyResponder::Frame;

inline const std::string kKsn = "FFFF0102030405060708";

inline platform::Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

// ---- DadiDar0 (each link) ----

inline Request<DdFrame> dadiDar0PowerOn(const std::string& atr) {
  return {0x26, {DdFrame{0x27, halvek_sim::dadidar0_replies::withCheckByte(hex(kKsn + "0003" + atr))}},
          [] { dadidar0_test::ctl().powerOnIcc(); }, "powerOn 1 " + kKsn + " " + atr + " 3"};
}
// The R-APDU in four blocks.
inline Request<DdFrame> dadiDar0Apdu(const std::string& rapdu) {
  return {0x78,
          dadidar0_test::DadiDar0LegacyResponder::blocks(0x79, halvek_sim::dadidar0_replies::apduReply(7, hex(rapdu)), 4),
          [] { dadidar0_test::ctl().sendApdu("00B2010C00", 7); }, "apdu 1 " + rapdu + " 7"};
}
inline Request<DdFrame> dadiDar0ReadSetting(const std::string& value) {
  return {0x48, {DdFrame{0x49, hex("009F1A02" + value)}}, [] { dadidar0_test::ctl().readTerminalSetting("9F1A"); },
          "readSetting 217 9F1A02" + value};
}

// ---- ZodEzire0 (the jack) ----

inline Request<ZzFrame> zodEzire0PowerOn(const std::string& atr) {
  platform::Bytes answer = hex(kKsn + "0003" + atr);
  answer.push_back(drennik::CH3_specialCrcCheckByte(answer));
  return {0x26, {ZzFrame{0x27, answer}}, [] { zodezire0_test::ctl().powerOnIcc(); },
          "powerOn 1 " + kKsn + " " + atr + " 3"};
}
// The R-APDU in three numbered parts.
inline Request<ZzFrame> zodEzire0Apdu(const std::string& rapdu) {
  using Responder = zodezire0_test::ZodEzire0LegacyResponder;
  return {0x78, Responder::numbered(0x79, Responder::apduReply(7, hex(rapdu)), 3),
          [] { zodezire0_test::ctl().sendApdu("00B2010C00", 7); }, "apdu 1 " + rapdu + " 7"};
}
inline Request<ZzFrame> zodEzire0ReadSetting(const std::string& value) {
  return {0x48, {ZzFrame{0x49, hex("009F1A02" + value)}}, [] { zodezire0_test::ctl().readTerminalSetting("9F1A"); },
          "readSetting 217 9F1A02" + value};
}

}  // namespace legacy_late_answer
