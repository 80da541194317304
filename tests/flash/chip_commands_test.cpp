// The short chip commands against the simulated chip: what each does, and
// how the chip's refusals, a failing bus and a chip that never answers come
// back to the front end.
#include "flash/chip_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "tests/support/fakes.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::SimLink;
using Outcome = ChipCommandResult::Outcome;

class ChipCommandsTest : public ::testing::Test {
 protected:
  explicit ChipCommandsTest(sim::Config config = {}) : link_(config) { IapAnswer = 5; }
  ~ChipCommandsTest() override { BootSize = 0x4000; }
  sim::Machine& chip() { return link_.machine(); }
  std::filesystem::path Config() {
    auto file = std::filesystem::path(::testing::TempDir()) / ("morvane-commands-" + std::to_string(getpid()) + ".ini");
    std::ofstream(file) << "[DEVICE]\nSIM=0xBF01,0xFF,0,0,0x7FFFF\n";
    return file;
  }

  SimLink link_;
};

TEST_F(ChipCommandsTest, RestartEraseAndLockDoWhatTheySay) {
  chip().SetFlash(0x100, std::vector<uint8_t>(0x100, 0x12));
  EXPECT_EQ(RestartDevice().outcome, Outcome::kDone);
  EXPECT_EQ(chip().Restarts(), 1u);
  EXPECT_EQ(EraseChip().outcome, Outcome::kDone);
  EXPECT_EQ(chip().Flash()[0x100], 0xFF);
  const LockBootBlockResult lock = LockBootBlock();
  EXPECT_EQ(lock.outcome, Outcome::kDone);
  EXPECT_TRUE(lock.locked);
  EXPECT_TRUE(chip().BootLocked());
}

TEST_F(ChipCommandsTest, RefusalsComeBackWithTheChipsStatus) {
  chip().ForceStatus(kCmdEraseChip, 0x04);
  ChipCommandResult erase = EraseChip();
  EXPECT_EQ(erase.outcome, Outcome::kChipError);
  EXPECT_EQ(erase.status, 0x04);
  EXPECT_FALSE(erase.Ok());

  // The boot block's state not reported: its status, and no state.
  chip().ForceStatus(kCmdReadInfo, 0x06);
  const LockBootBlockResult lock = LockBootBlock();
  EXPECT_EQ(lock.outcome, Outcome::kChipError);
  EXPECT_EQ(lock.status, 0x06);
  EXPECT_FALSE(lock.stateRead);
  EXPECT_EQ(lock.detail, "the chip did not report the boot block's state (error code 6)");
}

TEST_F(ChipCommandsTest, LockIsDoneOnlyWhenTheChipTookItAndTheBlockReadsBackLocked) {
  // A refused lock is a failure even where the block reads back as locked
  // (one verdict for both front ends); the state read back is still told.
  // In this order: the block is unlocked at first and locked by the second.
  const struct {
    const char* name;
    int lockStatus;  // forced on the lock command, or -1
    Outcome outcome;
    bool locked;
    const char* detail;
  } cases[] = {
      {"refused, reads unlocked", 0x03, Outcome::kChipError, false,
       "the chip answered with error code 3; the boot block reads back as not locked"},
      {"taken", -1, Outcome::kDone, true, "the boot block reads back as locked"},
      {"refused, reads locked", 0x03, Outcome::kChipError, true,
       "the chip answered with error code 3; the boot block reads back as locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lockStatus >= 0) chip().ForceStatus(kCmdLockBootBlock, static_cast<uint8_t>(c.lockStatus));
    const LockBootBlockResult lock = LockBootBlock();
    EXPECT_EQ(lock.outcome, c.outcome);
    EXPECT_TRUE(lock.stateRead);
    EXPECT_EQ(lock.locked, c.locked);
    EXPECT_EQ(lock.detail, c.detail);
  }
}

TEST_F(ChipCommandsTest, BusThatFailsIsABusErrorWhateverTheChipAnswered) {
  const struct {
    const char* name;
    std::function<ChipCommandResult()> run;
  } cases[] = {
      {"restart", [] { return RestartDevice(); }},
      {"erase", [] { return EraseChip(); }},
      {"lock", [] { return ChipCommandResult(LockBootBlock()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip().ClearFaults();
    chip().InjectNaks(kRegisterAttempts);  // the command's first register write is lost
    const ChipCommandResult result = c.run();
    EXPECT_EQ(result.outcome, Outcome::kBusError);
    EXPECT_EQ(result.busError.rfind("I2C bus error: register write E0 = ", 0), 0u) << result.busError;
  }
  EXPECT_EQ(chip().Restarts(), 0u);
  EXPECT_FALSE(chip().BootLocked());
}

// A chip that does not finish within the completion wait, or a clock held
// low once the chip is identified: the command is a bus error, never done.
TEST_F(ChipCommandsTest, ChipThatDoesNotFinishOrAClockHeldLowIsABusError) {
  chip().SetHang(sim::Hang::kNotTaken);
  ChipCommandResult restart = RestartDevice();
  EXPECT_EQ(restart.outcome, Outcome::kBusError);
  EXPECT_EQ(restart.busError, "I2C bus error: the chip did not finish command 0C within 60 s: it did not take it");
  chip().SetHang(sim::Hang::kNone);

  testing::FakeLinkUi ui;  // answers No
  ChipId = 0x660301;
  chip().SetSclStuck(true);
  const ChipCommandResult erase = EraseChip();
  EXPECT_EQ(erase.outcome, Outcome::kBusError);
  EXPECT_NE(erase.busError.find("the clock line SCL stays low, the bus is given up"), std::string::npos)
      << erase.busError;
  const EnterIapResult enter = EnterIap(Config());
  EXPECT_EQ(enter.outcome, EnterIapResult::Outcome::kBusError);
  EXPECT_EQ(enter.busError,
            "I2C bus error: waiting for the chip to finish the command: the clock line SCL stays low, the bus is "
            "given up");
  EXPECT_EQ(ui.shown.size(), 1u);
}

class EnterIapTest : public ChipCommandsTest {
 protected:
  static sim::Config WithoutIap(uint32_t resetMicros) {
    sim::Config config;
    config.iap = false;
    config.resetMicros = resetMicros;
    return config;
  }
  explicit EnterIapTest(uint32_t resetMicros = 2'000'000) : ChipCommandsTest(WithoutIap(resetMicros)) {
    IapAnswer = 0;
  }
};

TEST_F(EnterIapTest, ResetChipComesUpInItsFirmwareAndTheDeviceIsSetUp) {
  int asked = 0;
  const EnterIapResult result = EnterIap(Config(), [&] { return ++asked < 0; });
  ASSERT_EQ(result.outcome, EnterIapResult::Outcome::kReady);
  EXPECT_EQ(result.setup.outcome, DeviceSetup::Outcome::kReady);
  EXPECT_EQ(result.setup.device->name, "SIM");
  EXPECT_TRUE(chip().IapRunning());
  EXPECT_EQ(chip().Resets(), 1u);
  EXPECT_GT(asked, 1000);  // about once a (simulated) millisecond for two seconds
}

class EnterIapNeverResetTest : public EnterIapTest {
 protected:
  EnterIapNeverResetTest() : EnterIapTest(0xFFFFFFFF) {}
};

TEST_F(EnterIapNeverResetTest, GivingUpOrRunningOutOfTimeEndsTheWaitAndNothingFollows) {
  int asked = 0;
  EnterIapResult result = EnterIap(Config(), [&] { return ++asked == 20; });
  EXPECT_EQ(result.outcome, EnterIapResult::Outcome::kGaveUp);
  EXPECT_EQ(asked, 20);
  const uint64_t now = chip().NowMicros();
  EXPECT_LT(now, 100'000u);  // about 20 ms into the wait

  // Each phase bounded: a chip that never answers ends the wait at its limit.
  result = EnterIap(Config(), {}, 1000);
  EXPECT_EQ(result.outcome, EnterIapResult::Outcome::kNoAnswer);
  EXPECT_GE(chip().NowMicros() - now, 1'000'000u);
  EXPECT_LT(chip().NowMicros() - now, 1'100'000u);
  EXPECT_FALSE(chip().IapRunning());
  EXPECT_EQ(IapAnswer, 0);
}

}  // namespace
}  // namespace morvane
