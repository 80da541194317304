/*
 * Wraps the chip's IAP commands into result objects. Each call watches the bus from before its
 * command, and Judge turns a bus failure or a nonzero status into an outcome with detail text.
 * LockBootBlock reads the boot state back after locking. EnterIap takes the chip from the user's
 * reset through the handshake, register set-up, query and device set-up, and stops at the first
 * step that fails.
 */
#include "flash/chip_commands.h"

#include <chrono>
#include <thread>

#include "chiplink/discovery.h"
#include "chiplink/i2c.h"
#include "chiplink/registers.h"

namespace morvane {
namespace {

constexpr auto kLockSettle = std::chrono::milliseconds(200);
constexpr auto kIapSettle = std::chrono::milliseconds(300);

// The outcome of a command from its status, unless the bus failed.
template <typename Result>
Result Judge(const BusWatch& bus, uint8_t status) {
  Result result;
  result.status = status;
  // A bus failure is reported ahead of any status. Status 0 leaves the outcome and the detail at
  // their defaults.
  if (bus.Failed()) {
    result.outcome = ChipCommandResult::Outcome::kBusError;
    result.busError = bus.Text();
    result.detail = result.busError;
  } else if (status != 0) {
    result.outcome = ChipCommandResult::Outcome::kChipError;
    result.detail = "the chip answered with error code " + std::to_string(status);
  }
  return result;
}

}  // namespace

ChipCommandResult RestartDevice() {
  const BusWatch bus;
  return Judge<ChipCommandResult>(bus, IapRestart());
}

ChipCommandResult EraseChip() {
  const BusWatch bus;
  return Judge<ChipCommandResult>(bus, IapEraseChip());
}

LockBootBlockResult LockBootBlock() {
  const BusWatch bus;
  const uint8_t lockStatus = IapLockBootBlock();
  // Waits kLockSettle before the boot state is read back.
  std::this_thread::sleep_for(kLockSettle);
  uint16_t state = 0;
  const uint8_t status = IapReadInfo(kInfoBootState, state);
  LockBootBlockResult result = Judge<LockBootBlockResult>(bus, status);
  result.lockStatus = lockStatus;
  if (!result.Ok()) {
    if (result.outcome == ChipCommandResult::Outcome::kChipError)
      result.detail = "the chip did not report the boot block's state (error code " + std::to_string(status) + ")";
    return result;
  }
  result.stateRead = true;
  // Bit 0 of the boot state is the lock flag.
  result.locked = (state & 0x01) != 0;
  const std::string readBack =
      result.locked ? "the boot block reads back as locked" : "the boot block reads back as not locked";
  // A refused lock and a block that does not read back as locked both end as kChipError. Only lock
  // status 0 with bit 0 set succeeds.
  if (lockStatus != 0) {
    // The chip refused the lock: a failure, whatever the block reads back as.
    result.outcome = ChipCommandResult::Outcome::kChipError;
    result.status = lockStatus;
    result.detail = "the chip answered with error code " + std::to_string(lockStatus) + "; " + readBack;
  } else if (!result.locked) {
    result.outcome = ChipCommandResult::Outcome::kChipError;
    result.detail = readBack;
  } else {
    result.detail = readBack;
  }
  return result;
}

EnterIapResult EnterIap(const std::filesystem::path& configFile, const std::function<bool()>& giveUp,
                        uint32_t phaseLimitMs) {
  EnterIapResult result;
  const BusWatch bus;
  auto busFailed = [&] {
    if (!bus.Failed()) return false;
    result.outcome = EnterIapResult::Outcome::kBusError;
    result.busError = bus.Text();
    return true;
  };

  // The chip, reset by the user, answers the handshake once its IAP
  // firmware runs.
  switch (ChipHandshake(phaseLimitMs, phaseLimitMs, giveUp)) {
    case Handshake::kDone:
      break;
    case Handshake::kTimedOut:
      result.outcome = EnterIapResult::Outcome::kNoAnswer;
      return result;
    case Handshake::kGaveUp:
      result.outcome = EnterIapResult::Outcome::kGaveUp;
      return result;
    case Handshake::kBusFailed:  // counted by the link
      // busFailed records kBusError and the bus text in the result.
      busFailed();
      return result;
  }
  // Lets the IAP firmware settle before the register tables are written.
  std::this_thread::sleep_for(kIapSettle);
  ApplyRegisterTable(ChipInitTable, 0x00);
  ApplyRegisterPairs(ChipInitPairs);
  if (busFailed()) return result;
  const uint8_t answer = IapQuery();
  if (busFailed()) return result;
  // Any answer other than kIapRunning means the firmware did not start.
  if (answer != kIapRunning) {
    result.outcome = EnterIapResult::Outcome::kNotStarted;
    return result;
  }
  // The set-up result is kept even when the bus fails afterwards.
  result.setup = SetupDevice(configFile);
  if (busFailed()) return result;
  result.outcome = EnterIapResult::Outcome::kReady;
  return result;
}

}  // namespace morvane
