// The command builder on its own: the frame a command loads, the block split, and one block's bytes.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_CommandBuilder.h"

namespace {

using drennik::ZazEvezov3_OutCommand;
using platform::Bytes;
namespace d = drennik::detail;

TEST(CommandBuilder, FrameCarriesTheIdentifierOfItsEnum) {
  const Bytes data{0x01, 0x02};
  const auto frame = d::commandFrame(59, data);
  EXPECT_EQ(frame.apiCommandID, "8200");
  EXPECT_EQ(frame.apiCommandData, data);
  EXPECT_EQ(frame.intChannelStatus, 0);
  EXPECT_EQ(d::commandFrame(0, data).apiCommandID, "");
  EXPECT_EQ(d::commandFrame(226, data).apiCommandID, "");
}

TEST(CommandBuilder, BlockSplit) {
  struct Case {
    std::size_t size;
    int blockSize;
    std::optional<int> maxBlock;
  };
  for (const Case& c : {Case{10, 0, std::nullopt}, Case{10, -5, std::nullopt}, Case{10, 10, std::nullopt},
                        Case{11, 10, 1}, Case{20, 10, 1}, Case{21, 10, 2}, Case{213 * 16, 213, 15}}) {
    EXPECT_EQ(d::maxBlockIndexFor(c.size, c.blockSize), c.maxBlock) << c.size << "/" << c.blockSize;
  }
}

TEST(CommandBuilder, BlocksOfASplitCommandOnly) {
  ZazEvezov3_OutCommand out;
  for (uint8_t i = 0; i < 25; ++i) out.wholePayload.push_back(i);
  out.frame.maxBlockIndex = 2;
  EXPECT_EQ(d::commandBlock(out, 0, 10)->size(), 10u);
  EXPECT_EQ(d::commandBlock(out, 1, 10)->front(), 10);
  EXPECT_EQ(*d::commandBlock(out, 2, 10), (Bytes{20, 21, 22, 23, 24}));  // the last block is what is left
  for (int index : {-1, 3, 15}) EXPECT_FALSE(d::commandBlock(out, index, 10)) << index;
  EXPECT_FALSE(d::commandBlock(out, 0, 0));
  out.frame.maxBlockIndex = 5;  // a block index past the payload's end is not made up
  EXPECT_FALSE(d::commandBlock(out, 4, 10));
  out.wholePayload.clear();  // an unsplit command has no blocks
  EXPECT_FALSE(d::commandBlock(out, 0, 10));
}

}  // namespace
