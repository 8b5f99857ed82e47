// The contact card against the simulated reader and card: power on and off, one-APDU exchanges by device type,
// the card-cycle bookkeeping of the legacy readers, the answer decoders, the card-presence waits on virtual time,
// the slot watch and the tag accessors.
#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/core/Sleep.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"
#include "tools/corvane/SimCorvaneCard.h"

namespace duv_test {
namespace {

using corvane_sim::SimCorvaneCard;
using corvane_sim::SimCorvaneReader;
using morvask::APDUResponse;
namespace duv = morvask::duv;

// Checks the card side of the device in two ways. The decoder and text tests hand byte strings
// straight to the functions. The fixture tests connect a reader as a given device type, run the
// call through onCaller, then compare the request the reader recorded with the one expected and
// look at what came back. The reader's replies come from the shared card_, so seating the card or
// setting an answer between calls changes what the device sees next. The device type is static and
// the card cycle keeps state between exchanges, so the order of calls inside a test matters.
Bytes hex(const std::string& s) { return *platform::fromHex(s); }
// Ten bytes, which is why the length byte ahead of it is 0A in the forms that carry one.
Bytes ksn10() { return hex("FFFF9876543210E00001"); }

// ---- decoders ----

TEST(ApduAnswerDecoding, ByDeviceTypeWithTheKsnFormsBoundsChecked) {
  struct Case {
    const char* what;
    int32_t type;
    Bytes answer;
    duv::ApduDecode outcome;
    // Leaving this out is an expectation too: a Filled row without it requires that no response be
    // set, as for the bare status word 6A 82.
    std::optional<Bytes> response = std::nullopt;
    std::optional<Bytes> ksn = std::nullopt;
    // The RezIdo rows rely on these zeros. There the decoder leaves the status word inside the
    // response and writes 0 over the 55 the record starts with.
    uint8_t sw1 = 0, sw2 = 0;
    bool encrypted = false;
  };
  // Status 00 with four data bytes. The type 8 and 9 rows use it whole; the type 14 row loses its
  // last three bytes.
  const Bytes revoOk = SimCorvaneReader::revoReply(0x2C, 0x00, hex("6F0A9000"));
  // Outside the ReVOdank2 frames the first byte tells plain (00) from encrypted (01). The KSN form
  // of type 6 needs flag, length, ten KSN bytes and two status bytes, 1 + 1 + 10 + 2 = 14, and its
  // row has 13. The RezIdo form has no length byte and splits off no status word, so 1 + 10 = 11
  // is the least it can have, and its row has 10.
  const Case cases[] = {
      {"plain", 0, hex("006F019000"), duv::ApduDecode::Filled, hex("6F019000"), std::nullopt, 0x90, 0x00},
      {"status word only", 5, hex("006A82"), duv::ApduDecode::Filled, std::nullopt, std::nullopt, 0x6A, 0x82},
      {"encrypted, no KSN", 1, hex("0100AABB9000"), duv::ApduDecode::Filled, hex("AABB"), std::nullopt, 0x90, 0x00, true},
      {"encrypted, no KSN, too short", 1, hex("0100AA"), duv::ApduDecode::Malformed},
      {"encrypted with KSN", 2, hex("010A") + ksn10() + hex("CC9000"), duv::ApduDecode::Filled, hex("CC"), ksn10(), 0x90, 0x00, true},
      {"KSN form short of 14 bytes", 6, hex("010A") + Bytes(11, 0x11), duv::ApduDecode::Malformed},
      {"RezIdo plain", 3, hex("0061629000"), duv::ApduDecode::Filled, hex("61629000")},
      {"RezIdo with KSN", 4, hex("01") + ksn10() + hex("DD"), duv::ApduDecode::Filled, hex("DD"), ksn10(), 0, 0, true},
      {"RezIdo KSN form short of 11 bytes", 4, hex("01") + Bytes(9, 0x22), duv::ApduDecode::Malformed},
      {"ReVOdank2", 8, revoOk, duv::ApduDecode::Filled, hex("6F0A9000"), std::nullopt, 0x90, 0x00},
      {"ReVOdank2 type 9 alike", 9, revoOk, duv::ApduDecode::Filled, hex("6F0A9000"), std::nullopt, 0x90, 0x00},
      {"ReVOdank2 refused", 16, SimCorvaneReader::revoReply(0x2C, 0x0A), duv::ApduDecode::NoRecord},
      {"ReVOdank2 cut inside the data", 14, Bytes(revoOk.begin(), revoOk.end() - 3), duv::ApduDecode::Malformed},
      {"two bytes", 0, hex("9000"), duv::ApduDecode::NoRecord},
  };
  for (const auto& c : cases) {
    APDUResponse rec;
    // No row expects 55, so the value shows whether the decoder wrote to the record.
    rec.SW1 = 0x55;
    EXPECT_EQ(duv::decodeApduAnswer(c.type, c.answer, &rec), c.outcome) << c.what;
    if (c.outcome != duv::ApduDecode::Filled) {
      EXPECT_EQ(rec.SW1, 0x55) << c.what << ": record left untouched";
      continue;
    }
    EXPECT_EQ(rec.response, c.response) << c.what;
    EXPECT_EQ(rec.ksn, c.ksn) << c.what;
    EXPECT_EQ(rec.SW1, c.sw1) << c.what;
    EXPECT_EQ(rec.SW2, c.sw2) << c.what;
    EXPECT_EQ(rec.hasEncryption, c.encrypted) << c.what;
  }
}

// The template's length 20 is 11 + 7 + 7 + 7 = 32 bytes. In the rebuilt one 5A stays as ten zero
// bytes, 2 + 10, and 5F20 takes 7, which gives 13 (19); 5F24 and DFEE12 are gone. In the last
// answer 5A claims 20 (32) bytes that are not there, so 5F20 alone is kept and the length drops to
// 05.
TEST(ReadRecordReencoding, MaskedAndEncryptedItemsLeaveTheRebuiltTemplate) {
  // 70 template: 5A encrypted (C1 08), 5F24 masked (A1 03), 5F20 plain, DFEE12 plain reader data.
  const Bytes answer = hex("00" "7020" "5AC108" "1122334455667788" "5F24A103" "291231" "5F2004" "4A4F4E45" "DFEE1203"
                           "AABBCC" "9000");
  platform::Dictionary masked, encrypted;
  const Bytes out = duv::reencodeReadRecord(answer, masked, encrypted);
  EXPECT_EQ(out, hex("00" "7013" "5A0A" "00000000000000000000" "5F2004" "4A4F4E45" "9000"));
  // Items are filed under lower-case hex names here, while the EMV tags further down use upper
  // case.
  ASSERT_EQ(masked.count("5f24"), 1u);
  EXPECT_EQ(*masked["5f24"].bytesValue(), hex("291231"));
  EXPECT_EQ(*encrypted["5a"].bytesValue(), hex("1122334455667788"));
  // DFEE12 arrives unencrypted, yet it is handed out with the encrypted items instead of going
  // back into the template.
  EXPECT_EQ(*encrypted["dfee12"].bytesValue(), hex("AABBCC"));

  // Not ending in 90 00: as it came. An empty tag: 00 and the template as it came.
  EXPECT_EQ(duv::reencodeReadRecord(hex("0070035A01116A83"), masked, encrypted), hex("0070035A01116A83"));
  EXPECT_EQ(duv::reencodeReadRecord(hex("0070060000015A01119000"), masked, encrypted), hex("0070060000015A01119000"));
  // A value longer than what is left ends the reading; what was read stays.
  EXPECT_EQ(duv::reencodeReadRecord(hex("0070085F20024142" "5A209000"), masked, encrypted),
            hex("0070055F200241429000"));
}

// A format 1 answer has its CID right after tag 80 and the length; a tagged one has it after 9F27
// 01. Both buffers hold the pattern twice to show that the rewriting goes on past the first hit.
// The return value tells whether anything changed.
TEST(GenerateAcAnswers, Cid82IsRewrittenAtByteBoundariesOnly) {
  Bytes format1 = hex("00800A82001234" "00800A82");
  EXPECT_TRUE(duv::rewriteCID82(format1));
  EXPECT_EQ(format1, hex("00800A80001234" "00800A80"));
  Bytes tagged = hex("0077129F270182" "9F360200019F270182");
  EXPECT_TRUE(duv::rewriteCID82(tagged));
  EXPECT_EQ(tagged, hex("0077129F270180" "9F360200019F270180"));
  // "9F270182" in the hex text, but straddling bytes: no CID there.
  Bytes straddling = hex("00A9F270182F9000");
  // The bytes are A9 F2 70 18 2F. A replacement in the hex text would start at the second digit
  // and turn 2F into 0F, damaging data that is no CID.
  EXPECT_FALSE(duv::rewriteCID82(straddling));
  EXPECT_EQ(straddling, hex("00A9F270182F9000"));
  Bytes aac = hex("0077099F2701809F36020001");
  // The CID is already 80, so there is nothing to rewrite.
  EXPECT_FALSE(duv::rewriteCID82(aac));
}

// A CVM list opens with two four-byte amounts, so the rules start at offset 8, as pairs of a code
// and a condition. 1E and 1F are known codes, 1D is not.
TEST(CvmCheck, OnlyUnrecognisedCodesMarkTheTvr) {
  auto tags = [](const std::string& cvm, const std::string& tvr) {
    platform::Dictionary d;
    d["8E"] = hex(cvm);
    d["95"] = hex(tvr);
    return d;
  };
  auto known = tags("0000000000000000" "1E031F00", "0000000000");
  EXPECT_FALSE(duv::markUnrecognisedCVM(known));
  EXPECT_EQ(*known["95"].bytesValue(), hex("0000000000"));
  auto odd = tags("0000000000000000" "1D03", "0000000000");
  EXPECT_TRUE(duv::markUnrecognisedCVM(odd));
  // Bit 40 of the third TVR byte is the one EMV defines for an unrecognised CVM.
  EXPECT_EQ(*odd["95"].bytesValue(), hex("0000400000"));
  auto shortTvr = tags("0000000000000000" "1D03", "0000");
  // Two bytes have no third one to mark: the call reports false and does not lengthen the TVR.
  EXPECT_FALSE(duv::markUnrecognisedCVM(shortTvr));
  EXPECT_EQ(*shortTvr["95"].bytesValue(), hex("0000"));
}

// ---- against the simulated reader ----

class CardFixture : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    card_ = std::make_shared<SimCorvaneCard>();
    // The script belongs to the card, so later changes through card_ show in the replies without
    // setting it again.
    reader_->setScript(card_->script());
  }
  // Connects under one type. Tests that go through several types may afterwards switch with
  // setDeviceType alone, on the same connection.
  void connect(int32_t type) {
    connectBypass(type);
    connected_ = true;
  }
  std::shared_ptr<SimCorvaneCard> card_;
};

TEST_F(CardFixture, ReVOdank2ExchangeSendsTheApduAndDecodesTheRApdu) {
  connect(8);
  card_->setSeated(true);
  card_->setAnswer(hex("00A40400"), hex("6F0A8407A00000000310109000"));
  APDUResponse rec;
  EXPECT_EQ(onCaller([&] { return device().exchangeAPDU(hex("00A40400"), false, std::nullopt, &rec); }), 0u);
  const auto requests = reader_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x2C);
  EXPECT_EQ(requests[0].subCommand, 0x13);
  // The APDU follows a leading 20. On the way back the response keeps its status word at the end,
  // and SW1 and SW2 repeat it.
  EXPECT_EQ(requests[0].body, hex("2000A40400"));
  EXPECT_EQ(rec.response, hex("6F0A8407A00000000310109000"));
  EXPECT_EQ(rec.SW1, 0x90);
  EXPECT_EQ(rec.SW2, 0x00);

  // A refusal keeps its status and fills nothing.
  card_->setSeated(false);
  APDUResponse untouched;
  untouched.SW1 = 0x55;
  EXPECT_EQ(onCaller([&] { return device().exchangeAPDU(hex("00A40400"), false, std::nullopt, &untouched); }),
            uint32_t{SimCorvaneCard::kNoCardStatus});
  EXPECT_EQ(untouched.SW1, 0x55);
  EXPECT_FALSE(untouched.response);
  // The card is still out here, so getting the parameter code shows that an empty APDU is refused
  // before the card's state counts.
  EXPECT_EQ(onCaller([&] { return device().exchangeAPDU({}, false, std::nullopt, &rec); }), duv::kRcInvalidParameter);
}

// The prefix has to be read together with the type: 72 46 61 carries a plain APDU for type 0 but
// an encrypted one for type 4. An empty KSN still sends its length byte, 00, whereas type 4 drops
// a KSN it is given.
TEST_F(CardFixture, LegacyExchangeBodiesByTypeAndEncryption) {
  struct Case {
    const char* what;
    int32_t type;
    bool encrypted;
    std::optional<Bytes> ksn;
    Bytes body;
  };
  const Bytes c = hex("00B2010C");
  const Case cases[] = {
      {"legacy plain", 0, false, std::nullopt, hex("724661") + c},
      {"legacy encrypted with KSN", 1, true, ksn10(), hex("7246630A") + ksn10() + c},
      {"legacy encrypted, empty KSN", 5, true, Bytes{}, hex("72466300") + c},
      {"RezIdo plain", 3, false, std::nullopt, hex("724641") + c},
      {"RezIdo encrypted: no KSN sent", 4, true, ksn10(), hex("724661") + c},
  };
  card_->setSeated(true);
  connect(0);
  for (const auto& k : cases) {
    // Switches the type on the live connection; the body is chosen from the type at the time of
    // the exchange.
    DUV_Device::setDeviceType(k.type);
    reader_->clearRequests();
    APDUResponse rec;
    EXPECT_EQ(onCaller([&] { return device().exchangeAPDU(c, k.encrypted, k.ksn, &rec); }), 0u) << k.what;
    ASSERT_EQ(reader_->requestCount(), 1u) << k.what;
    EXPECT_EQ(reader_->requests()[0].body, k.body) << k.what;
  }
}

TEST_F(CardFixture, PowerOnGivesTheAtrOrTheResponseText) {
  connect(8);
  card_->setSeated(true);
  card_->setAtr(hex("3B6800FF"));
  Bytes atr;
  EXPECT_EQ(onCaller([&] { return device().powerOnICC(&atr); }), 0u);
  EXPECT_EQ(reader_->requests().at(0).body, hex("20"));
  EXPECT_EQ(atr, hex("3B6800FF"));
  // A legacy NAK leaves a two-byte answer: its text, not the bytes.
  DUV_Device::setDeviceType(0);
  card_->setSeated(false);
  EXPECT_EQ(onCaller([&] { return device().powerOnICC(&atr); }), 0x000Au);
  const std::string text = device().getResponseCodeStringData(hex("000A"));
  // The expected text is asked of the device itself, so the test does not depend on its wording.
  // It does prove that the ATR of the first power-on has been replaced.
  EXPECT_EQ(atr, Bytes(text.begin(), text.end()));
  std::string off;
  // The card is still out, and power-off reports success all the same.
  EXPECT_EQ(onCaller([&] { return device().powerOffICC(&off); }), 0u);
}

// The one card profile: its CVM list and CDOL1, read from the records of the cycle.
Bytes profileRecord() {
  // Template length 29 is 41: the CVM list takes 2 + 16 and CDOL1 2 + 21. The list's first rule is
  // 5D 00, where 5D is 1D with the 40 bit that EMV uses for going on to the next rule. That is the
  // unrecognised code the GENERATE AC test depends on.
  return hex("7029" "8E10" "00000000000000005D001E0302031F00" "8C15" "9F02069F03069F1A0295055F2A029A039C019F3704"
             "9000");
}

// The steps build on each other. Power-on starts the cycle, READ RECORD supplies the CVM list and
// CDOL1, and only with both known can GENERATE AC have its TVR found and marked. The CID changed
// in that answer is then put back by checkCID82.
TEST_F(CardFixture, GenerateAcOfTheProfileAndTheCid82Restore) {
  connect(3);
  card_->setSeated(true);
  const Bytes readRecord = hex("00B2010C00");
  card_->setAnswer(readRecord, profileRecord());
  // CDOL1 data: amounts (6 + 6), country (2), TVR (5), currency (2), date (3), type (1), unpredictable number (4).
  const Bytes genAc = hex("80AE80001D" "000000000100" "000000000000" "0840" "0000000000" "0840" "261212" "00" "11223344" "00");
  // Format 1 answer with CID 82 (a CDA/ARQC the reader does not take as such).
  Bytes adjusted = genAc;
  // Five header bytes, two amounts of six and the country's two put the TVR at 19 to 23, so 21 is
  // its third byte.
  adjusted[21] = 0x40;
  for (const Bytes& c : {genAc, adjusted}) {
    // Both forms of the command get the same answer, so the exchange works whichever is sent and
    // the recorded request decides the test. Length 12 is 18: CID 1, counter 2, cryptogram 8,
    // issuer data 7.
    card_->setAnswer(c, hex("8012" "82" "0001" "1122334455667788" "06010A03A00000" "9000"));
  }
  Bytes atr;
  ASSERT_EQ(onCaller([&] { return device().powerOnICC(&atr); }), 0u);
  APDUResponse rec;
  ASSERT_EQ(onCaller([&] { return device().exchangeAPDU(readRecord, false, std::nullopt, &rec); }), 0u);
  // Drops the power-on and the READ RECORD, so that request 0 below is the GENERATE AC.
  reader_->clearRequests();
  ASSERT_EQ(onCaller([&] { return device().exchangeAPDU(genAc, false, std::nullopt, &rec); }), 0u);
  const Bytes sent = reader_->requests().at(0).body;
  ASSERT_GT(sent.size(), 24u);
  // The three-byte legacy prefix moves offset 21 of the APDU to 24 of the body.
  EXPECT_EQ(sent[24], 0x40) << "third TVR byte of the CDOL1 data";
  // The caller sees 80; the record the EMV result carries gets 82 back.
  ASSERT_TRUE(rec.response);
  EXPECT_EQ((*rec.response)[2], 0x80);
  auto emv = std::make_shared<morvask::DUVEMVData>();
  platform::Dictionary tags;
  tags["8E"] = hex("00000000000000001D03");
  tags["95"] = hex("0000000000");
  emv->unencryptedTags = tags;
  // The tags passed in hold no 9F27. The call is static and takes the pending 82 from the exchange
  // above, while the TVR is marked from the 8E in these tags.
  emv = DUV_Device::checkCID82(emv);
  EXPECT_EQ(emv->resultCode, 2);
  EXPECT_EQ(emv->resultCodeV2, 4);
  EXPECT_EQ(*emv->unencryptedTags->at("9F27").bytesValue(), hex("82"));
  EXPECT_EQ(*emv->unencryptedTags->at("95").bytesValue(), hex("0000400000"));
  // Restored once.
  auto again = DUV_Device::checkCID82(std::make_shared<morvask::DUVEMVData>());
  EXPECT_EQ(again->resultCode, 0);

  // A new power-on forgets the CVM list: the same GENERATE AC goes unadjusted.
  ASSERT_EQ(onCaller([&] { return device().powerOnICC(&atr); }), 0u);
  reader_->clearRequests();
  ASSERT_EQ(onCaller([&] { return device().exchangeAPDU(genAc, false, std::nullopt, &rec); }), 0u);
  // Same offset as before: the third TVR byte now goes out as the caller wrote it.
  EXPECT_EQ(reader_->requests().at(0).body[24], 0x00);
}

TEST_F(CardFixture, EncryptedReadRecordOfAnEncryptingAudioReader) {
  connect(3);
  device().setEncryptedRezIdo(true);
  card_->setSeated(true);
  const Bytes readRecord = hex("00B2010C00");
  // The leading 00 is given as part of this answer, unlike with setAnswer. It is gone from the
  // response the caller gets.
  card_->setLegacyAnswer(readRecord, hex("00" "7012" "5AC108" "1122334455667788" "5F2004" "4A4F4E45" "9000"));
  APDUResponse rec;
  EXPECT_EQ(onCaller([&] { return device().exchangeAPDU(readRecord, false, std::nullopt, &rec); }), 0u);
  // The encrypting setting changes the prefix from 72 46 41 to 72 46 64 01, although the caller
  // passes false for encryption.
  EXPECT_EQ(reader_->requests().at(0).body, hex("72466401") + readRecord);
  EXPECT_EQ(rec.response, hex("7013" "5A0A" "00000000000000000000" "5F2004" "4A4F4E45" "9000"));
  EXPECT_EQ(*device().getEncryptedRezIdoTags().at("5a").bytesValue(), hex("1122334455667788"));
  // Pre-encrypted C-APDUs are for the audio readers only.
  EXPECT_EQ(onCaller([&] { return device().exchangeEncryptedAPDU(hex("0102"), &rec); }), 0u);
  ASSERT_FALSE(reader_->requests().empty());
  EXPECT_EQ(reader_->requests().back().body, hex("7246630102"));
  DUV_Device::setDeviceType(8);
  EXPECT_EQ(onCaller([&] { return device().exchangeEncryptedAPDU(hex("0102"), &rec); }), duv::kRcNotAvailable);
}

// ---- card-presence waits, on virtual time ----

struct Timed {
  bool result = false;
  double seconds = 0;
};

class CardWaitFixture : public CardFixture {
 protected:
  Timed timed(std::function<bool()> wait) {
    return onCaller(
        [wait] {
          // The clock is read inside the callable, right around the wait, so seconds does not
          // include the time taken to get it running.
          const auto start = platform::now();
          const bool r = wait();
          return Timed{r, std::chrono::duration<double>(platform::now() - start).count()};
        },
        120s);
  }
  // Counts the power-on requests since the last clearRequests; a presence probe shows up as one of
  // these.
  size_t powerOns() const {
    size_t n = 0;
    for (const auto& r : reader_->requests()) n += r.command == 0x2C && r.subCommand == 0x12;
    return n;
  }
};

// Without a set time-out the wait lasts 30 s. Probes at 2, 4, 6 s and so on make 15 if the one due
// at the very end still goes out, otherwise 14. With 7 s they fall at 2, 4 and 6, which makes
// exactly 3.
TEST_F(CardWaitFixture, InsertWaitTimesOutProbingEveryTwoSeconds) {
  connect(8);
  const Timed t = timed([this] { return device().waitForCardInsert(); });
  EXPECT_FALSE(t.result);
  EXPECT_NEAR(t.seconds, 30.0, 0.5);
  EXPECT_GE(powerOns(), 14u);
  EXPECT_LE(powerOns(), 15u);
  reader_->clearRequests();
  device().cardInsertTimeout(7);
  const Timed shorter = timed([this] { return device().waitForCardInsert(); });
  EXPECT_FALSE(shorter.result);
  EXPECT_NEAR(shorter.seconds, 7.0, 0.5);
  EXPECT_EQ(powerOns(), 3u);
}

TEST_F(CardWaitFixture, ACardAtTheFirstProbeEndsTheInsertWait) {
  connect(8);
  card_->setSeated(true);
  const Timed t = timed([this] { return device().waitForCardInsert(); });
  EXPECT_TRUE(t.result);
  // The first probe comes after the first two-second pause, so even a seated card is not reported
  // sooner.
  EXPECT_GE(t.seconds, 2.0);
  EXPECT_LT(t.seconds, 2.5);
  EXPECT_EQ(powerOns(), 1u);
}

TEST_F(CardWaitFixture, ASlowReaderDoesNotPassForARemovedCard) {
  connect(8);
  card_->setSeated(true);
  reader_->setBypassImmediate(false);
  // Longer than the two-second pause between probes, so a probe that did not wait for its answer
  // would run into the next.
  reader_->setReplyDelay(2500ms);
  // Another command holds the slow reader when the first probe is due: busy, which says nothing of the card.
  platform::detach([this] {
    platform::sleepFor(1s);
    // Sent at 1 s and answered at about 3.5 s, this command spans the probe due at 2 s. Its own
    // result does not matter.
    morvask::ICCReaderStatus* status = nullptr;
    (void)device().getICCReaderStatus(&status);
  });
  const Timed slow = timed([this] { return device().waitForCardRemoval(); });
  EXPECT_FALSE(slow.result) << "the card never left";
  // A pause of 2 s plus an answer of 2.5 s makes about 4.5 s a probe, so 30 s hold six or seven.
  // Probes sent every 2 s regardless would come to about 15, well over the bound below.
  EXPECT_NEAR(slow.seconds, 30.0, 3.0);
  // Each probe waited for its answer: no probe started over another one's exchange.
  EXPECT_LE(powerOns(), 8u);

  // Taken out at 9 s: the next answered probe ends the wait.
  platform::detach([card = card_] {
    platform::sleepFor(9s);
    card->setSeated(false);
  });
  const Timed removed = timed([this] { return device().waitForCardRemoval(); });
  EXPECT_TRUE(removed.result);
  // Before 9 s the card still answers. After that one pause and one slow answer are enough to
  // notice, which stays under 15 s.
  EXPECT_GT(removed.seconds, 9.0);
  EXPECT_LT(removed.seconds, 15.0);
}

TEST_F(CardWaitFixture, SlotWatchReportsTheFirstChangeOnlyOnTheVu3300Family) {
  const int32_t types[] = {8, 14, 15, 9, 16};
  for (const int32_t type : types) {
    connect(type);
    DUV_Device::setDeviceType(type);
    card_->setSeated(false);
    // Events and requests are cleared for each type, since the counts below are per type.
    rec_->clear();
    reader_->clearRequests();
    // The watch needs the calling thread's run loop to turn. The card is out for 2.5 s, then
    // seated for 3 s, then out again for 3 s: two changes, each with time for a check.
    onCaller([this] {
      device().loopCardCheck();
      platform::RunLoop::current().runFor(2500ms);
      card_->setSeated(true);
      platform::RunLoop::current().runFor(3s);
      card_->setSeated(false);
      platform::RunLoop::current().runFor(3s);
      return 0;
    });
    const bool watched = type == 8 || type == 14 || type == 15;
    const auto icc = rec_->of("icc");
    // One event, not two: the watch ends with the insertion, and the later removal goes
    // unreported.
    ASSERT_EQ(icc.size(), watched ? 1u : 0u) << "type " << type;
    if (watched) {
      EXPECT_EQ(icc[0].code, 1);
    } else {
      EXPECT_EQ(reader_->requestCount(), 0u) << "type " << type;
    }
  }
}

// ---- tags of the last EMV result, text conversions ----

TEST_F(CardFixture, TagAccessorsReadTheLastEmvResult) {
  std::optional<Bytes> value = hex("AA");
  std::optional<platform::Dictionary> all;
  EXPECT_EQ(device().getTagBT("9F27", &value), duv::kRcDisconnected);
  connect(8);
  EXPECT_EQ(device().getTagBT("9F27", &value), 0u);
  // Success does not mean a value was written; with no EMV result the caller's AA is still there.
  EXPECT_EQ(value, hex("AA")) << "no EMV result yet: untouched";
  EXPECT_EQ(device().getAllTags(&all), 0u);
  EXPECT_FALSE(all);
  platform::Dictionary tags;
  tags["9F27"] = hex("80");
  device().setLastEMV(tags);
  EXPECT_EQ(device().getTag("9F27", &value), 0u);
  EXPECT_EQ(value, hex("80"));
  EXPECT_EQ(device().getTag("5A", &value), 0u);
  // Once there is a result, a tag missing from it clears the caller's value, and the call still
  // returns 0.
  EXPECT_FALSE(value);
  EXPECT_EQ(device().getAllTags(&all), 0u);
  EXPECT_EQ(all, tags);
  EXPECT_EQ(device().getAllTags(nullptr), duv::kRcInvalidParameter);
}

// With false, printable characters stay and the rest become a backslash and two lower-case digits;
// with true, 41 is escaped as well. 7F and 80 lie just past the printable range. charToHexString
// writes upper case without separators.
TEST(CardTexts, Conversions) {
  EXPECT_EQ(DUV_Device::dataToString(hex("410A"), false), "A\\0a");
  EXPECT_EQ(DUV_Device::dataToString(hex("410A"), true), "\\41\\0a");
  EXPECT_EQ(DUV_Device::dataToString(hex("7F80"), false), "\\7f\\80");
  EXPECT_EQ(DUV_Device::charToHexString(hex("0AFF")), "0AFF");
  EXPECT_EQ(DUV_Device::charToString("abc"), "abc");
}

}  // namespace
}  // namespace duv_test
