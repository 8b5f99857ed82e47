// What a whole frame heard on the jack is to the command in flight, by reply format: a table of what the command
// has gathered, the frame, and the frame's role. Frames are written out by hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "platform/Hex.h"
#include "platform/Value.h"

namespace {

namespace duv = morvask::duv;
using duv::JackFrameRole;
using duv::JackReplyFormat;
using platform::Bytes;

Bytes hex(const char* text) { return platform::fromHex(text).value(); }

TEST(JackAnswer, FramesJoinTheAnswerUntilItIsWhole) {
  // STX, length 0005 (low byte first), ACK "SN12", XOR 18, sum 0A, ETX.
  const char* answer = "020500" "06534E3132" "180A" "03";
  // "ReVOdank2" 00, command 78, status 00, length 0002, "OK", a CRC the classifier does not check.
  const char* revo = "5265564F64616E6B3200" "7800" "0002" "4F4B" "1234";
  const struct {
    const char* name;
    JackReplyFormat format;
    const char* gathered;
    const char* frame;
    JackFrameRole role;
  } cases[] = {
      {"whole ACK answer", JackReplyFormat::Legacy, "", answer, JackFrameRole::AnswerDone},
      {"whole NAK answer", JackReplyFormat::Legacy, "", "020300" "151234" "335B" "03", JackFrameRole::AnswerDone},
      {"card notice first", JackReplyFormat::Legacy, "", "020200" "4E01" "4F4F" "03", JackFrameRole::Event},
      {"first half", JackReplyFormat::Legacy, "", "02050006", JackFrameRole::Piece},
      {"too short to tell", JackReplyFormat::Legacy, "", "0205", JackFrameRole::Piece},
      {"second half", JackReplyFormat::Legacy, "02050006", "534E3132180A03", JackFrameRole::AnswerDone},
      {"second half alone", JackReplyFormat::Legacy, "", "534E3132180A03", JackFrameRole::Event},
      {"a frame behind a whole answer", JackReplyFormat::Legacy, answer, "020100" "06" "0606" "03",
       JackFrameRole::Event},
      {"ReVOdank2 whole", JackReplyFormat::Revo, "", revo, JackFrameRole::AnswerDone},
      {"ReVOdank2 header only", JackReplyFormat::Revo, "", "5265564F64616E6B32", JackFrameRole::Piece},
      {"ReVOdank2 rest", JackReplyFormat::Revo, "5265564F64616E6B32", "00" "7800" "0002" "4F4B" "1234",
       JackFrameRole::AnswerDone},
      {"ReVOdank2 behind a whole one", JackReplyFormat::Revo, revo, revo, JackFrameRole::Event},
      {"key-load acknowledgement", JackReplyFormat::KeyLoad, "", "0602464630300370", JackFrameRole::AnswerDone},
      {"key-load first piece", JackReplyFormat::KeyLoad, "", "060246", JackFrameRole::Piece},
      {"key-load rest", JackReplyFormat::KeyLoad, "060246", "4630300370", JackFrameRole::AnswerDone},
      {"key-load step refused", JackReplyFormat::KeyLoad, "", "020300" "151234" "335B" "03", JackFrameRole::AnswerDone},
      {"card notice in key-load mode", JackReplyFormat::KeyLoad, "", "020200" "4E01" "4F4F" "03", JackFrameRole::Event},
      // Split at the last bytes: the answer is whole only with its ETX, a ReVOdank2 one only with both CRC bytes.
      {"all but the ETX", JackReplyFormat::Legacy, "", "020500" "06534E3132" "180A", JackFrameRole::Piece},
      {"the ETX alone", JackReplyFormat::Legacy, "020500" "06534E3132" "180A", "03", JackFrameRole::AnswerDone},
      {"all but LRC, SUM and ETX", JackReplyFormat::Legacy, "", "020500" "06534E3132", JackFrameRole::Piece},
      {"LRC, SUM and ETX", JackReplyFormat::Legacy, "020500" "06534E3132", "180A03", JackFrameRole::AnswerDone},
      {"a split answer whose data holds 02 and 06", JackReplyFormat::Legacy, "02050006",
       "0205000605" "1303", JackFrameRole::AnswerDone},
      {"ReVOdank2 without its CRC", JackReplyFormat::Revo, "", "5265564F64616E6B3200" "7800" "0002" "4F4B",
       JackFrameRole::Piece},
      {"ReVOdank2 without the last CRC byte", JackReplyFormat::Revo, "", "5265564F64616E6B3200" "7800" "0002" "4F4B" "12",
       JackFrameRole::Piece},
      {"ReVOdank2 last CRC byte", JackReplyFormat::Revo, "5265564F64616E6B3200" "7800" "0002" "4F4B" "12", "34",
       JackFrameRole::AnswerDone},
      {"key-load without its check byte", JackReplyFormat::KeyLoad, "", "06024646303003", JackFrameRole::Piece},
      {"key-load check byte", JackReplyFormat::KeyLoad, "06024646303003", "70", JackFrameRole::AnswerDone},
      // Behind an answer still open, a card notice or a whole new frame is the reader's own: the open answer
      // promises 10 bytes (5 come), FFFF bytes, or one byte more than comes; or a notice comes between the halves.
      {"notice behind a length never met", JackReplyFormat::Legacy, "020A00" "06534E3132", "020200" "4E01" "4F4F" "03",
       JackFrameRole::Event},
      {"notice behind a length of FFFF", JackReplyFormat::Legacy, "02FFFF" "06534E3132", "020200" "4E01" "4F4F" "03",
       JackFrameRole::Event},
      {"notice behind a length one too long", JackReplyFormat::Legacy, "020600" "06534E3132" "180A03",
       "020200" "4E01" "4F4F" "03", JackFrameRole::Event},
      {"notice between the halves", JackReplyFormat::Legacy, "02050006", "020200" "4E01" "4F4F" "03",
       JackFrameRole::Event},
      // A whole answer behind pieces it cannot complete: those were a frame cut short, and the answer starts afresh.
      {"whole answer behind a length never met", JackReplyFormat::Legacy, "02FFFF06", answer,
       JackFrameRole::AnswerDoneAfresh},
      {"notice between key-load halves", JackReplyFormat::KeyLoad, "060246", "020200" "4E01" "4F4F" "03",
       JackFrameRole::Event},
      {"ReVOdank2 frame behind one still open", JackReplyFormat::Revo, "5265564F64616E6B3200" "7800" "FFFF", revo,
       JackFrameRole::AnswerDoneAfresh},
      {"ReVOdank2 header behind a lone STX", JackReplyFormat::Revo, "02", "5265564F64616E6B3200",
       JackFrameRole::PieceAfresh},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duv::classifyJackFrame(hex(c.gathered), hex(c.frame), c.format), c.role) << c.name;
  }
}

// A stray head (a lone STX, a refusal's head, a header's first bytes) opens an answer it cannot continue: once the
// bytes joined can begin no answer, the answer is read afresh from the first offset from which they can, also when
// that offset lies inside what was gathered (a lone STX is too short to tell without the command in flight).
TEST(JackAnswer, AStrayHeadIsNoneOfTheAnswer) {
  // "ReVOdank2" 00, command 29, status 00, length 0002, "V1", a CRC the classifier does not check.
  const std::string revo = "5265564F64616E6B3200" "2900" "0002" "5631" "1234";
  const duv::RevoCommand c29{0x29, 0x00};
  const struct {
    const char* name;
    JackReplyFormat format;
    std::string gathered;
    std::string frame;
    JackFrameRole role;
    std::string answer;
  } cases[] = {
      {"a lone STX, then the header's first 3 bytes", JackReplyFormat::Revo, "02", revo.substr(0, 6),
       JackFrameRole::PieceAfresh, revo.substr(0, 6)},
      {"a lone STX, then the answer's first byte", JackReplyFormat::Revo, "02", "52", JackFrameRole::PieceAfresh, "52"},
      {"a lone STX and the first byte, then the rest", JackReplyFormat::Revo, "0252", revo.substr(2),
       JackFrameRole::AnswerDoneAfresh, revo},
      {"no command known: a lone STX, then the first byte", JackReplyFormat::Legacy, "02", "52", JackFrameRole::Piece,
       "0252"},
      {"a refusal's head, then the first byte", JackReplyFormat::Revo, "020300", "52", JackFrameRole::PieceAfresh, "52"},
      {"a header's first 5 bytes, then the first 9", JackReplyFormat::Revo, "5265564F64", revo.substr(0, 18),
       JackFrameRole::PieceAfresh, revo.substr(0, 18)},
      {"a header's first 5 bytes, then the answer's first 2", JackReplyFormat::Revo, "5265564F64", "5265",
       JackFrameRole::PieceAfresh, "5265"},
      {"a lone STX, then a refusal in two", JackReplyFormat::Revo, "0202", "0300155508487203",
       JackFrameRole::AnswerDoneAfresh, "020300155508487203"},
      {"legacy: a lone STX, then the answer's head", JackReplyFormat::Legacy, "0202", "050006534E",
       JackFrameRole::PieceAfresh, "020500" "06534E"},
      // What can still begin an answer is taken as it is.
      {"the header's first bytes, then its next", JackReplyFormat::Revo, "5265", "564F", JackFrameRole::Piece,
       "5265564F"},
      {"a refusal's head, then its rest", JackReplyFormat::Revo, "020300", "155508487203", JackFrameRole::AnswerDone,
       "020300155508487203"},
  };
  for (const auto& c : cases) {
    const auto command = c.format == JackReplyFormat::Revo ? std::optional(c29) : std::nullopt;
    const auto g = duv::gatherJackFrame(hex(c.gathered.c_str()), hex(c.frame.c_str()), c.format, command);
    EXPECT_EQ(g.role, c.role) << c.name;
    EXPECT_EQ(platform::toHex(g.answer), c.answer) << c.name;
  }
}

// A ReVOdank2 reply repeats its command's code (offset 10): with the command in flight known, a reply carrying
// another code (the late reply to an earlier command) is not its answer; a legacy refusal or a piece too short to
// carry a code may be.
TEST(JackAnswer, AReplyAnswersOnlyTheCommandWhoseCodeItCarries) {
  // "ReVOdank2" 00, command 78, status 00, length 0002, "OK", a CRC the classifier does not check.
  const char* revo = "5265564F64616E6B3200" "7800" "0002" "4F4B" "1234";
  const duv::RevoCommand c78{0x78, 0x01};
  const duv::RevoCommand cancel{0x05, 0x01};
  const struct {
    const char* name;
    const char* gathered;
    const char* frame;
    std::optional<duv::RevoCommand> command;
    JackFrameRole role;
  } cases[] = {
      {"its own code", "", revo, c78, JackFrameRole::AnswerDone},
      {"another command's code", "", revo, cancel, JackFrameRole::Event},
      {"no command known", "", revo, std::nullopt, JackFrameRole::AnswerDone},
      {"header only, code still to come", "", "5265564F64616E6B3200", cancel, JackFrameRole::Piece},
      {"a legacy refusal carries no code", "", "020300" "156900" "7C7E" "03", cancel, JackFrameRole::AnswerDone},
      {"the rest of its own answer", "5265564F64616E6B3200" "7800", "0002" "4F4B" "1234", c78,
       JackFrameRole::AnswerDone},
      // A refusal cut after 2 or 3 bytes (NAK 55 08: XOR 48, sum 72, worked by hand) opens the answer, and its
      // rest makes it whole.
      {"a refusal's first 2 bytes", "", "0203", c78, JackFrameRole::Piece},
      {"a refusal's first 3 bytes", "", "020300", c78, JackFrameRole::Piece},
      {"the rest of a refusal cut after 2", "0203", "00" "155508" "4872" "03", c78, JackFrameRole::AnswerDone},
      {"the rest of a refusal cut after 3", "020300", "155508" "4872" "03", c78, JackFrameRole::AnswerDone},
      {"a refusal without its ETX", "020300", "155508" "4872", c78, JackFrameRole::Piece},
      // A line that cuts a frame short and starts again: the whole answer behind the cut piece is the answer, the
      // piece is dropped. Another command's frame or a card notice behind it is still the reader's own.
      {"its answer behind a lone STX", "02", revo, c78, JackFrameRole::AnswerDoneAfresh},
      {"its answer behind a refusal's head", "020300", revo, c78, JackFrameRole::AnswerDoneAfresh},
      {"its answer behind a header's first 5 bytes", "5265564F64", revo, c78, JackFrameRole::AnswerDoneAfresh},
      {"its answer behind a header cut after its code", "5265564F64616E6B3200" "78", revo, c78,
       JackFrameRole::AnswerDoneAfresh},
      {"a refusal behind a lone STX", "02", "020300" "155508" "4872" "03", c78, JackFrameRole::AnswerDoneAfresh},
      {"another command's frame behind a lone STX", "02", revo, cancel, JackFrameRole::Event},
      {"a card notice behind a lone STX", "02", "020200" "4E01" "4F4F" "03", c78, JackFrameRole::Event},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duv::classifyJackFrame(hex(c.gathered), hex(c.frame), JackReplyFormat::Revo, c.command), c.role)
        << c.name;
  }
}
// Stray bytes on the jack's line between the reader's frames: where in a burst the reader's own frame begins, if
// anywhere. A command waiting for its answer also takes the head of one cut short.
TEST(JackAnswer, TheReadersFrameIsFoundBehindStrayBytes) {
  const char* revo = "5265564F64616E6B3200" "7800" "0002" "4F4B" "1234";
  const char* notice = "020200" "4E01" "4F4F" "03";  // STX, 0002, 'N' 01, XOR 4F, sum 4F, ETX
  const char* stray = "1337C0FFEE00429901";
  const struct {
    const char* name;
    std::string burst;
    bool answerMayOpen;
    std::optional<size_t> start;
  } cases[] = {
      {"a ReVOdank2 frame", revo, false, 0},
      {"a card notice", notice, false, 0},
      {"a clear-text swipe", "01000C" "253432313F3B3431", false, 0},
      {"stray bytes alone", stray, false, std::nullopt},
      {"stray bytes alone, an answer awaited", stray, true, std::nullopt},
      {"stray bytes, then a ReVOdank2 frame", std::string(stray) + revo, false, 9},
      {"stray bytes, then a card notice", std::string(stray) + notice, false, 9},
      {"stray bytes holding STX, then a frame", std::string("0203FF02") + revo, false, 4},
      {"an 'R' that begins no header", "52FF5265564F", false, std::nullopt},
      {"a header cut short", "5265564F64", false, std::nullopt},
      {"a header cut short, an answer awaited", "5265564F64", true, 0},
      {"a refusal cut short", "020300", false, std::nullopt},
      {"a refusal cut short, an answer awaited", "020300", true, 0},
      {"a lone STX, an answer awaited", "02", true, 0},
      {"STX-led bytes that begin no refusal, an answer awaited", "02B17D", true, std::nullopt},
      {"a package with a wrong sum", "020200" "4E01" "4F4E" "03", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duv::revoJackFrameStart(hex(c.burst.c_str()), c.answerMayOpen), c.start) << c.name;
  }
}

// A whole ReVOdank2 reply answers only when its CRC-16 (CCITT-FALSE, high byte first) holds. The CRCs were worked out
// by hand, outside the code: "ReVOdank2" 00 12 00 0002 5566 gives B7E4.
TEST(JackAnswer, AReplyWhoseCrcFailsIsBroken) {
  const std::string body = "5265564F64616E6B3200" "1200" "0002" "5566";
  const struct {
    const char* name;
    std::string answer;
    bool broken;
  } cases[] = {
      {"a head filled up by noise", body + "7788", true},
      {"the CRC low byte first", body + "E4B7", true},
      {"sound", body + "B7E4", false},
      {"short of its CRC", body + "B7", false},
      {"a header only", "5265564F64616E6B3200", false},
      {"a refusal", "020300155508487203", false},
  };
  for (const auto& c : cases) EXPECT_EQ(duv::revoReplyBroken(hex(c.answer.c_str())), c.broken) << c.name;
}

}  // namespace
