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
  if (bus.Failed()) {
    result.outcome = ChipCommandResult::Outcome::kBusError;
    result.busError = bus.Text();
  } else if (status != 0) {
    result.outcome = ChipCommandResult::Outcome::kChipError;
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
  std::this_thread::sleep_for(kLockSettle);
  uint16_t state = 0;
  const uint8_t status = IapReadInfo(kInfoBootState, state);
  LockBootBlockResult result = Judge<LockBootBlockResult>(bus, status);
  result.lockStatus = lockStatus;
  result.locked = result.Ok() && (state & 0x01);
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
      busFailed();
      return result;
  }
  std::this_thread::sleep_for(kIapSettle);
  ApplyRegisterTable(ChipInitTable, 0x00);
  ApplyRegisterPairs(ChipInitPairs);
  if (busFailed()) return result;
  const uint8_t answer = IapQuery();
  if (busFailed()) return result;
  if (answer != kIapRunning) {
    result.outcome = EnterIapResult::Outcome::kNotStarted;
    return result;
  }
  result.setup = SetupDevice(configFile);
  if (busFailed()) return result;
  result.outcome = EnterIapResult::Outcome::kReady;
  return result;
}

}  // namespace morvane
