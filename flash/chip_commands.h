#pragma once
// The short chip commands of both front ends: Restart Device, Erase Chip,
// Lock Boot Block and Enter IAP. Each runs its whole chip sequence on the
// calling thread and returns what happened, with its verdict, for the front
// end to put into its own words; nothing here shows or prints anything.
//
// Rules for callers:
// - Run a command only while no chain of jobs runs: it uses the bus without
//   the jobs' knowledge.
// - The commands block until the chip has answered: Restart, Erase and Lock
//   up to the 60 s limits of each completion wait, Enter IAP up to 60 s in
//   each phase of its wait, or until its give-up callable answers true.
// - Every command watches the bus: when the link gave up on a register
//   transaction or a burst on the way, the outcome is a bus error, with the
//   link's description ("I2C bus error: register write E0 = 10 (page 04) was
//   not acknowledged in 5 attempts") in busError, whatever the chip answered.
//   A bus error never counts as success.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "flash/device.h"
#include "flash/iap.h"

namespace morvane {

// The texts of the Enter IAP sequence: shown before it (the user then resets
// the board and confirms), and when the chip answered but its IAP firmware
// did not come up (the program then ends).
inline constexpr char kResetText[] = "Please reset system to start IAP";
inline constexpr char kIapEnteredText[] = "Firmware has enterd into IAP, Morvane will be closed";

struct ChipCommandResult {
  enum class Outcome {
    kDone,       // the chip carried the command out
    kChipError,  // the chip answered with a nonzero status (in status)
    kBusError,   // the bus failed on the way (busError says how)
  };
  Outcome outcome = Outcome::kDone;
  uint8_t status = 0;    // the chip's status byte (0 for kDone)
  std::string busError;  // with kBusError: "I2C bus error: ..."
  // Why it failed, or (Lock Boot Block) what the boot block reads back as;
  // for the front end to show after the command's name.
  std::string detail;
  bool Ok() const { return outcome == Outcome::kDone; }
};

// Restart Device: the chip's restart command. The restarted firmware leaves
// no status to read, so the outcome is kDone unless the bus failed.
ChipCommandResult RestartDevice();

// Erase Chip: the chip erases its whole flash (a locked boot block stays).
// kChipError with the chip's status when it refused.
ChipCommandResult EraseChip();

struct LockBootBlockResult : ChipCommandResult {
  uint8_t lockStatus = 0;  // the lock command's own status
  bool stateRead = false;  // the boot block's state was read back: `locked` holds it
  bool locked = false;     // the boot block reports itself locked
};
// Lock Boot Block: the lock command, a 200 ms wait, then the boot block's
// state read back (information item 2). kDone only when the lock command
// succeeded and the block reads back as locked. kChipError when the lock
// command answered a nonzero status (status holds it), when the block still
// reads back as not locked, or when the chip did not report the state
// (status holds the information item's status, stateRead is false). With
// stateRead, a front end takes `locked` as the boot block's state whatever
// the outcome; detail says what it reads back as.
LockBootBlockResult LockBootBlock();

struct EnterIapResult {
  enum class Outcome {
    kReady,       // the firmware runs and device set-up ran: `setup` holds its outcome
    kNotStarted,  // the chip answered, but its IAP firmware does not answer the presence query
    kNoAnswer,    // the chip did not answer the wait on the bus lines within a phase's limit
    kGaveUp,      // giveUp answered true while the command waited
    kBusError,    // the bus failed on the way (busError says how)
  };
  Outcome outcome = Outcome::kNoAnswer;
  DeviceSetup setup;  // with kReady: device set-up's result (its own outcome may be a failure)
  std::string busError;
};

// Enter IAP, for a chip whose IAP firmware does not run. The front end first
// tells the user to reset the board (kResetText) and goes on once the user
// has confirmed; then this runs: the chip handshake on the bare bus lines
// (each of its two phases bounded by phaseLimitMs; giveUp, when given, is
// asked about once a millisecond while it waits and ends the wait when it
// answers true), a 300 ms pause, the chip's register table and register
// pairs, the IAP presence query and, when the firmware answers, device
// set-up against configFile (which sets BootSize). Nothing after the wait
// runs when the wait ended without an answer. Throws DeviceEntryError as
// SetupDevice does.
EnterIapResult EnterIap(const std::filesystem::path& configFile, const std::function<bool()>& giveUp = {},
                        uint32_t phaseLimitMs = kIapWaitLimitMs);

}  // namespace morvane
