#pragma once
// The questions a front end asks before something that cannot be taken
// back: Erase Chip, Lock Boot Block, and closing the program while a chain
// of jobs runs. Each says what will happen to this chip's flash in the
// words a technician needs to decide, and ends with the question; the front
// end shows it with Yes and No, No the default, and goes on only on Yes.
#include <cstdint>
#include <optional>
#include <string>

#include "flash/jobs.h"

namespace morvane {

class Connection;

struct Question {
  std::string caption;  // the box's title
  std::string text;     // what will happen, then the question
};

// What the questions say about the flash.
struct FlashFacts {
  std::string deviceName;  // the device entry's name; "" when none was found
  uint32_t deviceEnd = kLastFlashAddress;
  uint16_t bootSize = 0x4000;         // the boot block: flash 0 .. bootSize - 1
  std::optional<bool> bootLocked;     // nothing when the chip has not reported it
  bool wholeChip = false;             // the device is erased and written as a whole
};

// The facts of the connection's device and boot block as last reported.
FlashFacts FlashFactsOf(const Connection& connection);

// Erase Chip: the whole flash, and whether the boot block survives.
Question EraseQuestion(const FlashFacts& flash);
// Lock Boot Block: which block, and that it is for good.
Question LockQuestion(const FlashFacts& flash);

// Where a running chain is, for the question before a close stops it.
enum class ChainStage {
  kWrite,             // a write (the first job of its chain or a rewrite)
  kVerifyAfterWrite,  // the verify that follows a write
  kRead,
  kVerify,            // a verify of its own
};
// Closing while a chain runs: what a stop now leaves.
Question CloseQuestion(ChainStage stage, const FlashFacts& flash);

// The status while the window waits for a chain or a command to end before
// it closes.
std::string ClosingText(const std::string& running);

}  // namespace morvane
