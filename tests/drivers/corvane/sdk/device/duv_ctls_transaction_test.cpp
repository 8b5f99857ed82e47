// Contactless starts, the contact/contactless choice of a payment, auto-poll results and swipe starts against the
// simulated reader.
#include <cmath>
#include <limits>

#include "drivers/corvane/sdk/device/DUV_ContactlessTags.h"
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using corvane_sim::SimCorvaneReader;

// Tags may be held as strings or as bytes; both become text here so that one comparison serves.
// The bracketed results cannot be mistaken for hex, which lets a test expect a tag to be absent.
std::string textOf(const platform::Dictionary& d, const char* tag) {
  const auto it = d.find(tag);
  if (it == d.end()) return "<none>";
  if (const auto* s = it->second.stringValue()) return *s;
  if (const auto* b = it->second.bytesValue()) return platform::toHex(*b);
  return "<other>";
}

// The tags of a 02-40 data field (time-out byte, then TLV), values as hex.
platform::Dictionary activationTags(const Bytes& data) {
  // The first byte is skipped because it would otherwise be read as the start of a tag. The data
  // must hold at least that byte, so callers check that a request exists before using it.
  return morvask::DUVUtility::processTLVUnencrypted(std::span<const uint8_t>(data).subspan(1));
}

// Calls the tag builder directly, with no reader involved, and compares both the tags it fills in
// and its report of which interface option it used.
TEST(ContactlessTags, AddedWhereTheCallerGaveNone) {
  struct Case {
    const char* what;
    platform::Dictionary given;
    int32_t timeout;
    bool reader16, all, stripe;
    const char *t9F02, *t9C, *tDFEF37, *tDFEF3C;
    bool usedAll, usedStripe;
  };
  // DFEF37 becomes 02 by default, 07 for all interfaces and 01 for stripe only. DFEF3C is 01 if
  // either flag is set, else 00, followed by the time-out padded to four digits: 60 gives 010060,
  // and 12345 stays whole as 0012345. A caller's own DFEF37 wins, and the option then counts as
  // unused.
  const Case cases[] = {
      {"plain", {}, 60, true, false, false, "000000000100", "00", "02", "000060", false, false},
      {"all interfaces", {}, 60, true, true, false, "000000000100", "00", "07", "010060", true, false},
      {"stripe only", {}, 30, true, false, true, "000000000100", "00", "01", "010030", false, true},
      {"both flags: all wins", {}, 60, true, true, true, "000000000100", "00", "07", "010060", true, false},
      {"caller's tags kept", {{"9F02", "000000000999"}, {"DFEF37", "03"}}, 60, true, true, false, "000000000999", "00",
       "03", "010060", false, false},
      {"long time-out as it is", {}, 12345, true, false, false, "000000000100", "00", "02", "0012345", false, false},
      {"other readers", {}, 60, false, true, false, "000000000100", "00", "<none>", "<none>", false, false},
  };
  for (const auto& c : cases) {
    const auto out = duv::contactlessTags(c.given, "000000000100", 0, c.timeout, c.reader16, c.all, c.stripe);
    EXPECT_EQ(textOf(out.tags, "9F02"), c.t9F02) << c.what;
    EXPECT_EQ(textOf(out.tags, "9C"), c.t9C) << c.what;
    EXPECT_EQ(textOf(out.tags, "DFEF37"), c.tDFEF37) << c.what;
    EXPECT_EQ(textOf(out.tags, "DFEF3C"), c.tDFEF3C) << c.what;
    EXPECT_EQ(out.usedAllInterfaces, c.usedAll) << c.what;
    EXPECT_EQ(out.usedStripeOnly, c.usedStripe) << c.what;
  }
  // Only the low byte of the transaction type fits in 9C, so 0x1FF is cut to ff.
  EXPECT_EQ(textOf(duv::contactlessTags({}, "0", 0x1FF, 1, false, false, false).tags, "9C"), "ff");
}

class ContactlessTest : public TransactionFixture {};

TEST_F(ContactlessTest, PaymentStartOnTheAllInterfacesReader) {
  bypass(16);
  script_->answer(0x02, 0x40, std::nullopt);  // the result comes later, unasked
  // Type 16 never asks the card slot; the one-shot "all interfaces" goes with the first start.
  EXPECT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1.00, 0, 0, 60, std::nullopt, false, true); }), 0u);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_startTransaction(1.00, 0, 60, std::nullopt); }), 0u);
  EXPECT_TRUE(sent(0x60, 0x14).empty());
  // The first and the last activation are compared. The option shows as 07 in the first, and the
  // later start falls back to 02, so it does not carry over from one payment to the next.
  const auto data = sent(0x02, 0x40);
  ASSERT_GE(data.size(), 2u);
  // The leading byte is the time-out as a plain binary number, unlike the padded digits of DFEF3C.
  EXPECT_EQ(data[0][0], 60);
  const auto first = activationTags(data[0]);
  EXPECT_EQ(textOf(first, "DFEF37"), "07");
  EXPECT_EQ(textOf(first, "DFEF3C"), "010060");
  EXPECT_EQ(textOf(first, "9F02"), "000000000100");
  EXPECT_EQ(textOf(activationTags(data.back()), "DFEF37"), "02");
  EXPECT_EQ(device().eventType(), duv::kEventSwipe);
}

TEST_F(ContactlessTest, PaymentStartChoosesByTheCardSlot) {
  bypass(8);
  const Bytes seated = SimCorvaneReader::revoReply(0x60, 0x00, {0x03});
  const Bytes empty = SimCorvaneReader::revoReply(0x60, 0x00, {0x01});
  // Queued answers are used in order: the first start finds a card seated and goes out as 60-10,
  // the second finds the slot empty and goes out as 02-40.
  script_->answer(0x60, 0x14, seated);
  script_->answer(0x60, 0x14, empty);
  script_->answer(0x02, 0x40, std::nullopt);
  EXPECT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(2.5, 0, 0, 60, std::nullopt, false, true); }), 0u);
  EXPECT_EQ(sent(0x60, 0x10).size(), 1u);
  EXPECT_TRUE(sent(0x02, 0x40).empty());
  // The first start may leave an event pending; clearing it lets the second be judged by the card
  // slot alone.
  device().setEventType(0);
  EXPECT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(2.5, 0.5, 0, 60, std::nullopt, false, true); }), 0u);
  const auto data = sent(0x02, 0x40);
  ASSERT_FALSE(data.empty());
  // Amounts travel as twelve digits in hundredths: 0.5 becomes 000000000050 and 2.5 becomes
  // 000000000250. The interface tag is absent because type 8 is not given it.
  EXPECT_EQ(textOf(activationTags(data[0]), "9F03"), "000000000050");
  EXPECT_EQ(textOf(activationTags(data[0]), "9F02"), "000000000250");
  EXPECT_EQ(textOf(activationTags(data[0]), "DFEF37"), "<none>");
  // Amounts that cannot go on the wire send nothing.
  reader_->clearRequests();
  device().setEventType(0);
  EXPECT_EQ(call([](DUV_Device& d) {
              return d.device_startTransaction(1, std::numeric_limits<double>::quiet_NaN(), 0, 60, std::nullopt, false,
                                               true);
            }),
            duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.ctls_startTransaction(-1, 0, 60, std::nullopt); }),
            duv::kRcInvalidParameter);
  EXPECT_TRUE(reader_->requests().empty());
}

TEST_F(ContactlessTest, AutoPollReaderWithoutACardIsNotServedContactless) {
  bypass(9);
  // The slot reports no card, and this type has no contactless start to fall back on, so the
  // payment ends with a refusal instead of a 02-40.
  script_->answer(0x60, 0x14, SimCorvaneReader::revoReply(0x60, 0x00, {0x00}));
  EXPECT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 60, std::nullopt, false, true); }),
            duv::kRcNotAvailable);
  EXPECT_TRUE(sent(0x02, 0x40).empty());
  DUV_Device::setDeviceType(3);
  EXPECT_EQ(call([](DUV_Device& d) { return d.device_startTransaction(1, 0, 0, 60, std::nullopt, false, true); }),
            duv::kRcNotAvailable);
}

TEST_F(ContactlessTest, AutoPollResults) {
  bypass(9);
  using corvane_sim::autoPollChipAnswer;
  using corvane_sim::tlv;
  // The extra argument A0 marks 5A as masked: it is expected in maskedTags, while 9F26 goes to
  // unencryptedTags.
  const Bytes tags = tlv(hex("9F26"), hex("1122334455667788")) + tlv(hex("5A"), hex("4111"), 0xA0);
  std::shared_ptr<morvask::DUVEMVData> out;
  auto poll = [&] { return call([&](DUV_Device& d) { return d.getAutoPollTransactionResults(&out); }); };

  // Status 23: done, result V2 4, contactless (attribute 01) and encryption mode 1 (bit 1).
  script_->answer(0x03, 0x40, autoPollChipAnswer(0x23, 0x03, tags));
  EXPECT_EQ(poll(), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->resultCodeV2, 4);
  EXPECT_EQ(out->cardType, 1);
  EXPECT_EQ(out->encryptionMode, 1);
  EXPECT_EQ(platform::toHex(*out->unencryptedTags->at("9F26").bytesValue()), "1122334455667788");
  EXPECT_TRUE(out->maskedTags->count("5A"));
  EXPECT_FALSE(device().lastResponse().empty());

  // 0B: the result is fetched with 03-00.
  out.reset();
  // Status 0B carries no result of its own, so a single poll makes two exchanges, and the outcome
  // is taken from the second.
  script_->answer(0x03, 0x40, SimCorvaneReader::revoReply(0x03, 0x0B));
  script_->answer(0x03, 0x00, autoPollChipAnswer(0x00, 0x09, tags));
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(sent(0x03, 0x00).size(), 1u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->resultCodeV2, 2);
  EXPECT_EQ(out->cardType, 0);  // bit 3 set: not contactless

  // A stripe result; its track lengths are checked against the data.
  out.reset();
  script_->answer(0x03, 0x40, corvane_sim::autoPollStripeAnswer(0x00, "B4111^A/B^25", ";4111=25?", tags));
  EXPECT_EQ(poll(), 0u);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->cardData, nullptr);
  EXPECT_EQ(out->cardData->track2, ";4111=25?");
  // Track 1 is counted without any added sentinel: B4111^A/B^25 has 12 characters.
  EXPECT_EQ(out->cardData->track1Length, 12);
  EXPECT_TRUE(out->unencryptedTags->count("9F26"));
  out.reset();
  // The byte 40 claims 64 track bytes where only 25 31 follow. The poll must fail and leave no
  // partly filled result behind.
  script_->answer(0x03, 0x40, SimCorvaneReader::revoReply(0x03, 0x00, hex("00" "40" "2531")));
  EXPECT_NE(poll(), 0u);
  EXPECT_EQ(out, nullptr);
  // Short, failed, or silent.
  script_->answer(0x03, 0x40, SimCorvaneReader::revoReply(0x03, 0x00, hex("01")));
  // One byte is too short to describe a result. That is not an error: the call returns 0 with a
  // null result, so callers must test the pointer as well as the code.
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(out, nullptr);
  script_->answer(0x03, 0x40, SimCorvaneReader::revoReply(0x03, 0x0A));
  EXPECT_EQ(poll(), 0xEE0Au);
  script_->answer(0x03, 0x40, std::nullopt);
  EXPECT_EQ(poll(), duv::kRcTimedOut);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(call([](DUV_Device& d) { return d.getAutoPollTransactionResults(nullptr); }), duv::kRcInvalidParameter);
}

TEST_F(ContactlessTest, SwipeStarts) {
  bypass(3);
  // Mode 8 is the highest accepted in this test; 9 is turned down before anything is sent.
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(9); }), duv::kRcInvalidParameter);
  EXPECT_TRUE(reader_->requests().empty());
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(8); }), 0u);
  ASSERT_EQ(legacyBodies().size(), 1u);
  EXPECT_EQ(platform::toHex(legacyBodies()[0]), "73465130");
  EXPECT_EQ(device().eventType(), duv::kEventSwipe);
  // The swipe started just above is still pending, and a second start is refused as busy. This is
  // why the event type is set to 0 before the later starts.
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(0); }), duv::kRcBusySwipe);

  DUV_Device::setDeviceType(8);
  device().setEventType(0);
  script_->answer(0x02, 0x40, std::nullopt);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(2); }), 0u);
  ASSERT_FALSE(sent(0x02, 0x40).empty());
  // The first byte is a time-out of 0x64 = 100, followed by tag 9C with length 01 and value 00.
  EXPECT_EQ(platform::toHex(sent(0x02, 0x40)[0]), "649C0100");
  EXPECT_EQ(device().eventType(), duv::kEventSwipe);

  DUV_Device::setDeviceType(16);
  device().setEventType(0);
  reader_->clearRequests();
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(0); }), 0u);
  ASSERT_FALSE(sent(0x02, 0x40).empty());
  // A swipe on type 16 is an activation limited to the stripe: interface 01, and 01 plus 0030 for
  // a time-out of 30.
  EXPECT_EQ(textOf(activationTags(sent(0x02, 0x40)[0]), "DFEF37"), "01");
  EXPECT_EQ(textOf(activationTags(sent(0x02, 0x40)[0]), "DFEF3C"), "010030");

  DUV_Device::setDeviceType(9);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipe(0); }), duv::kRcNotAvailable);
}

TEST_F(ContactlessTest, SwipeWithDisplayOnLegacyReaders) {
  bypass(0);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipeWithDisplay("", "", ""); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipeWithDisplay(std::nullopt, std::nullopt, std::nullopt); }),
            duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startMSRSwipeWithDisplay("PAY", std::nullopt, "OK"); }), 0u);
  ASSERT_EQ(legacyBodies().size(), 1u);
  // The byte 08 counts what follows. Each of the three texts ends in 1C, even a missing one: PAY
  // 1C, then 1C alone, then OK 1C, which makes 4 + 1 + 3 = 8.
  EXPECT_EQ(platform::toHex(legacyBodies()[0]), "7346E13008" "5041591C1C4F4B1C");
  // Half a second later the swipe is awaited.
  sim_.runFor(600ms);
  EXPECT_EQ(device().eventType(), duv::kEventWaitForSwipe);
}

}  // namespace
}  // namespace duv_test
