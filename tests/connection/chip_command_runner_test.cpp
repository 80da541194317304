// The short chip commands in the background: each runs on a thread of its
// own and ends with one result, the caller stays free while the chip works,
// only Enter IAP can be given up, and the outcome is worded the same for
// every front end.
#include "connection/chip_command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/connection/sim_connection.h"

namespace morvane {
namespace {

using testing::SimConnection;

// Records the results and the thread each came from.
class Results final : public ChipCommandObserver {
 public:
  void OnCommandResult(const ChipCommandOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes.push_back(outcome);
    threads.push_back(std::this_thread::get_id());
    arrived_.notify_all();
  }
  // Waits for the next result (at most a minute of real time).
  ChipCommandOutcome Next() {
    std::unique_lock lock(mutex_);
    const bool came = arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return outcomes.size() > taken_; });
    if (!came) ADD_FAILURE() << "no result";
    return came ? outcomes[taken_++] : ChipCommandOutcome{};
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return outcomes.size();
  }

  std::vector<ChipCommandOutcome> outcomes;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t taken_ = 0;
};

std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(ChipCommandRunner, EachCommandDoesItsWorkOnAThreadOfItsOwn) {
  const struct {
    ChipCommand command;
    bool erased, restarted, locked;
  } cases[] = {
      {ChipCommand::kRestart, false, true, false},
      {ChipCommand::kErase, true, false, false},
      {ChipCommand::kLockBootBlock, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CommandName(c.command));
    SimConnection sim;
    const std::vector<uint8_t> content = Pattern(0x1000);
    sim.machine().SetFlash(0, content);
    Results results;
    ChipCommandRunner runner(sim.connection(), results);
    ASSERT_TRUE(runner.Start(c.command));
    const ChipCommandOutcome outcome = results.Next();
    runner.Wait();

    EXPECT_EQ(outcome.command, c.command);
    EXPECT_TRUE(outcome.Ok()) << OutcomeText(outcome);
    EXPECT_EQ(OutcomeText(outcome), "");
    EXPECT_NE(results.threads.at(0), std::this_thread::get_id());
    EXPECT_FALSE(runner.Running());
    const auto flash = sim.machine().Flash();
    EXPECT_EQ(flash[0] == 0xFF && flash[0xFFF] == 0xFF, c.erased);
    EXPECT_EQ(sim.machine().Restarts() == 1, c.restarted);
    EXPECT_EQ(sim.machine().BootLocked(), c.locked);
    // What the lock read back is what the jobs are told from now on.
    EXPECT_EQ(sim.connection().BootLocked(), c.locked);
    if (c.command == ChipCommand::kLockBootBlock) {
      EXPECT_EQ(outcome.lock.detail, "the boot block reads back as locked");
    }
  }
}

TEST(ChipCommandRunner, FailuresSayWhy) {
  const struct {
    const char* name;
    ChipCommand command;
    uint8_t forced = 0, status = 0;  // a command the chip refuses with status
    bool noise = false;              // every data byte refused on the bus
    const char* says;                // the start of OutcomeText
    bool bootLocked = false;         // what the connection is told afterwards
  } cases[] = {
      {"erase refused", ChipCommand::kErase, 0x10, 4, false, "Erase Chip failed: the chip answered with error code 4"},
      {"lock refused", ChipCommand::kLockBootBlock, 0x11, 7, false,
       "Lock Boot Block failed: the chip answered with error code 7; the boot block reads back as not locked"},
      {"lock state unread", ChipCommand::kLockBootBlock, 0x09, 6, false,
       "Lock Boot Block failed: the chip did not report the boot block's state (error code 6)"},
      {"restart on a noisy bus", ChipCommand::kRestart, 0, 0, true, "Restart Device failed: I2C bus error: "},
      {"erase on a noisy bus", ChipCommand::kErase, 0, 0, true, "Erase Chip failed: I2C bus error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConnection sim;
    if (c.forced) sim.machine().ForceStatus(c.forced, c.status);
    if (c.noise) sim.machine().SetDataNakRate(1);
    Results results;
    ChipCommandRunner runner(sim.connection(), results);
    ASSERT_TRUE(runner.Start(c.command));
    const ChipCommandOutcome outcome = results.Next();
    runner.Wait();
    EXPECT_FALSE(outcome.Ok());
    EXPECT_FALSE(outcome.Canceled());
    const std::string text = OutcomeText(outcome);
    EXPECT_EQ(text.substr(0, std::string(c.says).size()), c.says) << text;
    EXPECT_EQ(sim.connection().BootLocked(), c.bootLocked);
  }
}

// An erase the chip takes most of the 60 s wait over (in the chip's time,
// which the simulator runs fast): the caller is free all along, a second
// command is refused, and the erase cannot be stopped.
TEST(ChipCommandRunner, ALongEraseLeavesTheCallerFree) {
  SimConnection sim(SimConnection::Settings{{"EraseMicros", "55000000"}});
  Results results;
  ChipCommandRunner runner(sim.connection(), results);
  ASSERT_TRUE(runner.Start(ChipCommand::kErase));
  EXPECT_TRUE(runner.Running());
  EXPECT_EQ(runner.Current(), ChipCommand::kErase);
  EXPECT_FALSE(runner.Start(ChipCommand::kRestart));
  EXPECT_FALSE(runner.Cancel());
  int turns = 0;  // the caller's own work while the chip erases
  while (results.Count() == 0) {
    ++turns;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  runner.Wait();
  EXPECT_GT(turns, 10);
  const ChipCommandOutcome outcome = results.Next();
  EXPECT_TRUE(outcome.Ok()) << OutcomeText(outcome);
  EXPECT_GE(sim.machine().NowMicros(), 55'000'000u);
  EXPECT_EQ(sim.machine().Flash()[0x12345], 0xFF);
  // Cancel after the end does nothing either.
  EXPECT_FALSE(runner.Cancel());
  EXPECT_EQ(sim.machine().Restarts(), 0u);
}

TEST(ChipCommandRunner, EnterIapOutcomes) {
  const struct {
    const char* name;
    SimConnection::Settings sim;
    bool cancel;
    uint32_t limitMs;
    const char* says;
    bool ok, canceled;
  } cases[] = {
      // The chip resets into its firmware while the command waits.
      {"the firmware starts", {{"Iap", "0"}}, false, kIapWaitLimitMs, "", true, false},
      // A board nobody resets.
      {"given up", {{"Iap", "0"}, {"ResetMicros", "1000000000"}}, true, kIapWaitLimitMs, "Enter IAP given up", false,
       true},
      {"no answer within the limit", {{"Iap", "0"}, {"ResetMicros", "1000000000"}}, false, 50,
       "Enter IAP: the chip did not answer", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConnection sim(c.sim);
    ASSERT_FALSE(sim.connection().Ready());
    Results results;
    ChipCommandRunner runner(sim.connection(), results);
    runner.SetEnterIapLimit(c.limitMs);
    ASSERT_TRUE(runner.Start(ChipCommand::kEnterIap));
    if (c.cancel) {
      EXPECT_TRUE(runner.Cancel());
    }
    const ChipCommandOutcome outcome = results.Next();
    runner.Wait();
    EXPECT_EQ(OutcomeText(outcome), c.says);
    EXPECT_EQ(outcome.Ok(), c.ok);
    EXPECT_EQ(outcome.Canceled(), c.canceled);
    // The device set up on the way is the connection's.
    EXPECT_EQ(sim.connection().Ready(), c.ok);
    if (c.cancel) {
      EXPECT_LT(sim.machine().NowMicros(), 60'000'000u);
    }
  }
}

TEST(ChipCommandRunner, EnterIapThatMeetsABrokenEntrySaysSo) {
  SimConnection sim(SimConnection::Settings{{"Iap", "0"}}, "BROKEN=\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n");
  Results results;
  ChipCommandRunner runner(sim.connection(), results);
  ASSERT_TRUE(runner.Start(ChipCommand::kEnterIap));
  const ChipCommandOutcome outcome = results.Next();
  runner.Wait();
  EXPECT_FALSE(outcome.Ok());
  EXPECT_NE(outcome.error.find("BROKEN"), std::string::npos) << outcome.error;
  EXPECT_EQ(OutcomeText(outcome), "Enter IAP failed: " + outcome.error);
}

TEST(ChipCommandRunner, GoingAwayGivesUpAWaitingEnterIap) {
  SimConnection sim(SimConnection::Settings{{"Iap", "0"}, {"ResetMicros", "1000000000"}});
  Results results;
  {
    ChipCommandRunner runner(sim.connection(), results);
    ASSERT_TRUE(runner.Start(ChipCommand::kEnterIap));
  }
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_TRUE(results.outcomes[0].Canceled());
  EXPECT_LT(sim.machine().NowMicros(), 60'000'000u);
}

TEST(ChipCommandRunner, NamesAndBusyTexts) {
  for (ChipCommand command :
       {ChipCommand::kRestart, ChipCommand::kErase, ChipCommand::kLockBootBlock, ChipCommand::kEnterIap}) {
    EXPECT_STRNE(CommandName(command), "");
    EXPECT_STRNE(BusyText(command), "");
    EXPECT_EQ(Cancellable(command), command == ChipCommand::kEnterIap);
  }
  EXPECT_STREQ(CommandName(ChipCommand::kLockBootBlock), "Lock Boot Block");
}

}  // namespace
}  // namespace morvane
