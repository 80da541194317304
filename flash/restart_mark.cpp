#include "flash/restart_mark.h"

#include <atomic>

#include "chiplink/i2c.h"
#include "chiplink/registers.h"

namespace morvane {
namespace {

// Set before a streamed read out of chip memory, as the read jobs do.
constexpr uint8_t kMemReadBit = 0x10;

// Every mark differs from the one before, so that a mark left by an earlier
// job never passes for this one's. The first two bytes are never 00 or FF:
// neither power-on memory nor an idle bus reads as a mark.
std::atomic<uint16_t> g_serial{0};

}  // namespace

bool RestartMark::Leave() {
  const uint16_t serial = ++g_serial;
  value_ = {0x4D, 0x76, static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)};
  left_ = WriteChipMemory(kRestartMarkAddress, kRestartMarkSize, value_.data());
  return left_;
}

RestartMark::State RestartMark::Check() const {
  const BusWatch watch;
  SetMemPointer(kReadChannel, kRestartMarkAddress);
  RegUpdateBits(kMemControl, kMemReadBit, true);
  std::array<uint8_t, kRestartMarkSize> read{};
  BurstBegin(kMemData);
  for (uint8_t& byte : read) byte = I2cReadNext();
  BurstEnd();
  if (watch.Failed()) return State::kUnread;
  return left_ && read == value_ ? State::kKept : State::kGone;
}

}  // namespace morvane
