// The generic ReVOdank2 command, pictures on the legacy readers, and the reset wait.
#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using corvane_sim::SimCorvaneReader;

// Each test connects the simulated reader as one device type with bypass(), runs SDK calls through
// call() and checks both the returned code and the bytes the reader recorded. The recorded
// requests pile up over a test, so they are cleared before a count that must cover only one
// upload.
class PicturesTest : public TransactionFixture {};

TEST_F(PicturesTest, UploadInBlocksOf500) {
  bypass(1);
  // Picture size -> (block number, bytes) in order.
  struct Case {
    size_t size;
    std::vector<std::pair<uint8_t, size_t>> blocks;
  };
  // 1200 bytes go as 500 + 500 + 200, the last block under number FF. An exact multiple still
  // needs its FF block, so 1000 gives two full blocks and an empty one. The first block is
  // numbered 00 even when it holds the whole picture, so 300 bytes are followed by an empty FF
  // block.
  const Case cases[] = {
      {1200, {{0x00, 500}, {0x01, 500}, {0xFF, 200}}},
      {1000, {{0x00, 500}, {0x01, 500}, {0xFF, 0}}},
      {500, {{0x00, 500}, {0xFF, 0}, {0xFF, 0}}},
      {300, {{0x00, 300}, {0xFF, 0}}},
      {254 * 500 + 1, {}},  // checked below by count
  };
  for (const auto& c : cases) {
    reader_->clearRequests();
    Bytes picture(c.size);
    // The pattern repeats every 256 bytes, so the first byte of a block shows where it was cut:
    // offset 500 holds F4, offset 1000 holds E8.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(call([&](DUV_Device& d) { return d.uploadJPEG(picture); }), 0u) << c.size;
    const auto bodies = legacyBodies();
    if (c.blocks.empty()) {
      // 127001 bytes make 254 full blocks, numbered 0 to 253, and one more of a single byte under
      // FF: 255 requests.
      ASSERT_EQ(bodies.size(), 255u);
      EXPECT_EQ(bodies[253][6], 253);
      EXPECT_EQ(bodies[254][6], 0xFF);
      continue;
    }
    ASSERT_EQ(bodies.size(), c.blocks.size()) << c.size;
    size_t at = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Six fixed bytes and the block number come ahead of the picture data, hence the 7 taken off
      // the size below.
      EXPECT_EQ(Bytes(bodies[i].begin(), bodies[i].begin() + 6), hex("8A4670000000")) << c.size;
      EXPECT_EQ(bodies[i][6], c.blocks[i].first) << c.size << " block " << i;
      EXPECT_EQ(bodies[i].size() - 7, c.blocks[i].second) << c.size << " block " << i;
      if (bodies[i].size() > 7) {
        EXPECT_EQ(bodies[i][7], static_cast<uint8_t>(at));
      }
      at += c.blocks[i].second;
    }
  }
  // 255 full blocks would need a block number FF before the last one.
  reader_->clearRequests();
  EXPECT_EQ(call([](DUV_Device& d) { return d.uploadJPEG(Bytes(255 * 500, 0x01)); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.uploadJPEG(std::nullopt); }), duv::kRcInvalidParameter);
  EXPECT_TRUE(reader_->requests().empty());
  // A failing block stops the upload.
  reader_->queueFault(corvane_sim::CorvaneFault::Nak);
  // 1200 bytes would take three blocks; a single recorded body shows that nothing follows the
  // refused one.
  EXPECT_EQ(call([](DUV_Device& d) { return d.uploadJPEG(Bytes(1200, 0x01)); }), 0x1234u);
  EXPECT_EQ(legacyBodies().size(), 1u);
}

TEST_F(PicturesTest, ShowAndTypes) {
  bypass(2);
  EXPECT_EQ(call([](DUV_Device& d) { return d.showJPEG(10, 20, 300, 40); }), 0u);
  // x0, y0, x1, y1 at bytes 5, 7, 9, 11: x1 = 300 goes as 2C.
  EXPECT_EQ(lastLegacyBody(), hex("8A46710000" "0A" "00" "14" "00" "2C" "00" "28" "00"));
  DUV_Device::setDeviceType(8);
  EXPECT_EQ(call([](DUV_Device& d) { return d.showJPEG(0, 0, 1, 1); }), duv::kRcNotAvailable);
  EXPECT_EQ(call([](DUV_Device& d) { return d.uploadJPEG(Bytes(10)); }), duv::kRcNotAvailable);
}

TEST_F(PicturesTest, GenericCommand) {
  bypass(16);
  Bytes out;
  script_->answer(0x29, 0x00, SimCorvaneReader::revoReply(0x29, 0x00, text("FW 1.2")));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.sendIDGCommand(0x29, 0x00, std::nullopt, &out); }), 0u);
  EXPECT_EQ(out, text("FW 1.2"));
  // A reader status other than 00 comes back in the low byte of an EE00 code: 0A gives EE0A.
  script_->answer(0xF0, 0xF1, SimCorvaneReader::revoReply(0xF0, 0x0A));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.sendIDGCommand(0xF0, 0xF1, hex("0102"), &out); }), 0xEE0Au);
  EXPECT_EQ(lastSent(0xF0, 0xF1), hex("0102"));
  // Success without data has to leave the output empty, not holding text from an earlier answer.
  script_->answer(0xF0, 0xF2, SimCorvaneReader::revoReply(0xF0, 0x00));
  EXPECT_EQ(call([&](DUV_Device& d) { return d.sendIDGCommand(0xF0, 0xF2, std::nullopt, &out); }), 0u);
  EXPECT_TRUE(out.empty());
  device().setEventType(duv::kEventEMVTransaction);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.sendIDGCommand(0xF0, 0xF2, std::nullopt, &out); }), duv::kRcBusySwipe);
  // The event set above is not cleared here, so this result shows the device type being checked
  // ahead of the pending event.
  DUV_Device::setDeviceType(2);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.sendIDGCommand(0xF0, 0xF2, std::nullopt, &out); }), duv::kRcNotAvailable);
}

TEST_F(PicturesTest, ResetWaitLastsTwoSeconds) {
  bypass(8);
  // The clock is read before the call is handed over, so the 200 ms allowed beyond two seconds
  // also cover the hand-over.
  const auto started = platform::now();
  const auto took = onCaller([&] {
    device().waitForReset();
    return platform::now() - started;
  });
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::milliseconds(2200));
}

}  // namespace
}  // namespace duv_test
