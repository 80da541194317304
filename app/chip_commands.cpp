#include "app/chip_commands.h"

#include <chrono>
#include <optional>
#include <thread>

#include "chiplink/discovery.h"
#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "chiplink/lines.h"
#include "chiplink/registers.h"
#include "flash/iap.h"
#include "platform/clock.h"

namespace morvane::app {

void RestartDevice() { IapRestart(); }

uint8_t EraseChip() { return IapEraseChip(); }

BootBlockState LockBootBlock() {
  BootBlockState state;
  state.lockStatus = IapLockBootBlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint16_t word = 0;
  state.readStatus = IapReadInfo(kInfoBootState, word);
  state.locked = state.readStatus == 0 && (word & 0x01);
  return state;
}

IapEntry EnterIap(const std::function<bool()>& giveUp) {
  // Waits while the line reads `level`; ends the entry when the chip takes
  // too long or the user gives up.
  auto wait = [&](bool (*line)(), bool level) -> std::optional<IapEntry> {
    const uint32_t start = TickCount();
    while (line() == level) {
      if (giveUp && giveUp()) return IapEntry::kGaveUp;
      if (TickCount() - start > kIapEntryLimitMs) {
        IapAnswer = 0;
        return IapEntry::kTimedOut;
      }
    }
    return std::nullopt;
  };
  SetScl(false);
  SetSda(false);
  SetScl(true);
  // The chip pulls SCL low once it has taken the entry, then holds SDA low
  // until it runs its IAP firmware.
  auto ended = wait(&GetScl, true);
  if (!ended) {
    SetScl(false);
    SetSda(true);
    ended = wait(&GetSda, false);
  }
  I2cStop();
  if (ended) return *ended;

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ApplyRegisterTable(ChipInitTable, 0x00);
  ApplyRegisterPairs(ChipInitPairs);
  return IapQuery() == kIapRunning ? IapEntry::kRunning : IapEntry::kNoAnswer;
}

}  // namespace morvane::app
