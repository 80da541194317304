// The restart mark against the simulated chip and its power blip: a chip
// that restarted is noticed before anything read from it counts, the mark
// survives everything the jobs and flash commands do, and its bus cost.
#include "flash/restart_mark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "chiplink/registers.h"
#include "flash/blockplan.h"
#include "flash/iap.h"
#include "tests/support/i2c_decoder.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::DecodeI2c;
using testing::I2cEvent;
using testing::SimLink;
using testing::TraceLevels;
using Bytes = std::vector<uint8_t>;
using State = RestartMark::State;

constexpr uint32_t kCount = 0x800;

class RestartMarkTest : public ::testing::Test {
 protected:
  RestartMarkTest() { IapAnswer = 5; }
  sim::Machine& chip() { return link_.machine(); }

  // Bytes on the wires (address, register and data bytes) of what `run` does.
  template <typename Run>
  std::size_t BusBytes(Run run) {
    chip().EnableTrace(true);
    run();
    std::size_t bytes = 0;
    for (const I2cEvent& e : DecodeI2c(TraceLevels(chip().Trace()))) bytes += e.kind == I2cEvent::kByte;
    chip().EnableTrace(false);
    return bytes;
  }

  // The read job's stages in small: the chip reads the flash into its
  // memory, the bytes are streamed out.
  Bytes ReadFlash(uint32_t first, uint32_t count) {
    if (IapReadBlock(kReadWorkArea, 0x100, first, count) != 0) return {};
    SetMemPointer(kReadChannel, kReadDataAddress);
    RegUpdateBits(kMemControl, 0x10, true);
    Bytes out;
    BurstBegin(kMemData);
    for (uint32_t i = 0; i < count; ++i) out.push_back(I2cReadNext());
    BurstEnd();
    return out;
  }

  // The write job's stages in small: the bytes streamed into chip memory,
  // then programmed.
  bool WriteFlash(uint32_t first, const Bytes& data, RestartMark& mark, bool checkBeforeProgramming) {
    MemPortPrepare();
    SetMemPointer(kWriteChannel, kWriteStreamBase);
    RegWrite(kMemPointerLoad, 0x82);
    BurstBegin(kMemData);
    for (uint8_t b : data) I2cBurstByte(b);
    BurstEnd();
    MemWriteFinish();
    if (checkBeforeProgramming && mark.Check() != State::kKept) return false;
    return IapProgramBlock(kWriteStreamBase - kWorkAreaOffset, 0x100, first, static_cast<uint32_t>(data.size())) == 0;
  }

  SimLink link_;
};

TEST_F(RestartMarkTest, KeptUntilThePowerBlips) {
  RestartMark mark;
  EXPECT_EQ(mark.Check(), State::kGone);  // none left yet
  ASSERT_TRUE(mark.Leave());
  EXPECT_TRUE(mark.Left());
  EXPECT_EQ(mark.Check(), State::kKept);
  EXPECT_EQ(mark.Check(), State::kKept);  // reading it leaves it
  chip().PowerBlip();
  EXPECT_EQ(mark.Check(), State::kGone);
  ASSERT_TRUE(mark.Leave());
  EXPECT_EQ(mark.Check(), State::kKept);
}

TEST_F(RestartMarkTest, EveryMarkDiffersFromTheOneBefore) {
  RestartMark first, second;
  ASSERT_TRUE(first.Leave());
  const Bytes left = chip().Memory(kRestartMarkAddress, kRestartMarkSize);
  EXPECT_NE(left[0], 0x00);
  EXPECT_NE(left[0], 0xFF);
  ASSERT_TRUE(second.Leave());
  EXPECT_NE(chip().Memory(kRestartMarkAddress, kRestartMarkSize), left);
  EXPECT_EQ(first.Check(), State::kGone);  // an earlier job's mark is not this one's
  EXPECT_EQ(second.Check(), State::kKept);
}

TEST_F(RestartMarkTest, ABusThatFailsIsNoAnswer) {
  RestartMark mark;
  ASSERT_TRUE(mark.Leave());
  const BusWatch watch;
  chip().SetChipPresent(false);
  EXPECT_EQ(mark.Check(), State::kUnread);
  EXPECT_TRUE(watch.Failed());
  EXPECT_FALSE(mark.Leave());
  EXPECT_FALSE(mark.Left());
}

// No job and no flash command touches the mark: everything they do, on the
// whole default flash, leaves it kept.
TEST_F(RestartMarkTest, JobsAndCommandsLeaveItAlone) {
  RestartMark mark;
  ASSERT_TRUE(mark.Leave());
  const uint32_t size = chip().config().flashSize;
  Bytes image(size - 0x4100);
  std::iota(image.begin(), image.end(), uint8_t{1});
  EXPECT_TRUE(WriteFlash(0x4100, image, mark, true));
  EXPECT_EQ(ReadFlash(0, size), Bytes(chip().Flash().begin(), chip().Flash().end()));
  uint16_t info = 0;
  EXPECT_EQ(IapReadInfo(kInfoFlashId, info), 0);
  EXPECT_EQ(IapSetMark(0x4000, 0), 0);
  EXPECT_EQ(IapSetProtection(0), 0);
  EXPECT_EQ(IapEraseChip(), 0);
  EXPECT_EQ(IapLockBootBlock(), 0);
  EXPECT_EQ(mark.Check(), State::kKept);
}

TEST_F(RestartMarkTest, WhatItCostsOnTheBus) {
  RestartMark mark;
  // Simulated time is one microsecond per port access, about what a
  // parallel port takes.
  uint64_t before = chip().NowMicros();
  EXPECT_EQ(BusBytes([&] { ASSERT_TRUE(mark.Leave()); }), 75u);
  EXPECT_LT(chip().NowMicros() - before, 3100u) << chip().NowMicros() - before;
  before = chip().NowMicros();
  EXPECT_EQ(BusBytes([&] { EXPECT_EQ(mark.Check(), State::kKept); }), 53u);
  EXPECT_LT(chip().NowMicros() - before, 2200u) << chip().NowMicros() - before;
}

// A read with the power blipping at one moment after another, from before
// the mark is left to after it is checked: whenever the check finds the
// mark kept, the bytes read are the flash's. Where the blip came in time to
// spoil them, the check says so.
TEST_F(RestartMarkTest, ARestartDuringAReadIsNoticedBeforeItsBytesCount) {
  Bytes content(kCount);
  std::iota(content.begin(), content.end(), uint8_t{0x21});
  const uint32_t first = 0x8000;
  chip().SetFlash(first, content);

  // The run's length in simulated time, without a blip.
  const uint64_t start = chip().NowMicros();
  {
    RestartMark mark;
    ASSERT_TRUE(mark.Leave());
    ASSERT_EQ(ReadFlash(first, kCount), content);
    ASSERT_EQ(mark.Check(), State::kKept);
  }
  const uint64_t length = chip().NowMicros() - start;

  int noticed = 0, spoiled = 0;
  constexpr int kMoments = 150;
  for (int k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(k);
    const uint64_t at = chip().NowMicros() + 1 + length * k / kMoments;
    chip().SchedulePowerBlip(at);
    const BusWatch watch;
    RestartMark mark;
    const bool left = mark.Leave();
    const Bytes read = left ? ReadFlash(first, kCount) : Bytes();
    const State state = left ? mark.Check() : State::kUnread;
    chip().SchedulePowerBlip(0);
    if (read != content) ++spoiled;
    if (state == State::kKept && !watch.Failed()) {
      EXPECT_EQ(read, content);
    } else {
      ++noticed;
    }
    ASSERT_EQ(chip().PowerBlips(), static_cast<uint32_t>(k + 1));
  }
  // The sweep did hit the read itself, many times.
  EXPECT_GT(spoiled, kMoments / 2);
  EXPECT_GE(noticed, spoiled);
}

// A write with the power blipping at one moment after another: checked
// before programming and after, a write whose mark was kept has put exactly
// its bytes into the flash.
TEST_F(RestartMarkTest, ARestartDuringAWriteIsNoticedBeforeItCountsAsDone) {
  Bytes data(kCount);
  std::iota(data.begin(), data.end(), uint8_t{0x42});
  const uint32_t first = 0x8000;

  const uint64_t start = chip().NowMicros();
  {
    RestartMark mark;
    ASSERT_TRUE(mark.Leave());
    ASSERT_TRUE(WriteFlash(first, data, mark, true));
    ASSERT_EQ(mark.Check(), State::kKept);
  }
  const uint64_t length = chip().NowMicros() - start;

  int noticed = 0;
  constexpr int kMoments = 150;
  for (int k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(k);
    chip().SetFlash(first, Bytes(kCount, 0xFF));
    const uint64_t at = chip().NowMicros() + 1 + length * k / kMoments;
    chip().SchedulePowerBlip(at);
    const BusWatch watch;
    RestartMark mark;
    bool done = mark.Leave() && WriteFlash(first, data, mark, true);
    done = done && mark.Check() == State::kKept;
    chip().SchedulePowerBlip(0);
    const Bytes flash(chip().Flash().begin() + first, chip().Flash().begin() + first + kCount);
    if (done && !watch.Failed()) {
      EXPECT_EQ(flash, data);
    } else {
      ++noticed;
    }
  }
  EXPECT_GT(noticed, kMoments / 2);
}

}  // namespace
}  // namespace morvane
