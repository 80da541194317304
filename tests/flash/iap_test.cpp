// The flash command sequences against the simulated IAP firmware: the
// register and chip-memory traffic of each command, and the chip's answers.
#include "flash/iap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "chiplink/i2c.h"
#include "chiplink/lines.h"
#include "chiplink/linkstate.h"
#include "chiplink/registers.h"
#include "tests/support/fakes.h"
#include "tests/support/i2c_decoder.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::DecodeI2c;
using testing::SimLink;
using testing::TraceLevels;
using testing::Transactions;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

class IapTest : public ::testing::Test {
 protected:
  IapTest() { IapAnswer = 5; }
  sim::Machine& chip() { return link_.machine(); }
  Strings Traffic() { return Transactions(DecodeI2c(TraceLevels(chip().Trace()))); }
  // The commands' own register writes: what is left of the traffic without
  // the chip-memory sequences of the descriptor copy.
  static Strings CommandRegisters(const Strings& traffic) {
    Strings out;
    for (const std::string& t : traffic)
      if (t.size() >= 2 && t[0] == 'E' && t[1] >= '0' && t[1] <= '7') out.push_back(t);
    return out;
  }
  Bytes StreamOut(uint32_t address, uint32_t count) {
    SetMemPointer(kReadChannel, address);
    BurstBegin(kMemData);
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(I2cReadNext());
    BurstEnd();
    return out;
  }

  SimLink link_;
};

TEST(BlockDescriptor, FieldsAreBigEndianWithTwentyFourBitAddresses) {
  const struct {
    uint16_t page;
    uint32_t work, first, last;
    Bytes bytes;
  } cases[] = {
      {0x0100, 0x1000, 0x4000, 0x40FF, {0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0xFF}},
      {0x0100, 0x90000, 0x4000, 0x4100, {0x01, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x41, 0x00}},
      // Addresses wider than 24 bits lose their upper bits.
      {0x0080, 0x1000, 0x1234567, 0x1FFFFFF, {0x00, 0x80, 0x00, 0x00, 0x11, 0x00, 0x23, 0x45, 0x67, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    BlockDescriptor d = MakeBlockDescriptor(c.page, c.work, c.first, c.last);
    EXPECT_EQ(Bytes(d.bytes, d.bytes + 12), c.bytes);
  }
}

TEST_F(IapTest, ProgramBlockStagesItsDescriptorAndRunsCommand0B) {
  chip().EnableTrace(true);
  EXPECT_EQ(IapProgramBlock(0x1000, 0x0100, 0x4000, 0x100), 0);
  const Strings traffic = Traffic();
  EXPECT_EQ(CommandRegisters(traffic), (Strings{"E3=0C", "E4=00", "E5=10", "E6=00", "E0=0B", "E7?00"}));
  // The descriptor goes to chip memory 0x1000 in one burst of twelve bytes,
  // between the parameters and the command.
  auto burst = std::find(traffic.begin(), traffic.end(), "EF<12");
  auto command = std::find(traffic.begin(), traffic.end(), "E0=0B");
  EXPECT_LT(burst, command);
  EXPECT_EQ(chip().Memory(0x1000, 12), (Bytes{0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0xFF}));
  EXPECT_EQ(CurrentPage, 0x04);  // left on the memory page
}

TEST_F(IapTest, ReadBlockAsksForOneByteMoreAtWorkArea90000) {
  chip().EnableTrace(true);
  EXPECT_EQ(IapReadBlock(0x90000, 0x0100, 0x4000, 0x100), 0);
  EXPECT_EQ(CommandRegisters(Traffic()), (Strings{"E3=0C", "E4=00", "E5=00", "E6=09", "E0=0D", "E7?00"}));
  EXPECT_EQ(chip().Memory(0x90000, 12), (Bytes{0x01, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x41, 0x00}));
}

TEST_F(IapTest, ProgrammedBlockReadsBackThroughReadBlockAndABurst) {
  Bytes data(0x200);
  std::iota(data.begin(), data.end(), uint8_t{0x30});
  chip().SetMemory(0x1100, data);
  ASSERT_EQ(IapProgramBlock(0x1000, 0x100, 0x8000, 0x200), 0);
  EXPECT_EQ(Bytes(chip().Flash().begin() + 0x8000, chip().Flash().begin() + 0x8200), data);

  ASSERT_EQ(IapReadBlock(kReadWorkArea, 0x100, 0x8000, 0x200), 0);
  EXPECT_EQ(StreamOut(kReadDataAddress, 0x200), data);
}

TEST_F(IapTest, EraseLeavesTheFlashErased) {
  chip().SetFlash(0x100, Bytes{1, 2, 3});
  EXPECT_EQ(IapEraseChip(), 0);
  for (uint8_t b : chip().Flash()) ASSERT_EQ(b, 0xFF);
}

TEST_F(IapTest, LockingTheBootBlockShowsInInformationItem2) {
  uint16_t state = 0xAAAA;
  ASSERT_EQ(IapReadInfo(kInfoBootState, state), 0);
  EXPECT_EQ(state & 1, 0);
  EXPECT_EQ(IapLockBootBlock(), 0);
  ASSERT_EQ(IapReadInfo(kInfoBootState, state), 0);
  EXPECT_EQ(state & 1, 1);

  // The locked boot block refuses changes; the rest of the flash does not.
  EXPECT_NE(IapProgramBlock(0x1000, 0x100, 0x0000, 0x100), 0);
  EXPECT_EQ(IapProgramBlock(0x1000, 0x100, 0x8000, 0x100), 0);
}

TEST_F(IapTest, InformationItem1IsTheFlashId) {
  uint16_t id = 0;
  chip().EnableTrace(true);
  EXPECT_EQ(IapReadInfo(kInfoFlashId, id), 0);
  EXPECT_EQ(id, 0xBF01);
  EXPECT_EQ(CommandRegisters(Traffic()), (Strings{"E5=01", "E0=09", "E7?00", "E6?BF", "E5?01"}));
}

TEST_F(IapTest, FailedInformationReadLeavesTheValueAlone) {
  chip().ForceStatus(kCmdReadInfo, 0x07);
  uint16_t value = 0x1234;
  EXPECT_EQ(IapReadInfo(kInfoFlashId, value), 0x07);
  EXPECT_EQ(value, 0x1234);
}

TEST_F(IapTest, MarkAndProtectionWriteTheirParameters) {
  chip().EnableTrace(true);
  EXPECT_EQ(IapSetMark(0x4000, 1), 0);
  EXPECT_EQ(IapSetProtection(0), 0);
  EXPECT_EQ(CommandRegisters(Traffic()), (Strings{"E3=01", "E5=00", "E6=40", "E0=0E", "E7?00", "E3=00", "E0=0F", "E7?00"}));
  EXPECT_EQ(chip().Mark(1), 0x4000);
}

TEST_F(IapTest, RefusalsComeBackAsTheChipsStatus) {
  // Last address below the first (count 0), and a range beyond the flash.
  EXPECT_NE(IapProgramBlock(0x1000, 0x100, 0x8000, 0), 0);
  EXPECT_NE(IapProgramBlock(0x1000, 0x100, 0x7FF00, 0x200), 0);
  chip().ForceStatus(kCmdEraseChip, 0x42);
  EXPECT_EQ(IapEraseChip(), 0x42);
}

TEST_F(IapTest, CommandWhoseParametersDidNotGetThroughIsNotStarted) {
  const uint32_t before = chip().CommandsDone();
  const BusWatch watch;
  chip().InjectNaks(kRegisterAttempts);  // the mark's first parameter write is lost
  EXPECT_EQ(IapSetMark(0x4000, 1), kBusFailedStatus);
  EXPECT_TRUE(watch.Failed());
  EXPECT_EQ(chip().CommandsDone(), before);
  EXPECT_EQ(chip().Register(0x00, 0xE0), 0x00);  // no code written

  // A descriptor that never gets through: the block command is not started
  // on whatever descriptor the chip holds from before.
  chip().SetDataNakRate(1);
  EXPECT_EQ(IapProgramBlock(0x1000, 0x100, 0x8000, 0x100), kBusFailedStatus);
  chip().ClearFaults();
  EXPECT_EQ(chip().CommandsDone(), before);
}

TEST_F(IapTest, CommandThatNeverCompletesReturnsAfterBothLimitsWithTheAnswerCleared) {
  chip().SetHang(sim::Hang::kNotFinished);
  const uint64_t before = chip().NowMicros();
  const BusWatch watch;
  EXPECT_EQ(IapEraseChip(), kBusFailedStatus);
  EXPECT_EQ(IapAnswer, 0);
  EXPECT_EQ(watch.Text(), "I2C bus error: the chip did not finish command 10 within 60 s");
  // Phase 1 ends when the chip takes the command; phase 2 runs out after 60 s.
  EXPECT_GE(chip().NowMicros() - before, 60'000'000u);
  EXPECT_LT(chip().NowMicros() - before, 61'000'000u);
}

// A command the chip needs longer than the completion wait for: the wait is
// a bus failure, the status is not read, and while the chip still holds SDA
// low nothing read from it is a value. Once it has finished, the bus works
// again.
TEST(IapSlowChip, CommandLongerThanTheCompletionWaitFailsAndNothingReadMeanwhileCounts) {
  const struct {
    const char* name;
    uint8_t code;
    uint8_t (*run)();
    void (*slow)(sim::Config&);
  } cases[] = {
      {"erase", kCmdEraseChip, [] { return IapEraseChip(); }, [](sim::Config& c) { c.eraseMicros = 70'000'000; }},
      {"read 64 KiB", kCmdReadBlock, [] { return IapReadBlock(kReadWorkArea, 0x100, 0x10000, 0x10000); },
       [](sim::Config& c) { c.readMicros = 1000; }},
      {"program 64 KiB", kCmdProgramBlock, [] { return IapProgramBlock(0x1000, 0x100, 0x10000, 0x10000); },
       [](sim::Config& c) { c.programMicros = 1200; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config;
    c.slow(config);
    SimLink slow(config);
    IapAnswer = 5;
    slow.machine().EnableTrace(true);
    const BusWatch watch;
    EXPECT_EQ(c.run(), kBusFailedStatus);
    ASSERT_TRUE(watch.Failed());
    char text[80];
    std::snprintf(text, sizeof text, "I2C bus error: the chip did not finish command %02X within 60 s", c.code);
    EXPECT_EQ(watch.Text(), text);
    // The status register was not read.
    const Strings traffic = Transactions(DecodeI2c(TraceLevels(slow.machine().Trace())));
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "E7?00"), 0);
    ASSERT_TRUE(slow.machine().Busy());

    // The chip still works and holds SDA low: a status read, a register
    // write and a burst read all fail instead of giving zeros.
    const BusWatch meanwhile;
    uint8_t status = 0x5A;
    EXPECT_FALSE(RegTryRead(kIapStatus, status));
    EXPECT_EQ(status, 0x5A);
    EXPECT_EQ(meanwhile.First().cause, BusFailure::Cause::kSdaHeld);
    std::snprintf(text, sizeof text, "register read E7 (page %02X): the chip held SDA low, nothing was read",
                  CurrentPage);
    EXPECT_EQ(DescribeBusFailure(meanwhile.First()), text);
    const uint32_t afterRead = BusFailureCount();
    RegWrite(kIapParameter, 0x0C);
    EXPECT_EQ(BusFailureCount(), afterRead + 1);
    EXPECT_EQ(BusFailureSince(afterRead).cause, BusFailure::Cause::kSdaHeld);
    BurstBegin(kMemData);
    EXPECT_FALSE(I2cBurstIntact());
    EXPECT_FALSE(BurstEnd());

    // Once the chip is done and lets SDA go, the bus answers again.
    slow.machine().AdvanceMicros(200'000'000);
    ASSERT_FALSE(slow.machine().Busy());
    EXPECT_TRUE(RegTryRead(kIapStatus, status));
    EXPECT_EQ(status, 0x00);
  }
}

// The clock line held low from one moment after another of a read (the
// command, its wait, the stream), each on a fresh chip: once it sticks, with
// nobody to say Yes, the bus is given up. No run gives wrong bytes without a
// bus failure, and none goes on for long after the moment: the first stuck
// clock takes its 1000 attempts, everything after it fails at once.
TEST(IapStuckClock, AClockHeldLowAtAnyMomentIsABusFailureNeverData) {
  testing::FakeLinkUi ui;  // answers No
  testing::DebugCapture debug;
  constexpr uint32_t kCount = 0x400;
  Bytes content(kCount);
  std::iota(content.begin(), content.end(), uint8_t{0x11});
  // One run on a fresh chip, the clock held low from `at` (0: never). The
  // simulated time the run took after the moment goes to *after.
  auto run = [&](uint64_t at, bool& failed, uint64_t* after) {
    SimLink link;
    IapAnswer = 5;
    ChipId = 0x660301;
    link.machine().SetFlash(0x8000, content);
    link.machine().ScheduleSclStuck(at);
    const BusWatch watch;
    Bytes got;
    if (IapReadBlock(kReadWorkArea, 0x100, 0x8000, kCount) == 0) {
      SetMemPointer(kReadChannel, kReadDataAddress);
      BurstBegin(kMemData);
      for (uint32_t i = 0; i < kCount; ++i) got.push_back(I2cReadNext());
      BurstEnd();
    }
    failed = watch.Failed();
    if (failed) {
      EXPECT_TRUE(BusGivenUp) << watch.Text();
    }
    if (after) *after = link.machine().NowMicros() - at;
    return got;
  };
  bool failed = false;
  uint64_t length = 0;
  ASSERT_EQ(run(0, failed, &length), content);
  ASSERT_FALSE(failed);

  constexpr int kMoments = 100;
  for (int k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(k);
    const uint64_t at = 1 + length * k / kMoments;
    uint64_t after = 0;
    const Bytes got = run(at, failed, &after);
    EXPECT_TRUE(failed);
    if (!failed) {
      EXPECT_EQ(got, content);
    }
    EXPECT_LT(after, 5000u);  // 1000 attempts of a write and a read, then nothing
  }
  EXPECT_EQ(ui.shown.size(), static_cast<std::size_t>(kMoments));  // asked once in each run
  EXPECT_EQ(debug.Count(kSclErrorText), kMoments);
}

TEST_F(IapTest, RestartThatTheChipNeverTakesIsABusFailure) {
  chip().SetHang(sim::Hang::kNotTaken);
  chip().EnableTrace(true);
  const uint64_t before = chip().NowMicros();
  const BusWatch watch;
  EXPECT_EQ(IapRestart(), kBusFailedStatus);
  EXPECT_GE(chip().NowMicros() - before, 60'000'000u);
  EXPECT_EQ(IapAnswer, 0);
  EXPECT_EQ(watch.Text(), "I2C bus error: the chip did not finish command 0C within 60 s: it did not take it");
  // The status register is not read.
  const Strings traffic = CommandRegisters(Traffic());
  EXPECT_EQ(traffic, (Strings{"E0=0C"}));
}

TEST_F(IapTest, RestartOfARunningChipRestartsIt) {
  EXPECT_EQ(IapRestart(), 0);
  EXPECT_EQ(chip().Restarts(), 1u);
  EXPECT_EQ(IapAnswer, 5);
}

}  // namespace
}  // namespace morvane
