#pragma once
// The short chip commands in the background, for the windowed front ends:
// Restart Device, Erase Chip, Lock Boot Block and Enter IAP each run on a
// thread of their own and end with one result event, so that a window keeps
// answering while the chip works (a completion wait may take up to 60 s on
// real hardware, Enter IAP up to 60 s in each of its two steps).
//
// Rules for callers:
// - Start a command only while no chain of jobs runs, and start no chain
//   while a command runs: both use the bus. One command at a time.
// - While a command runs, read nothing of the connection: the command may
//   change it (Lock Boot Block notes the boot block's state it read back,
//   Enter IAP the device it set up). Once the result has arrived, call
//   Wait(); after it everything of the connection is the caller's again.
// - The result comes from the runner's thread; each front end carries it to
//   where it shows it. It is the last call a command makes to its observer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "flash/chip_commands.h"

namespace morvane {

enum class ChipCommand { kRestart, kErase, kLockBootBlock, kEnterIap };

// The command's name as the front ends show it: "Restart Device", "Erase
// Chip", "Lock Boot Block", "Enter IAP".
const char* CommandName(ChipCommand command);

// The busy status while the command runs.
const char* BusyText(ChipCommand command);

// Whether a running command can be stopped. Only Enter IAP can: it waits
// for the chip before it asks anything of it, and giving up leaves the chip
// as it was. The others have handed the chip its command by the time they
// wait, and the chip finishes it whatever the program does; a wait cut
// short would leave the chip busy under the next command.
bool Cancellable(ChipCommand command);

struct ChipCommandOutcome {
  ChipCommand command = ChipCommand::kRestart;
  // Restart Device, Erase Chip, and for Lock Boot Block its common part.
  ChipCommandResult result;
  LockBootBlockResult lock;  // Lock Boot Block
  EnterIapResult enterIap;   // Enter IAP
  // The command ended by an error before it had a result (a device entry
  // that does not read, met by Enter IAP's device set-up): what it said.
  std::string error;
  // Enter IAP: the firmware runs and device set-up found a device to work with.
  bool Ok() const;
  // Enter IAP was given up on request.
  bool Canceled() const;
};

// What the command's outcome puts in a status line: "" when the chip did it,
// else what failed and why ("Erase Chip failed: the chip answered with error
// code 4", "Enter IAP given up", ...).
std::string OutcomeText(const ChipCommandOutcome& outcome);

class ChipCommandObserver {
 public:
  virtual ~ChipCommandObserver() = default;
  // The command has ended. Called from the runner's thread.
  virtual void OnCommandResult(const ChipCommandOutcome& outcome) = 0;
};

class ChipCommandRunner {
 public:
  ChipCommandRunner(Connection& connection, ChipCommandObserver& observer);
  // Gives up a running Enter IAP and waits for any running command.
  ~ChipCommandRunner();
  ChipCommandRunner(const ChipCommandRunner&) = delete;
  ChipCommandRunner& operator=(const ChipCommandRunner&) = delete;

  // Starts the command on a thread of its own. False, and nothing starts,
  // while a command runs. Never call it from inside the observer's call.
  bool Start(ChipCommand command);
  // Asks the running command to stop, where it allows that (Cancellable).
  // True when the request was taken; false while nothing runs or the
  // running command cannot be stopped. Safe from any thread.
  bool Cancel();
  // Waits until the running command (if any) has sent its result.
  void Wait();
  // True from Start until just before the result is sent.
  bool Running() const { return running_.load(); }
  // The command started last (meaningful while Running()).
  ChipCommand Current() const { return current_.load(); }

  // How long Enter IAP waits in each of its steps (tests shorten it).
  void SetEnterIapLimit(uint32_t limitMs) { enterIapLimitMs_ = limitMs; }

 private:
  ChipCommandOutcome Run(ChipCommand command);
  void Join();

  Connection& connection_;
  ChipCommandObserver& observer_;
  uint32_t enterIapLimitMs_ = kIapWaitLimitMs;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<ChipCommand> current_{ChipCommand::kRestart};
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace morvane
