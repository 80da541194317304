// The block plan: which flash bytes a job touches, which image bytes go with
// them, what is programmed and what is skipped, and which ranges are refused.
#include "flash/blockplan.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane {
namespace {

struct Block {
  uint32_t first, count, workArea;
  bool operator==(const Block&) const = default;
};

std::vector<Block> Blocks(const BlockPlan& plan) {
  std::vector<Block> out;
  for (int b = 0; b < plan.blockCount; ++b) out.push_back({plan.blocks[b].first, plan.blocks[b].count, plan.blocks[b].workArea});
  return out;
}

TEST(BlockPlan, BlocksAroundTheSkippedBytesTakeTheirDataFromWhereItWasStreamed) {
  const struct {
    const char* name;
    PlanRange fields;
    PlanSettings settings;
    std::vector<Block> blocks;
  } cases[] = {
      // The default range: the two blocks the write has always sent.
      {"whole device", {0, 0x7FFFF, 0}, {0x4000, false, 0x7FFFF}, {{0, 0x4000, 0x1000}, {0x4100, 0x7BF00, 0x5100}}},
      {"above the boot area", {0x8000, 0xFFFF, 0x8000}, {0x4000, false, 0x7FFFF}, {{0x8000, 0x8000, 0x9000}}},
      // An end below the boot size: the block ends there, not at the boot size.
      {"end inside the boot block", {0, 0xFFF, 0}, {0x4000, false, 0x7FFFF}, {{0, 0x1000, 0x1000}}},
      {"start in the skipped bytes", {0x4080, 0x7FFF, 0x4080}, {0x4000, false, 0x7FFFF}, {{0x4100, 0x3F00, 0x5100}}},
      {"end in the skipped bytes", {0x3F00, 0x40FF, 0x3F00}, {0x4000, false, 0x7FFFF}, {{0x3F00, 0x100, 0x4F00}}},
      // Unequal starts: each block's data sits at its offset in the stream.
      {"unequal starts", {0x3000, 0x5FFF, 0x8000}, {0x4000, false, 0x7FFFF},
       {{0x3000, 0x1000, 0x9000}, {0x4100, 0x1F00, 0xA100}}},
      // A locked boot block is not programmed.
      {"locked boot block", {0, 0x7FFFF, 0}, {0x2000, true, 0x7FFFF}, {{0x2100, 0x7DF00, 0x3100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockPlan plan = PlanBlocks(c.fields, c.settings, PlanUse::kWriteOrVerify);
    EXPECT_FALSE(plan.empty);
    EXPECT_EQ(Blocks(plan), c.blocks);
    EXPECT_EQ(plan.count, uint32_t(c.fields.devEnd - c.fields.devStart + 1));
    EXPECT_EQ(plan.streamAddress, kWriteStreamBase + uint32_t(c.fields.bufStart));
    // Every block's first byte pairs with the image address streamed there.
    for (const Block& b : c.blocks)
      EXPECT_EQ(b.workArea + kWorkAreaOffset - plan.streamAddress, plan.ImageAddress(b.first) - plan.imageFirst);
  }
}

TEST(BlockPlan, SkippedBytesAndTheLockedBootBlockKept) {
  const BlockPlan open = PlanBlocks({0x100, 0x7FFF, 0x100}, {0x4000, false, 0x7FFFF}, PlanUse::kWriteOrVerify);
  EXPECT_TRUE(open.Skipped(0x4000));
  EXPECT_TRUE(open.Skipped(0x40FF));
  EXPECT_FALSE(open.Skipped(0x3FFF));
  EXPECT_FALSE(open.Skipped(0x4100));
  EXPECT_FALSE(open.bootBlockKept);

  const BlockPlan locked = PlanBlocks({0x100, 0x7FFF, 0x100}, {0x4000, true, 0x7FFFF}, PlanUse::kWriteOrVerify);
  EXPECT_TRUE(locked.Skipped(0x100));
  EXPECT_TRUE(locked.Skipped(0x40FF));
  EXPECT_FALSE(locked.Skipped(0x4100));
  EXPECT_TRUE(locked.bootBlockKept);
  EXPECT_EQ(locked.keptFirst, 0x100u);
  EXPECT_EQ(locked.keptLast, 0x3FFFu);

  // Above the boot block, a locked one is not part of the range.
  EXPECT_FALSE(PlanBlocks({0x8000, 0x8FFF, 0}, {0x4000, true, 0x7FFFF}, PlanUse::kWriteOrVerify).bootBlockKept);
}

TEST(BlockPlan, RangesThatCannotBeDoneRightAreRefusedAndSayWhy) {
  const struct {
    const char* name;
    PlanRange fields;
    PlanUse use;
    const char* says;
  } cases[] = {
      {"start with the sign bit", {int32_t(0x80000000), 0x7FFFF, 0}, PlanUse::kWriteOrVerify,
       "The flash range 80000000..7FFFF does not lie within the device (0..7FFFF)."},
      {"end past the device", {0, 0x80000, 0}, PlanUse::kRead, "The flash range 0..80000 does not lie within"},
      {"image past 16 MiB", {0, 0xFF, int32_t(0xFFFFFFFF)}, PlanUse::kRead,
       "The image range FFFFFFFF..1000000FE reaches past 16 MiB"},
      {"image ending just past 16 MiB", {0, 0xFF, 0xFFFF01}, PlanUse::kRead, "reaches past 16 MiB"},
      {"only the skipped bytes", {0x4010, 0x40F0, 0x4010}, PlanUse::kWriteOrVerify,
       "holds only bytes that are never written or compared (4000..40FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PlanBlocks(c.fields, {0x4000, false, 0x7FFFF}, c.use);
      ADD_FAILURE() << "not refused";
    } catch (const RangeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // What is refused for a write is fine to read; the last image byte at
  // 16 MiB - 1 is fine; an empty range is no refusal but nothing to do.
  EXPECT_EQ(PlanBlocks({0x4010, 0x40F0, 0x4010}, {0x4000, false, 0x7FFFF}, PlanUse::kRead).count, 0xE1u);
  EXPECT_EQ(PlanBlocks({0, 0xFF, 0xFFFF00}, {0x4000, false, 0x7FFFF}, PlanUse::kRead).count, 0x100u);
  EXPECT_TRUE(PlanBlocks({0x8000, 0x8000, 0}, {0x4000, false, 0x7FFFF}, PlanUse::kWriteOrVerify).empty);
  EXPECT_TRUE(PlanBlocks({0, -1, 0}, {0x4000, false, 0x7FFFF}, PlanUse::kWriteOrVerify).empty);
  // Without a device, the 24 bits of a flash address are the limit.
  EXPECT_THROW(PlanBlocks({0, 0x1000000, 0}, {}, PlanUse::kRead), RangeError);
}

TEST(BlockPlan, StreamThatWouldRunPastChipMemoryStartsAtTheBase) {
  const BlockPlan plan = PlanBlocks({0x8000, 0xFFFF, 0xFF8000}, {0x4000, false, 0x7FFFF}, PlanUse::kWriteOrVerify);
  EXPECT_EQ(plan.streamAddress, kWriteStreamBase);
  EXPECT_EQ(Blocks(plan), (std::vector<Block>{{0x8000, 0x8000, 0x1000}}));
}

TEST(BlockPlan, RewriteStartsAtTheDifferingPageWithTheImageAddressThatGoesWithIt) {
  const BlockPlan plan = PlanBlocks({0x3010, 0x5FFF, 0x8077}, {0x4000, false, 0x7FFFF}, PlanUse::kWriteOrVerify);
  const struct {
    uint32_t differs, dev, buf;
  } cases[] = {
      {0x3456, 0x3400, 0x8467},  // the pairing of the plan, not two separate roundings
      {0x3020, 0x3010, 0x8077},  // the page begins before the range: the range's start
      {0x5FFF, 0x5F00, 0xAF67},
  };
  for (const auto& c : cases) {
    const BlockPlan::Start start = plan.RewriteFrom(c.differs, false);
    EXPECT_EQ(start.dev, c.dev) << std::hex << c.differs;
    EXPECT_EQ(start.buf, c.buf) << std::hex << c.differs;
  }
  // A device erased as a whole is written whole again.
  const BlockPlan::Start whole = plan.RewriteFrom(0x5432, true);
  EXPECT_EQ(whole.dev, 0x3010u);
  EXPECT_EQ(whole.buf, 0x8077u);
}

}  // namespace
}  // namespace morvane
