// The reader's answer table: for every row, the frames that may and may not answer its command, and the reader's
// unasked frames. Every frame is written out by hand: "ReVOdank2" 00 = 52 65 56 4F 64 61 6E 6B 32 00, then the
// code, the status, the big-endian data length, the data and the CRC-16/CCITT-FALSE of all before it, high byte
// first. The CRCs were computed apart with a bitwise CRC-16 in Python (polynomial 1021, initial FFFF; it gives
// 29B1 on "123456789" and FA2F, 8AC3 and 8F4E on the three status frames the reader's documentation prints). The
// legacy packages carry the XOR and the sum of their data, worked by hand (15 69 00: 7C, 7E; 4E 01: 4F, 4F).
#include <gtest/gtest.h>

#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "platform/Hex.h"
#include "platform/Value.h"

namespace {

namespace duv = morvask::duv;
using duv::ReaderFrame;
using duv::RevoCommand;
using platform::Bytes;

Bytes hex(const char* text) { return platform::fromHex(text).value(); }

#define HEAD "5265564F64616E6B3200"
const char* kStatus18 = HEAD "180C" "0000" "FA2F";          // the reader's code-18 status frame
const char* kStatus18Later = HEAD "1863" "0000" "4D75";     // code 18, status 63
const char* kStatus60Later = HEAD "6063" "0000" "8AC3";     // the empty EMV status frame
const char* kEmvOk = HEAD "6000" "0000" "48F8";             // code 60, status 00, no data
const char* kCardSeated = HEAD "6000" "0001" "03" "329E";   // code 60, the slot status byte 03
// Code 60 with attribute byte 00 and tag DFEE25 = 0010 (the reader's "authenticate next" result).
const char* kEmvResult = HEAD "6000" "0007" "00DFEE25020010" "77EE";
const char* kDisplayRequest = HEAD "6101" "0009" "0200000000454E0000" "547B";
const char* kCtlsResult = HEAD "0223" "0007" "00DFEE25020000" "A301";
const char* kIccOk = HEAD "2C00" "0000" "6956";
const char* kCtlsOk = HEAD "0200" "0000" "FC42";
const char* kPingAnswer = HEAD "1800" "0000" "8F4E";
const char* kFirmware = HEAD "2900" "0002" "5631" "248B";  // "V1"
const char* kCancelOk = HEAD "0500" "0000" "AD6F";
const char* kRefusal = "020300" "156900" "7C7E" "03";         // NAK 69 00: invalid command
const char* kCardInserted = "020200" "4E01" "4F4F" "03";
const char* kClearSwipe = "01000C" "253432313F3B3431";        // 01 00 0C "%421?;41"
#undef HEAD

// One row per entry of the table: the command, then what may answer it and what may not.
TEST(ReaderAnswers, EachCommandIsAnsweredAsItsRowSays) {
  const struct {
    const char* name;
    RevoCommand command;
    std::vector<const char*> answers;
    std::vector<const char*> notAnswers;
  } rows[] = {
      {"60-10 EMV start", {0x60, 0x10}, {kEmvOk, kStatus60Later, kStatus18, kStatus18Later, kRefusal},
       {kCardInserted, kCancelOk, kDisplayRequest}},
      {"60-11 authenticate", {0x60, 0x11}, {kEmvOk, kStatus18, kStatus18Later, kRefusal}, {kCardInserted, kFirmware}},
      {"60-12 complete", {0x60, 0x12}, {kEmvOk, kStatus18, kStatus18Later, kRefusal}, {kCardInserted, kCtlsResult}},
      {"60-14 card status", {0x60, 0x14}, {kCardSeated, kEmvOk, kRefusal},
       {kEmvResult, kStatus60Later, kStatus18, kCardInserted}},
      {"61-01 menu answer", {0x61, 0x01}, {}, {kDisplayRequest, kStatus18, kRefusal, kEmvOk}},
      {"61-02 PIN answer", {0x61, 0x02}, {}, {kDisplayRequest, kStatus18, kRefusal}},
      {"2C-17 APDU batch", {0x2C, 0x17}, {kIccOk, kRefusal}, {kStatus18, kCardInserted}},
      {"02-40 activation", {0x02, 0x40}, {kCtlsOk, kCtlsResult, kRefusal}, {kStatus18, kEmvOk}},
      {"18-01 ping", {0x18, 0x01}, {kPingAnswer, kStatus18, kRefusal}, {kEmvOk, kCardInserted}},
      {"29-00 firmware (every other command)", {0x29, 0x00}, {kFirmware, kRefusal},
       {kStatus18, kEmvOk, kCardInserted, kCancelOk, kClearSwipe}},
      {"05-01 cancel", {0x05, 0x01}, {kCancelOk, kRefusal}, {kEmvResult, kCardInserted}},
  };
  for (const auto& row : rows) {
    for (const char* f : row.answers) EXPECT_TRUE(duv::mayAnswer(row.command, hex(f))) << row.name << ": " << f;
    for (const char* f : row.notAnswers) EXPECT_FALSE(duv::mayAnswer(row.command, hex(f))) << row.name << ": " << f;
  }
  // A first burst too short to carry its code may still open the answer; one of the refusal's head may too.
  EXPECT_TRUE(duv::mayAnswer({0x29, 0x00}, hex("5265564F64")));
  EXPECT_TRUE(duv::mayAnswer({0x29, 0x00}, hex("02030015")));
  EXPECT_TRUE(duv::mayAnswer({0x29, 0x00}, hex("020300")));
  EXPECT_TRUE(duv::mayAnswer({0x29, 0x00}, hex("0203")));
  EXPECT_FALSE(duv::mayAnswer({0x29, 0x00}, hex("020200")));  // a card notice's head
  EXPECT_FALSE(duv::mayAnswer({0x61, 0x01}, hex("0203")));
  EXPECT_FALSE(duv::mayAnswer({0x61, 0x01}, hex("5265564F64")));
  EXPECT_EQ(duv::revoAnswerRows().size(), 10u);
  // Answers in several frames: the EMV steps' results, the batch's R-APDUs and the activation's results follow.
  for (const RevoCommand c : {RevoCommand{0x60, 0x10}, {0x60, 0x11}, {0x60, 0x12}, {0x2C, 0x17}, {0x02, 0x40}}) {
    EXPECT_TRUE(duv::revoAnswerRow(c).later) << int(c.code) << "-" << int(c.sub);
  }
  for (const RevoCommand c : {RevoCommand{0x60, 0x14}, {0x60, 0x13}, {0x29, 0x00}, {0x05, 0x01}, {0x61, 0x01}}) {
    EXPECT_FALSE(duv::revoAnswerRow(c).later) << int(c.code) << "-" << int(c.sub);
  }
}

TEST(ReaderAnswers, OnlyTheAnswersToTheReadersRequestsGoUnanswered) {
  EXPECT_FALSE(duv::expectsAnswer(hex("5265564F64616E6B3200" "6101" "0004" "02010005" "0000")));
  EXPECT_FALSE(duv::expectsAnswer(hex("5265564F64616E6B3200" "6102" "0001" "00" "0000")));
  EXPECT_TRUE(duv::expectsAnswer(hex("5265564F64616E6B3200" "2900" "0000" "0000")));
  EXPECT_TRUE(duv::expectsAnswer(hex("020300" "784601" "3FBF" "03")));  // a legacy frame
  EXPECT_EQ(duv::revoCommandIn(hex("5265564F64616E6B3200" "6014" "0001" "20" "0000")), (RevoCommand{0x60, 0x14}));
  EXPECT_EQ(duv::revoCommandIn(hex("5265564F64616E6B3200" "60")), std::nullopt);
  EXPECT_EQ(duv::revoCommandIn(hex(kRefusal)), std::nullopt);
}

TEST(ReaderAnswers, TheReadersUnaskedFrames) {
  const struct {
    const char* frame;
    ReaderFrame kind;
    bool endsWithTheTransaction;
  } cases[] = {
      {kCardInserted, ReaderFrame::CardNotice, false},
      {"020200" "4E00" "4E4E" "03", ReaderFrame::CardNotice, false},  // card removed
      {"020200" "4E01" "4F4E" "03", ReaderFrame::None, true},         // a wrong sum: no notice
      {kStatus18, ReaderFrame::EmptyStatus, true},
      {kStatus60Later, ReaderFrame::EmptyStatus, true},
      {kDisplayRequest, ReaderFrame::ReaderRequest, true},
      {kEmvResult, ReaderFrame::TransactionResult, true},
      {kCtlsResult, ReaderFrame::TransactionResult, true},
      {kClearSwipe, ReaderFrame::ClearSwipe, true},
      {kCardSeated, ReaderFrame::None, true},  // a status-only EMV reply: no result, yet of the transaction
      {kCancelOk, ReaderFrame::None, true},
      {kFirmware, ReaderFrame::None, true},
      {kRefusal, ReaderFrame::None, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duv::readerFrameOf(hex(c.frame)), c.kind) << c.frame;
    EXPECT_EQ(duv::endsWithTheTransaction(hex(c.frame)), c.endsWithTheTransaction) << c.frame;
  }
}

// A reply whose code the reader never sends unasked is only ever an answer; the codes of its results, requests,
// status frames and batch parts are not, whatever the frame holds.
TEST(ReaderAnswers, CodesTheReaderOnlySendsAsAnAnswer) {
  for (const char* f : {kFirmware, kCancelOk}) EXPECT_TRUE(duv::onlyEverAnAnswer(hex(f))) << f;
  for (const char* f : {kStatus18, kStatus18Later, kPingAnswer, kStatus60Later, kEmvOk, kCardSeated, kEmvResult,
                        kDisplayRequest, kCtlsResult, kCtlsOk, kIccOk, kRefusal, kCardInserted, kClearSwipe}) {
    EXPECT_FALSE(duv::onlyEverAnAnswer(hex(f))) << f;
  }
  // Only a whole frame: one cut short, or with a byte more than it declares, is none.
  const Bytes firmware = hex(kFirmware);
  EXPECT_FALSE(duv::onlyEverAnAnswer(Bytes(firmware.begin(), firmware.end() - 1)));
  Bytes longer = firmware;
  longer.push_back(0x00);
  EXPECT_FALSE(duv::onlyEverAnAnswer(longer));
  EXPECT_FALSE(duv::onlyEverAnAnswer(Bytes(firmware.begin(), firmware.begin() + 11)));
}

}  // namespace
