// What a whole frame heard on the jack is to the command in flight, by reply format: a table of what the command
// has gathered, the frame, and the frame's role. Frames are written out by hand.
#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duv::classifyJackFrame(hex(c.gathered), hex(c.frame), c.format), c.role) << c.name;
  }
}

}  // namespace
