#pragma once
// The short chip commands of the main window: Restart Device, Erase Chip,
// Lock Boot Block and Enter IAP. Each runs on the thread that calls it and
// returns what the chip answered; the window decides what to show.
//
// To be switched to the shared sequences of flash/ once they are there; the
// window's handlers call only these functions.
#include <cstdint>
#include <functional>

namespace morvane::app {

// The chip restarts its firmware; it leaves no status to read.
void RestartDevice();

// The chip erases its whole flash; its status byte (0 = success).
uint8_t EraseChip();

struct BootBlockState {
  uint8_t lockStatus = 0;  // the lock command's status byte
  uint8_t readStatus = 0;  // the status of the read-back of the state
  bool locked = false;     // its bit 0, when readStatus is 0
};
// Locks the boot block, waits 200 ms and reads its state back.
BootBlockState LockBootBlock();

enum class IapEntry {
  kRunning,   // the IAP firmware answers now
  kNoAnswer,  // the chip went through the entry, yet its IAP firmware does not answer
  kTimedOut,  // the chip did not answer within the limit of a phase
  kGaveUp,    // the user gave up while it waited
};
// The limit of each of the two waits for the chip.
inline constexpr uint32_t kIapEntryLimitMs = 60000;
// Brings a chip whose IAP firmware is not running into it: the entry
// pattern on the bus lines, waiting (each phase at most kIapEntryLimitMs)
// for the chip to take it and then to let SDA rise, 300 ms, the chip's
// programming-state registers, and the presence query. giveUp is asked
// again and again while it waits; true ends the wait at once.
IapEntry EnterIap(const std::function<bool()>& giveUp);

}  // namespace morvane::app
