// What the reader's EMV and swipe records become: approvals, swipe results, online requests, the encryption gate,
// and console lines that never show clear card data.
#include "tests/drivers/corvane/adapter/FakeFacade.h"

#include "drivers/corvane/sdk/DUVUtility.h"

using namespace crvn_test;

namespace {

const Bytes kKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
// These bytes spell the digits 4761739001010119, the same number swipe() puts in track2 and the
// console checks search for. Change one alone and those checks pass without testing anything.
const Bytes kPan{0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x01, 0x19};

class ResultsTest : public ControllerFixture {
 protected:
  // Starts a read first, so that each record arrives inside one, then drops the events and console
  // lines of that start. What a test sees afterwards comes from its own record.
  void SetUp() override {
    ControllerFixture::SetUp();
    txn().doCardReaderTransaction(txnData());
    txnEvents->events.clear();
    console.clear();
  }
  // Each call builds a fresh record with the same tags, so a test can alter one and still take the
  // expected values from another call.
  static std::shared_ptr<morvask::DUVEMVData> chip(int32_t resultCodeV2, int32_t cardType) {
    auto r = std::make_shared<morvask::DUVEMVData>();
    r->resultCodeV2 = resultCodeV2;
    r->cardType = cardType;
    r->KSN = kKsn;
    r->encryptedTags = Dictionary{{"57", Bytes{0xDE, 0xAD, 0xBE, 0xEF}}, {"5A", Bytes{0x01, 0x02, 0x03, 0x04}}};
    r->unencryptedTags = Dictionary{{"9F39", Bytes{0x05}}, {"9F02", Bytes{0, 0, 0, 0, 0x12, 0x34}}};
    return r;
  }
  // The argument is the TLV the entry mode is looked up in; nullopt leaves it out while the stripe
  // data stays. Track 3 is not set, and must come out as an empty string.
  static std::shared_ptr<morvask::DUVEMVData> swipe(std::optional<Bytes> cardData) {
    auto r = std::make_shared<morvask::DUVEMVData>();
    r->resultCodeV2 = 0x11;
    r->cardType = -1;
    r->cardData = std::make_shared<morvask::DUVMSRData>();
    r->cardData->encTrack1 = Bytes{0xA1, 0xB2};
    r->cardData->encTrack2 = Bytes{0xC3};
    r->cardData->KSN = kKsn;
    r->cardData->track2 = ";4761739001010119=2512?";
    r->cardData->cardData = std::move(cardData);
    return r;
  }
  std::string text(const char* key) const {
    return txnEvents->cardData ? platform::stringFor(*txnEvents->cardData, key).value_or("<absent>") : "<none>";
  }
};

}  // namespace

TEST_F(ResultsTest, SwipeWithoutEntryModeTagIsStripeEntry) {
  // Well-formed TLV, tag DFEE23 with the one byte 00, but no 9F39 in it, so the entry mode falls
  // back to 90.
  facade.raiseRecord(swipe(Bytes{0xDF, 0xEE, 0x23, 0x01, 0x00}));
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didReturnCardResult:4"});
  EXPECT_EQ(text("encTrack1"), "a1b2");
  EXPECT_EQ(text("encTrack2"), "c3");
  EXPECT_EQ(text("encTrack3"), "");
  EXPECT_EQ(text("ksn"), morvask::DUVUtility::dataToHexString(kKsn));
  EXPECT_EQ(text("posentrymode"), "90");
  EXPECT_FALSE(console.contains("4761739001010119"));
}

TEST_F(ResultsTest, SwipeTakesTheEntryModeFromItsCardData) {
  facade.raiseRecord(swipe(Bytes{0x9F, 0x39, 0x01, 0x91}));
  EXPECT_EQ(text("posentrymode"), "91");
  // Still the same read: a second swipe is reported too, and the 91 of the first is not carried
  // over.
  facade.raiseRecord(swipe(std::nullopt));
  EXPECT_EQ(text("posentrymode"), "90");
}

TEST_F(ResultsTest, SwipeRecordWithoutStripeDataIsSkipped) {
  auto r = swipe(std::nullopt);
  // Removes the whole stripe object, where swipe(nullopt) only leaves its TLV empty.
  r->cardData.reset();
  facade.raiseRecord(r);
  EXPECT_TRUE(txnEvents->events.empty());
  EXPECT_TRUE(console.contains("MSR record without card data - skipped"));
}

TEST_F(ResultsTest, ContactRecordAsksForOnlineAuthorisation) {
  facade.raiseRecord(chip(4, 0));
  ASSERT_EQ(txnEvents->events, std::vector<std::string>{"didRequestOnlineProcess"});
  EXPECT_EQ(text("9F39"), "05");
  EXPECT_EQ(text("onlineMessageKsn"), morvask::DUVUtility::dataToHexString(kKsn));
  // Encrypted tags go into the card data and clear ones into the separate TLV text; neither may
  // turn up in the other.
  EXPECT_EQ(text("encOnlineMessage"), txn().doEncodeTLV(*chip(4, 0)->encryptedTags));
  EXPECT_EQ(txnEvents->tlv, txn().doEncodeTLV(*chip(4, 0)->unencryptedTags));
  EXPECT_TRUE(console.contains("Morvask: - Card Type 0 (Inserted Card) - EMVData:"));
  EXPECT_TRUE(console.contains("Captured POS Entry Mode: 05"));
}

TEST_F(ResultsTest, ContactlessWithoutClearTagsIsEntryMode07AndNoTlv) {
  auto r = chip(4, 1);
  // With no clear tags at all, card type 1 alone gives the 07.
  r->unencryptedTags.reset();
  facade.raiseRecord(r);
  ASSERT_EQ(txnEvents->events, std::vector<std::string>{"didRequestOnlineProcess"});
  EXPECT_EQ(text("9F39"), "07");
  EXPECT_EQ(txnEvents->tlv, "");
}

TEST_F(ResultsTest, ClearTagsWithoutEntryModeOrWithABadOneLeaveItOut) {
  auto r = chip(4, 0);
  // Clear tags that merely lack 9F39 get no default entry mode.
  r->unencryptedTags = Dictionary{{"9F02", Bytes{0x01}}};
  r->encryptedTags.reset();
  facade.raiseRecord(r);
  EXPECT_EQ(text("9F39"), "<absent>");
  EXPECT_EQ(text("encOnlineMessage"), "<absent>");

  // A read makes one online request, so without a new read the second record would be ignored and
  // the check below would pass on the first record's data.
  txn().doCardReaderTransaction(txnData());
  // The value is text here, not bytes, so it is not taken as an entry mode.
  r->unencryptedTags = Dictionary{{"9F39", "05"}};
  facade.raiseRecord(r);
  EXPECT_EQ(text("9F39"), "<absent>");
}

TEST_F(ResultsTest, NoKsnIsASevereErrorEvenWithTheReadersKsnTag) {
  auto r = chip(4, 0);
  r->KSN.reset();
  (*r->unencryptedTags)["FFEE12"] = kKsn;
  // The tag is found and logged, yet it does not stand in for the record's own KSN: the severe
  // error is the only event.
  facade.raiseRecord(r, 0xEE23);
  EXPECT_EQ(txnEvents->events,
            std::vector<std::string>{"didReturnSevereError:This Device cannot be used! Non-Encrypted Device Not "
                                     "Allowed. Contact Device Provider."});
  EXPECT_TRUE(console.contains("Located KSN in Unencrypted Tag FFEE12: "));
}

TEST_F(ResultsTest, GoOnlineErrorCodeWithAContactCard) {
  // Result code -1 asks for nothing itself; the error code 0xEE23 brings the request.
  facade.raiseRecord(chip(-1, 0), 0xEE23);
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didRequestOnlineProcess"});
  EXPECT_TRUE(console.contains("Morvask: - Go Online - EMVData:"));
  EXPECT_TRUE(console.contains("Located KSN in emvData.ksn: "));
}

TEST_F(ResultsTest, ApprovedContactRecordReportsTheResultThenTheOnlineRequest) {
  for (int32_t code : {0, 2}) {
    SCOPED_TRACE(code);
    // Each pass needs its own read, or the second code would get no online request.
    txn().doCardReaderTransaction(txnData());
    txnEvents->events.clear();
    facade.raiseRecord(chip(code, 0));
    EXPECT_EQ(txnEvents->events, (std::vector<std::string>{"didReturnTxnResult:0", "didRequestOnlineProcess"}));
  }
}

TEST_F(ResultsTest, OneOnlineRequestPerRead) {
  facade.raiseRecord(chip(4, 0));
  facade.raiseRecord(chip(4, 0));
  EXPECT_EQ(txnEvents->events, std::vector<std::string>{"didRequestOnlineProcess"});
  txn().doCardReaderTransaction(txnData());
  facade.raiseRecord(chip(4, 1));
  ASSERT_FALSE(txnEvents->events.empty());
  EXPECT_EQ(txnEvents->events.back(), "didRequestOnlineProcess");
}

TEST_F(ResultsTest, OtherRecordsOnlyLog) {
  auto started = chip(0x10, -1);
  started->hasAdvise = true;
  facade.raiseRecord(started);
  // A missing record with code 0 does not end the read.
  facade.raiseRecord(nullptr, 0);
  EXPECT_TRUE(txnEvents->events.empty());
  EXPECT_TRUE(console.contains("Morvask: - Start Transaction Success - EMVData:"));
  EXPECT_TRUE(console.contains("Morvask: - Advise Request - EMVData:"));
  EXPECT_TRUE(console.contains("No EMVData in the callback - skipped"));
}

TEST_F(ResultsTest, ConsoleLinesCarryNoClearCardData) {
  auto r = chip(4, 0);
  (*r->unencryptedTags)["5A"] = kPan;
  (*r->unencryptedTags)["57"] = Bytes{0x47, 0x61, 0x73, 0x90, 0xD2, 0x51, 0x2F};
  (*r->unencryptedTags)["70"] = Bytes{0x5A, 0x08, 0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x01, 0x19};
  (*r->unencryptedTags)["5F20"] = Bytes{'D', 'O', 'E', '/', 'J', 'A', 'N', 'E'};
  r->maskedTags = Dictionary{{"5A", Bytes{0x47, 0x61, 0xCC, 0xCC, 0xCC, 0xCC, 0x01, 0x19}}};
  facade.raiseRecord(r);
  ASSERT_EQ(txnEvents->events, std::vector<std::string>{"didRequestOnlineProcess"});
  // The values are searched for as lower-case hex, the name also as plain text. The number inside
  // template 70 is caught by the first search.
  for (const auto& line : console.lines()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("4761739001010119"), std::string::npos);
    EXPECT_EQ(line.find("47617390d2512f"), std::string::npos);
    EXPECT_EQ(line.find("444f452f4a414e45"), std::string::npos);
    EXPECT_EQ(line.find("DOE/JANE"), std::string::npos);
  }
  // These lines must be present, which shows that the loop above did not pass on an empty console
  // and that harmless, encrypted and masked values stay readable.
  EXPECT_TRUE(console.contains("--> Unencrypted Tag: 5A: Value: <redacted>"));
  EXPECT_TRUE(console.contains("--> Unencrypted Tag: 9F39: Value: 05"));
  EXPECT_TRUE(console.contains("--> Encrypted Tag: 57: Value: deadbeef"));
  EXPECT_TRUE(console.contains("--> Tag: 5A: Value: 4761cccccccc0119"));
}
