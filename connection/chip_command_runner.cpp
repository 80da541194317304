/*
 * Runs one short chip command at a time on a background thread and reports it through one observer
 * call. Start records the command, raises running_ and spawns a thread; that thread runs Run,
 * lowers running_ and then calls OnCommandResult. Cancel only raises cancel_, which Enter IAP
 * polls through its give-up callback. Join, shared by Start, Wait and the destructor, waits for
 * the previous thread under threadMutex_. The free functions turn a command or an outcome into the
 * texts the front ends show.
 */
#include "connection/chip_command_runner.h"

#include <exception>

namespace morvane {

const char* CommandName(ChipCommand command) {
  switch (command) {
    case ChipCommand::kRestart: return "Restart Device";
    case ChipCommand::kErase: return "Erase Chip";
    case ChipCommand::kLockBootBlock: return "Lock Boot Block";
    case ChipCommand::kEnterIap: return "Enter IAP";
  }
  return "";
}

const char* BusyText(ChipCommand command) {
  switch (command) {
    case ChipCommand::kRestart: return "Restarting the chip...";
    case ChipCommand::kErase: return "Erasing the whole flash...";
    case ChipCommand::kLockBootBlock: return "Locking the boot block...";
    case ChipCommand::kEnterIap: return "Waiting for the chip to start its IAP firmware...";
  }
  return "";
}

bool Cancellable(ChipCommand command) { return command == ChipCommand::kEnterIap; }

// An error string overrides everything. For Enter IAP, both the firmware wait and the device
// set-up must have reached kReady. Every other command is judged by result alone.
bool ChipCommandOutcome::Ok() const {
  if (!error.empty()) return false;
  if (command == ChipCommand::kEnterIap)
    return enterIap.outcome == EnterIapResult::Outcome::kReady &&
           enterIap.setup.outcome == DeviceSetup::Outcome::kReady;
  return result.Ok();
}

bool ChipCommandOutcome::Canceled() const {
  // Only an Enter IAP that gave up without an error counts as canceled; a failure from any other
  // command is never reported as a cancel.
  return command == ChipCommand::kEnterIap && error.empty() && enterIap.outcome == EnterIapResult::Outcome::kGaveUp;
}

std::string OutcomeText(const ChipCommandOutcome& outcome) {
  const std::string name = CommandName(outcome.command);
  if (!outcome.error.empty()) return name + " failed: " + outcome.error;
  // Lock Boot Block is read through result too, which Run fills with its common part.
  if (outcome.command != ChipCommand::kEnterIap) {
    switch (outcome.result.outcome) {
      case ChipCommandResult::Outcome::kDone: return "";
      case ChipCommandResult::Outcome::kChipError: return name + " failed: " + outcome.result.detail;
      case ChipCommandResult::Outcome::kBusError: return name + " failed: " + outcome.result.busError;
    }
    return "";
  }
  const EnterIapResult& result = outcome.enterIap;
  switch (result.outcome) {
    case EnterIapResult::Outcome::kReady:
      // Device set-up's own failure is the front end's to show (the program
      // ends then); a device to work with needs no words.
      return result.setup.outcome == DeviceSetup::Outcome::kReady ? "" : name + " failed: " + result.setup.message;
    // The firmware did not start, and the shared text is returned as it stands, without the
    // command name.
    case EnterIapResult::Outcome::kNotStarted: return kIapEnteredText;
    case EnterIapResult::Outcome::kNoAnswer: return name + ": the chip did not answer";
    case EnterIapResult::Outcome::kGaveUp: return name + " given up";
    case EnterIapResult::Outcome::kBusError: return name + " failed: " + result.busError;
  }
  return "";
}

ChipCommandRunner::ChipCommandRunner(Connection& connection, ChipCommandObserver& observer)
    : connection_(connection), observer_(observer) {}

ChipCommandRunner::~ChipCommandRunner() {
  Cancel();
  Join();
}

bool ChipCommandRunner::Start(ChipCommand command) {
  if (running_.load()) return false;
  // Waits out a thread that has lowered running_ but may still be inside the observer call.
  // std::thread must not be joinable when it is assigned below.
  Join();  // a command that has sent its result may still be leaving its thread
  cancel_ = false;
  current_ = command;
  running_ = true;
  std::lock_guard lock(threadMutex_);
  thread_ = std::thread([this, command] {
    ChipCommandOutcome outcome = Run(command);
    // Lowered before the observer hears, so Running() is already false inside OnCommandResult
    // while the thread itself still needs a Join.
    running_ = false;
    observer_.OnCommandResult(outcome);
  });
  return true;
}

ChipCommandOutcome ChipCommandRunner::Run(ChipCommand command) {
  ChipCommandOutcome outcome;
  outcome.command = command;
  try {
    switch (command) {
      case ChipCommand::kRestart:
        outcome.result = RestartDevice();
        break;
      case ChipCommand::kErase:
        outcome.result = EraseChip();
        break;
      case ChipCommand::kLockBootBlock:
        outcome.lock = LockBootBlock();
        // Copies the common part into result, so Ok and OutcomeText treat Lock Boot Block like
        // Restart and Erase.
        outcome.result = outcome.lock;
        // Only a state the chip reported changes what the jobs are told.
        connection_.NoteBootState(outcome.lock);
        break;
      case ChipCommand::kEnterIap:
        // The give-up callback is polled by the connection's Enter IAP, so Cancel takes effect
        // only at the points where that code asks.
        outcome.enterIap = connection_.EnterIap([this] { return cancel_.load(); }, enterIapLimitMs_);
        break;
    }
  } catch (const std::exception& error) {
    outcome.error = error.what();
  } catch (...) {
    outcome.error = "an unknown error";
  }
  return outcome;
}

bool ChipCommandRunner::Cancel() {
  // Reads current_ as well as running_, so a request for Restart, Erase or Lock Boot Block is
  // refused and cancel_ stays unset.
  if (!running_.load() || !Cancellable(current_.load())) return false;
  cancel_ = true;
  return true;
}

void ChipCommandRunner::Wait() { Join(); }

void ChipCommandRunner::Join() {
  std::lock_guard lock(threadMutex_);
  // Skips the join when called on the runner's own thread, where joining itself would throw.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace morvane
