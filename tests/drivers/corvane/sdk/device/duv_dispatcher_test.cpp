// Unsolicited blocks from the simulated reader through the dispatcher, on virtual time, under the device types
// and pending event types that route them.
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"

namespace duv_test {
namespace {

using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;

// An encrypted card-data block: 02, length, then the fields in reading order, closed as a legacy frame.
struct SwipeBlock {
  std::string t1 = "%B4111^CARD/TEST^?";
  std::string t2 = ";4111********1111=2612601?";
  std::string t3 = "%3XYZ?";
  uint8_t fields = 0xB7;   // AES, chip card, masked tracks 1-3, reader serial number
  uint8_t enciphered = 0xFF;  // enciphered tracks 1-3, session identifier, hashes 1-3, key serial number
  Bytes data() const {
    Bytes d{0x80 | 0x05, 0x00, static_cast<uint8_t>(t1.size()), static_cast<uint8_t>(t2.size()),
            static_cast<uint8_t>(t3.size()), fields, enciphered};
    d = d + text(t1) + text(t2) + text(t3);
    const auto blocks = [](size_t n) { return (n + 15) / 16 * 16; };
    d = d + Bytes(blocks(t1.size()), 0xE1) + Bytes(blocks(t2.size()), 0xE2) + Bytes(blocks(t3.size()), 0xE3);
    d = d + Bytes(8, 0x5E) + Bytes(20, 0xA1) + Bytes(20, 0xA2) + Bytes(20, 0xA3) + text("RSN0000001") +
        Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
    return d;
  }
  Bytes frame() const { return duv::legacyFrame(data()); }
};

TEST_F(DispatcherFixture, EmptyStatusFramesAreDroppedWhateverIsPending) {
  for (const Bytes& b : {revoBlock({0x18, 0x0C, 0x00, 0x00, 0xFA, 0x2F}), revoBlock({0x60, 0x63, 0x00, 0x00, 0x8A, 0xC3})}) {
    deliver(8, duv::kEventSwipe, b);
    EXPECT_TRUE(rec_->swipes.empty());
    EXPECT_EQ(device().eventType(), duv::kEventSwipe);
  }
  // Any other block under a pending swipe is reported (here as malformed).
  deliver(8, duv::kEventSwipe, revoBlock({0x18, 0x0C, 0x00, 0x00, 0xFA, 0x30}));
  ASSERT_EQ(rec_->swipes.size(), 1u);
  EXPECT_EQ(rec_->swipes[0]->event, duv::kSwipeMalformed);
}

TEST_F(DispatcherFixture, DisplayRequestsPickTheLanguageColumnAndSkipEmptyLines) {
  BundleDir bundle(Files{{"KernelLCD.kmsg", "12\tM12\tPin twelve\n1\tM1\tEnter PIN\tEntrez PIN\tIngrese PIN\tQING\n"}});
  const auto request = [](uint8_t mode, const std::string& lang, const Bytes& items) {
    return revoBlock({0x61, 0x01, 0x00, 0x00, mode, 0x01, 0x00, 0x1E, 0x00, 0x00, 0x00}) + text(lang) +
           Bytes{static_cast<uint8_t>(items.size()), 0x00} + items + Bytes{0xAB, 0xCD};
  };
  // Message 1 (by prefix, the line for 12 comes first: it has no second column), then line 2 "HI", an empty
  // line 3 whose separator is consumed, and line 4.
  const Bytes items = Bytes{0x81, 0x01, 0x00, 0x02} + text("HI") + Bytes{0x1C, 0x03, 0x1C, 0x04} + text("END");
  deliver(8, 0, request(0x01, "EN", items));
  ASSERT_EQ(rec_->displays.size(), 1u);
  EXPECT_EQ(rec_->displays[0].mode, 1);
  EXPECT_EQ(rec_->displays[0].lines, (std::vector<std::string>{"Pin twelve", "2: HI", "4: END"}));

  // With the line for 1 first, each language letter picks its column; another letter gives an empty line.
  BundleDir ordered(Files{{"KernelLCD.kmsg", "1\tM1\tEnter PIN\tEntrez PIN\tIngrese PIN\tQING\n12\tM12\tPin twelve\n"}});
  const std::pair<std::string, std::string> langs[] = {
      {"EN", "Enter PIN"}, {"FR", "Entrez PIN"}, {"ES", "Ingrese PIN"}, {"ZH", "QING"}, {"DE", ""}};
  for (const auto& [lang, first] : langs) {
    rec_->displays.clear();
    deliver(8, 0, request(0x01, lang, items));
    ASSERT_EQ(rec_->displays.size(), 1u) << lang;
    EXPECT_EQ(rec_->displays[0].lines, (std::vector<std::string>{first, "2: HI", "4: END"})) << lang;
  }
  // Mode 10 carries no lines, whatever follows.
  rec_->displays.clear();
  deliver(8, 0, request(0x10, "EN", items));
  ASSERT_EQ(rec_->displays.size(), 1u);
  EXPECT_EQ(rec_->displays[0].mode, 0x10);
  EXPECT_TRUE(rec_->displays[0].lines.empty());
  // An item list longer than the block is dropped.
  rec_->displays.clear();
  Bytes cut = request(0x01, "EN", items);
  cut.resize(cut.size() - 4);
  deliver(8, 0, cut);
  EXPECT_TRUE(rec_->displays.empty());
}

TEST_F(DispatcherFixture, PinRequestsOfModeZeroAndOne) {
  // Mode 0 ignores whatever follows.
  deliver(8, 0, revoBlock({0x61, 0x02, 0x00, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04}));
  // Mode 1: key 2 bytes, PAN 3 bytes, then start and interval time-outs and the language, each after 2 bytes.
  deliver(8, 0, revoBlock({0x61, 0x02, 0x00, 0x20, 0x01, 0x02, 0x00, 0xAA, 0xBB, 0x03, 0x00, 0x41, 0x42, 0x43,
                           0x00, 0x00, 30, 0x00, 0x00, 10, 0x00, 0x00, 'E', 'N', 0x12, 0x34}));
  ASSERT_EQ(rec_->pins.size(), 2u);
  EXPECT_EQ(rec_->pins[0].mode, 0);
  EXPECT_FALSE(rec_->pins[0].key);
  EXPECT_EQ(rec_->pins[0].startTO, 0);
  EXPECT_EQ(rec_->pins[0].language, "");
  EXPECT_EQ(rec_->pins[1].mode, 1);
  EXPECT_EQ(rec_->pins[1].key, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(rec_->pins[1].pan, text("ABC"));
  EXPECT_EQ(rec_->pins[1].startTO, 30);
  EXPECT_EQ(rec_->pins[1].intervalTO, 10);
  EXPECT_EQ(rec_->pins[1].language, "EN");
  // A key length past the block: dropped.
  deliver(8, 0, revoBlock({0x61, 0x02, 0x00, 0x20, 0x01, 0xFF, 0x00, 0xAA}));
  EXPECT_EQ(rec_->pins.size(), 2u);
}

TEST_F(DispatcherFixture, ClearTextSwipeOfAReVOdank2Reader) {
  deliver(9, 0, Bytes{0x01, 0x00, 0x0C} + text("%B4111^A/B^2512?;4111=2512?") + Bytes{0x00, 0x00});
  ASSERT_EQ(rec_->swipes.size(), 1u);
  const auto& s = *rec_->swipes[0];
  EXPECT_EQ(s.event, duv::kSwipeClearText);
  EXPECT_EQ(s.track1, "%B4111^A/B^2512?");
  EXPECT_EQ(s.track2, ";4111=2512?");
  EXPECT_FALSE(s.track3);
}

TEST_F(DispatcherFixture, EncryptedSwipeWithEveryFieldAndTheChipCopyForTheSecondDelegate) {
  auto second = std::make_shared<DispatchRecorder>();
  device();
  start().setDelegate2(second);
  const SwipeBlock b;
  deliver(5, duv::kEventSwipe, b.frame());
  ASSERT_EQ(rec_->swipes.size(), 1u);
  const auto& s = *rec_->swipes[0];
  EXPECT_EQ(s.event, duv::kEventSwipe);
  EXPECT_EQ(s.captureEncodeType, 5);
  EXPECT_EQ(s.captureEncryptType, 1);
  EXPECT_TRUE(s.iccPresent);
  EXPECT_EQ(s.track1, b.t1);
  EXPECT_EQ(s.track2, b.t2);
  EXPECT_EQ(s.track3, b.t3);
  EXPECT_EQ(s.track2Length, static_cast<int32_t>(b.t2.size()));
  EXPECT_EQ(s.encTrack1, Bytes(32, 0xE1));
  EXPECT_EQ(s.encTrack2, Bytes(32, 0xE2));
  EXPECT_EQ(s.encTrack3, Bytes(16, 0xE3));
  EXPECT_EQ(s.sessionID, Bytes(8, 0x5E));
  EXPECT_EQ(s.hashTrack3, Bytes(20, 0xA3));
  EXPECT_EQ(s.RSN, "RSN0000001");
  EXPECT_EQ(s.KSN, (Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01}));
  EXPECT_EQ(s.cardData, b.frame());
  EXPECT_EQ(device().eventType(), 0);
  // The second delegate's copy shows the chip card's service code 6 as 2; the first keeps its own.
  ASSERT_EQ(second->swipes.size(), 1u);
  EXPECT_EQ(second->swipes[0]->track2, ";4111********1111=2612201?");
  EXPECT_EQ(s.track2, b.t2);
}

TEST_F(DispatcherFixture, EncryptedSwipesThatRunShortOrLongReportEvent24) {
  const SwipeBlock b;
  // The declared length one less than the block's length minus 6.
  Bytes shortLength = b.frame();
  shortLength[1] = static_cast<uint8_t>(shortLength[1] - 1);
  deliver(8, duv::kEventSwipe, shortLength);
  // A key serial number announced but cut off (declared length matching the shortened block).
  SwipeBlock cut;
  Bytes data = cut.data();
  data.resize(data.size() - 4);
  deliver(8, duv::kEventSwipe, duv::legacyFrame(data));
  ASSERT_EQ(rec_->swipes.size(), 2u);
  for (const auto& s : rec_->swipes) EXPECT_EQ(s->event, duv::kSwipeMalformed);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(DispatcherFixture, ReaderNoticesAndNakAnswersDuringASwipe) {
  auto second = std::make_shared<DispatchRecorder>();
  device();
  start().setDelegate2(second);
  // 3C: the first delegate only, and the swipe is cancelled at the reader.
  deliver(5, duv::kEventSwipe, Bytes{0x7A, 0x02, 0x00, 0x3C});
  ASSERT_EQ(rec_->swipes.size(), 1u);
  EXPECT_EQ(rec_->swipes[0]->event, duv::kSwipeNoticeCancel);
  EXPECT_TRUE(second->swipes.empty());
  const auto requests = reader_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().body, (Bytes{0x73, 0x46, 0x19}));
  // The other notices go to both.
  const std::pair<uint8_t, int32_t> notices[] = {{0x3D, 0x22}, {0x3E, 0x23}, {0x40, 0x1F}};
  for (const auto& [x, event] : notices) {
    deliver(5, duv::kEventSwipe, Bytes{0x7A, 0x02, 0x00, x});
    ASSERT_FALSE(rec_->swipes.empty());
    EXPECT_EQ(rec_->swipes.back()->event, event);
    ASSERT_FALSE(second->swipes.empty());
    EXPECT_EQ(second->swipes.back()->event, event);
  }
  // NAK answers: 9 bytes with 15 at 3, 10 bytes with 15 at 4.
  deliver(0, duv::kEventSwipe, Bytes{0x02, 0x03, 0x00, 0x15, 0x12, 0x34, 0x00, 0x00, 0x03});
  ASSERT_FALSE(rec_->swipes.empty());
  EXPECT_EQ(rec_->swipes.back()->event, duv::kSwipeMalformed);
  EXPECT_EQ(rec_->swipes.back()->errorCode, 0x1234);
  deliver(0, duv::kEventSwipe, Bytes{0x00, 0x02, 0x03, 0x00, 0x15, 0x56, 0x78, 0x00, 0x00, 0x03});
  EXPECT_EQ(rec_->swipes.back()->errorCode, 0x5678);
}

TEST_F(DispatcherFixture, AccessorySwipes) {
  // Type 7: clear tracks; a piece becomes a track only when longer than 5 characters.
  deliver(7, 0, text("%B4111111111111111^X/Y^2512?;4111111111111111=2512?;123?"));
  ASSERT_EQ(rec_->swipes.size(), 1u);
  EXPECT_EQ(rec_->swipes[0]->event, duv::kSwipeClearText);
  EXPECT_EQ(rec_->swipes[0]->track1, "%B4111111111111111^X/Y^2512?");
  EXPECT_EQ(rec_->swipes[0]->track2, ";4111111111111111=2512?");
  EXPECT_FALSE(rec_->swipes[0]->track3);
  EXPECT_EQ(device().eventType(), 0);
  // Type 11: two status prefixes cut off, then the encrypted block one position later.
  const SwipeBlock b;
  const Bytes prefix{0x02, 0x45, 0x41, 0x03, 0x05};
  deliver(11, 0, prefix + prefix + duv::uKelFrame(Bytes{0x00} + b.frame()));
  ASSERT_EQ(rec_->swipes.size(), 2u);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(DispatcherFixture, MultiPartApduAnswers) {
  // Type 3, A1 form: flag 0 (no more parts), two items whose first byte is dropped.
  morvask::DUV_Device::cancelM_APDU();
  deliver(3, 0, Bytes{0x02, 0x0C, 0x00, 0x06, 0xA1, 0x00, 0x02, 0x03, 0x00, 0x01, 0x90, 0x00, 0x02, 0x00, 0x01, 0x6A,
                      0x00, 0x00, 0x03});
  EXPECT_EQ(device().getMultiAPDU(), (std::vector<Bytes>{{0x90, 0x00}, {0x6A}}));
  EXPECT_EQ(device().eventType(), 0);
  // Type 8: status 00, count at 14, items from 15 taken whole; the pass-through mode stays off (no command).
  reader_->clearRequests();
  deliver(8, 0, revoBlock({0x2C, 0x00, 0x00, 0x05, 0x01, 0x02, 0x00, 0x61, 0x10, 0xAA, 0xBB}));
  EXPECT_EQ(device().getMultiAPDU(), (std::vector<Bytes>{{0x90, 0x00}, {0x6A}, {0x61, 0x10}}));
  EXPECT_EQ(reader_->requestCount(), 0u);
  // An item longer than the block: nothing collected, the pending type still cleared.
  device().setEventType(0);
  deliver(3, 13, Bytes{0x02, 0x0C, 0x00, 0x06, 0xA1, 0x00, 0x01, 0x30, 0x00, 0x01, 0x90});
  EXPECT_EQ(device().getMultiAPDU().size(), 3u);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(DispatcherFixture, PinPadLayoutsOfType16AndLegacyReaders) {
  const std::string ksn24 = "FFFF9876543210E000000001";
  const std::string pin32 = "0123456789ABCDEF0123456789ABCDEF";
  // Type 16: status 0 at 14, data length at 12-13 chooses the layout.
  const auto revo16 = [](uint16_t length, const std::string& chars) {
    return revoBlock({0x61, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00}) +
           text(chars) + Bytes{0x00, 0x00};
  };
  deliver(16, duv::kEventPinEntry, revo16(0x39, ksn24 + pin32));
  deliver(16, duv::kEventPinEntry, revo16(0x25, ksn24.substr(0, 20) + pin32.substr(0, 16)));
  deliver(16, duv::kEventPinEntry, revo16(0x11, ksn24.substr(0, 10)));
  deliver(16, duv::kEventPinEntry, revoBlock({0x61, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00}));
  ASSERT_EQ(rec_->pads.size(), 4u);
  EXPECT_EQ(rec_->pads[0].event, 0x0C);
  EXPECT_EQ(platform::toHex(rec_->pads[0].data, platform::HexCase::upper), pin32);
  EXPECT_EQ(platform::toHex(*rec_->pads[0].ksn, platform::HexCase::upper), ksn24);
  EXPECT_EQ(platform::toHex(rec_->pads[1].data, platform::HexCase::upper), pin32.substr(0, 16));
  EXPECT_EQ(platform::toHex(*rec_->pads[1].ksn, platform::HexCase::upper), ksn24.substr(0, 20));
  EXPECT_TRUE(rec_->pads[2].data.empty());
  EXPECT_EQ(platform::toHex(*rec_->pads[2].ksn, platform::HexCase::upper), ksn24.substr(0, 10));
  EXPECT_EQ(rec_->pads[3].event, 0x14);  // status 3
  // A layout length the block does not hold: nothing reported.
  deliver(16, duv::kEventPinEntry, revo16(0x39, ksn24));
  EXPECT_EQ(rec_->pads.size(), 4u);
  EXPECT_EQ(device().eventType(), 0);

  // Legacy: length 25 (KSN at 4, PIN at 24), 11 (PIN at 4), another length (event 14, no data).
  rec_->pads.clear();
  deliver(0, duv::kEventPinEntry, duv::legacyFrame(text("x" + ksn24.substr(0, 20) + pin32.substr(0, 16))));
  deliver(0, duv::kEventPinEntry, duv::legacyFrame(text("x" + pin32.substr(0, 16))));
  deliver(0, duv::kEventPinEntry, duv::legacyFrame(text("x12")));
  ASSERT_EQ(rec_->pads.size(), 3u);
  EXPECT_EQ(platform::toHex(rec_->pads[0].data, platform::HexCase::upper), pin32.substr(0, 16));
  EXPECT_EQ(platform::toHex(*rec_->pads[0].ksn, platform::HexCase::upper), ksn24.substr(0, 20));
  EXPECT_EQ(platform::toHex(rec_->pads[1].data, platform::HexCase::upper), pin32.substr(0, 16));
  EXPECT_FALSE(rec_->pads[1].ksn);
  EXPECT_EQ(rec_->pads[2].event, 0x14);
  EXPECT_TRUE(rec_->pads[2].data.empty());
}

TEST_F(DispatcherFixture, NumericAmountAndFunctionKeyEntries) {
  // Type 16: the entry runs to the end of the data field.
  deliver(16, duv::kEventNumericEntry, revoBlock({0x61, 0x00, 0x00, 0x05, 0x00}) + text("1234") + Bytes{0, 0});
  deliver(16, duv::kEventFunctionKey, revoBlock({0x61, 0x00, 0x00, 0x03, 0x00}) + text("F1") + Bytes{0, 0});
  // Legacy: byte 4 counts hex characters from character 10 (byte 5).
  deliver(0, duv::kEventAmountEntry, duv::legacyFrame(Bytes{0x00, 0x04, 0x12, 0x34, 0x56}));
  ASSERT_EQ(rec_->pads.size(), 3u);
  EXPECT_EQ(rec_->pads[0].event, 0x0D);
  EXPECT_EQ(rec_->pads[0].data, (Bytes{0x12, 0x34}));
  EXPECT_EQ(rec_->pads[1].event, 0x13);
  EXPECT_EQ(rec_->pads[1].data, text("F1"));
  EXPECT_EQ(rec_->pads[2].event, 0x0E);
  EXPECT_EQ(rec_->pads[2].data, text("1234"));  // characters 10-13 of the block's hex text: byte 5 and 6
}

TEST_F(DispatcherFixture, WithoutADelegateNothingIsReportedOrCleared) {
  auto second = std::make_shared<DispatchRecorder>();
  connectBypass(5);
  connected_ = true;
  device().setDelegate(nullptr);
  device().setDelegate2(second);
  deliver(5, duv::kEventSwipe, SwipeBlock().frame());
  EXPECT_TRUE(second->swipes.empty());
  EXPECT_EQ(device().eventType(), duv::kEventSwipe);
}

TEST_F(DispatcherFixture, AnAsynchronousAnswerOnlyClearsThePendingType) {
  deliver(8, duv::kEventAsyncReplyArrived, SwipeBlock().frame());
  EXPECT_TRUE(rec_->swipes.empty());
  EXPECT_EQ(device().eventType(), 0);
}

}  // namespace
}  // namespace duv_test
