// The result records: what clear empties and keeps, and one shared instance per class.
#include <gtest/gtest.h>

#include "drivers/corvane/sdk/APDUResponse.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/DUVMSRData.h"

namespace morvask {
namespace {

using platform::Bytes;

// The two result codes go back to -1, because 0 would read as a real code, while the mode and card
// type go back to 0. The card record is not dropped to null: clear leaves an empty one in place,
// so code that runs after a clear can use cardData without a null check, which a newly built
// record doesn't allow.
TEST(ResultRecords, EmvDataClearSetsResultCodesAndAnEmptyStripeRecord) {
  DUVEMVData data;
  EXPECT_EQ(data.cardData, nullptr) << "a new record starts empty";
  data.resultCode = 2;
  data.resultCodeV2 = 16;
  data.hasAdvise = data.hasReversal = true;
  data.encryptionMode = 3;
  data.cardType = 1;
  data.unencryptedTags = platform::Dictionary{{"5A", Bytes{1}}};
  data.encryptedTags = data.maskedTags = data.unencryptedTags;
  data.KSN = Bytes{9};
  data.cardData = std::make_shared<DUVMSRData>();
  data.cardData->track1 = "B4000";
  data.clear();
  EXPECT_EQ(data.resultCode, -1);
  EXPECT_EQ(data.resultCodeV2, -1);
  EXPECT_FALSE(data.hasAdvise || data.hasReversal);
  EXPECT_EQ(data.encryptionMode, 0);
  EXPECT_EQ(data.cardType, 0);
  EXPECT_FALSE(data.unencryptedTags || data.encryptedTags || data.maskedTags || data.KSN);
  ASSERT_NE(data.cardData, nullptr);
  EXPECT_FALSE(data.cardData->track1);
}

// Clear resets the scalars, tracks, hashes and KSN but leaves the three tag dictionaries alone, so
// a record that is reused still holds the tags of the read before it until something overwrites
// them.
TEST(ResultRecords, MsrDataClearKeepsItsTagDictionaries) {
  DUVMSRData data;
  data.event = 32;
  data.captureEncodeType = 7;
  data.captureEncryptType = 99;
  data.cardData = data.encTrack1 = data.encTrack2 = data.encTrack3 = Bytes{1};
  data.hashTrack1 = data.hashTrack2 = data.hashTrack3 = data.sessionID = data.KSN = Bytes{2};
  data.track1 = data.track2 = data.track3 = data.RSN = "x";
  data.track1Length = data.track2Length = data.track3Length = 5;
  data.readStatus = 0x3F;
  data.errorCode = 4;
  data.iccPresent = true;
  data.unencryptedTags = platform::Dictionary{{"DF30", Bytes{1}}};
  data.encryptedTags = platform::Dictionary{{"DF31", Bytes{2}}};
  data.maskedTags = platform::Dictionary{{"DF32", Bytes{3}}};
  // Copies taken before the clear give the later comparisons something to hold against.
  const DUVMSRData tagsOnly = [&] {
    DUVMSRData d;
    d.unencryptedTags = data.unencryptedTags;
    d.encryptedTags = data.encryptedTags;
    d.maskedTags = data.maskedTags;
    return d;
  }();
  data.clear();
  // One sum covers eight fields, since each was given a positive value: had clear missed
  // readStatus alone, the sum would be 63.
  EXPECT_EQ(data.event + data.captureEncodeType + data.captureEncryptType + data.track1Length + data.track2Length +
                data.track3Length + data.readStatus + data.errorCode,
            0);
  EXPECT_FALSE(data.iccPresent);
  EXPECT_FALSE(data.cardData || data.encTrack1 || data.encTrack2 || data.encTrack3 || data.hashTrack1 ||
               data.hashTrack2 || data.hashTrack3 || data.sessionID || data.KSN);
  EXPECT_FALSE(data.track1 || data.track2 || data.track3 || data.RSN);
  EXPECT_EQ(data.unencryptedTags, tagsOnly.unencryptedTags);
  EXPECT_EQ(data.encryptedTags, tagsOnly.encryptedTags);
  EXPECT_EQ(data.maskedTags, tagsOnly.maskedTags);
}

// SW1, SW2, apduLength and both flags survive a clear. A missing response is therefore the sign of
// a cleared record, not a zero status word.
TEST(ResultRecords, ApduResponseClearDropsOnlyResponseAndKsn) {
  APDUResponse r;
  r.hasKSN = r.hasEncryption = true;
  r.response = Bytes{0x6F, 0x00};
  r.ksn = Bytes(10, 1);
  r.SW1 = 0x90;
  r.SW2 = 0x00;
  r.apduLength = 4;
  r.clear();
  EXPECT_FALSE(r.response || r.ksn);
  EXPECT_TRUE(r.hasKSN && r.hasEncryption);
  EXPECT_EQ(r.SW1, 0x90);
  EXPECT_EQ(r.apduLength, 4);
}

TEST(ResultRecords, OneSharedInstancePerClassNotClearedByTheCall) {
  EXPECT_EQ(&DUVEMVData::sharedController(), &DUVEMVData::sharedController());
  EXPECT_EQ(&DUVMSRData::sharedController(), &DUVMSRData::sharedController());
  EXPECT_EQ(&APDUResponse::sharedController(), &APDUResponse::sharedController());
  // The casts are needed because pointers to unrelated classes can't be compared directly.
  EXPECT_NE(static_cast<void*>(&DUVEMVData::sharedController()), static_cast<void*>(&DUVMSRData::sharedController()));
  // The 7 stays in the shared record after this test, so a test that needs a fresh one must clear
  // it first.
  DUVEMVData::sharedController().resultCode = 7;
  EXPECT_EQ(DUVEMVData::sharedController().resultCode, 7);
}

}  // namespace
}  // namespace morvask
