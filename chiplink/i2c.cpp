#include "chiplink/i2c.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "chiplink/linkstate.h"
#include "chiplink/lines.h"
#include "platform/clock.h"

namespace morvane {
namespace {

// The failure count, and the latest failures by their number. Failures are
// recorded by the thread that holds BusLock; the count is read anywhere.
std::atomic<uint32_t> g_failureCount{0};
constexpr std::size_t kKeptFailures = 8;
std::array<BusFailure, kKeptFailures> g_failures{};

void CountFailure(BusFailure failure) {
  failure.page = CurrentPage;
  failure.number = g_failureCount.load(std::memory_order_relaxed) + 1;
  g_failures[failure.number % kKeptFailures] = failure;
  g_failureCount.store(failure.number, std::memory_order_release);
}

// The first failure of the open burst, under its BusLock.
BusFailure g_burstFailure;

}  // namespace

namespace detail {

BurstTally g_burstTally;

void BurstByteFailed(BusFailure::Kind kind) {
  if (!g_burstTally.intact) return;
  g_burstTally.intact = false;
  g_burstFailure.kind = kind;
  g_burstFailure.byte = g_burstTally.bytes;
}

}  // namespace detail

void I2cStart() {
  SetScl(false);
  SetSda(true);
  SetScl(true);
  SetSda(false);
  SetScl(false);
}

void I2cStop() {
  SetSda(false);
  SetScl(true);
  SetSda(true);
}

void I2cNack() {
  SetSda(true);
  SetScl(true);
  SetScl(false);
}

bool I2cSendByte(uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    SetSda((value >> bit) & 1);
    SetScl(true);
    SetScl(false);
  }
  // The acknowledge: the slave drives SDA during this clock.
  if (IsVgaPort(BusPort)) SdaReleased = true;
  SetSda(true);
  SetScl(true);
  bool sdaHigh = GetSda();
  SetScl(false);
  return !sdaHigh;
}

uint8_t I2cReceiveByte() {
  uint8_t value = 0;
  SetSda(true);
  const bool vga = IsVgaPort(BusPort);
  for (int bit = 0; bit < 8; ++bit) {
    if (vga) SdaReleased = true;
    SetScl(true);
    value = static_cast<uint8_t>(value << 1);
    if (GetSda()) value |= 1;
    SetScl(false);
  }
  return value;
}

bool I2cTryReadReg(uint8_t slave, uint8_t reg, uint8_t& value) {
  std::lock_guard lock(BusLock);
  for (int attempt = 0; attempt < kRegisterAttempts; ++attempt) {
    I2cStart();
    if (!I2cSendByte(slave & 0xFE) || !I2cSendByte(reg)) {
      I2cStop();
      continue;
    }
    I2cStart();  // repeated start, now for reading
    if (!I2cSendByte(slave | 0x01)) {
      I2cStop();
      continue;
    }
    value = I2cReceiveByte();
    I2cNack();
    I2cStop();
    return true;
  }
  CountFailure({.kind = BusFailure::Kind::kRegisterRead, .slave = slave, .reg = reg});
  return false;
}

uint8_t I2cReadReg(uint8_t slave, uint8_t reg) {
  uint8_t value = kNoAnswer;
  I2cTryReadReg(slave, reg, value);
  return value;
}

void I2cWriteReg(uint8_t slave, uint8_t reg, uint8_t value) {
  std::lock_guard lock(BusLock);
  for (int attempt = 0; attempt < kRegisterAttempts; ++attempt) {
    I2cStart();
    bool acked = I2cSendByte(slave & 0xFE) && I2cSendByte(reg) && I2cSendByte(value);
    I2cStop();
    if (acked) return;
  }
  CountFailure({.kind = BusFailure::Kind::kRegisterWrite, .slave = slave, .reg = reg, .value = value});
}

void I2cBurstOpened(uint8_t reg, bool headerAcknowledged) {
  detail::g_burstTally = detail::BurstTally{};
  g_burstFailure = BusFailure{};
  g_burstFailure.slave = SlaveAddress;
  g_burstFailure.reg = reg;
  if (!headerAcknowledged) {
    detail::g_burstTally.intact = false;
    g_burstFailure.kind = BusFailure::Kind::kBurst;
  }
}

bool I2cBurstIntact() { return detail::g_burstTally.intact; }

bool I2cBurstClosed() {
  if (detail::g_burstTally.intact) return true;
  g_burstFailure.bytes = detail::g_burstTally.bytes;
  CountFailure(g_burstFailure);
  return false;
}

uint8_t I2cReadNext() {
  // The first clock of this start, with SDA high, is the ninth clock of the
  // previous byte: the slave sees a not-acknowledge, then a repeated start.
  bool acked = false;
  for (int attempt = 0; attempt < kRegisterAttempts && !acked; ++attempt) {
    I2cStart();
    acked = I2cSendByte(SlaveAddress | 0x01);
  }
  // The byte is clocked in all the same, but the chip sent nothing: this
  // byte and every later one of the burst are not what chip memory holds.
  if (!acked) detail::BurstByteFailed(BusFailure::Kind::kBurstRead);
  ++detail::g_burstTally.bytes;
  return I2cReceiveByte();
}

uint32_t BusFailureCount() { return g_failureCount.load(std::memory_order_acquire); }

BusFailure BusFailureSince(uint32_t mark) {
  std::lock_guard lock(BusLock);
  const uint32_t count = BusFailureCount();
  if (count == mark) return {};
  const BusFailure& first = g_failures[(mark + 1) % kKeptFailures];
  if (first.number == mark + 1) return first;
  return g_failures[count % kKeptFailures];
}

void BusFailuresMended(uint32_t mark) {
  std::lock_guard lock(BusLock);
  if (BusFailureCount() > mark) g_failureCount.store(mark, std::memory_order_release);
}

std::string DescribeBusFailure(const BusFailure& f) {
  char text[160];
  switch (f.kind) {
    case BusFailure::Kind::kNone:
      return "no failure";
    case BusFailure::Kind::kRegisterRead:
      std::snprintf(text, sizeof text, "register read %02X (page %02X) was not acknowledged in %d attempts", f.reg,
                    f.page, kRegisterAttempts);
      break;
    case BusFailure::Kind::kRegisterWrite:
      std::snprintf(text, sizeof text, "register write %02X = %02X (page %02X) was not acknowledged in %d attempts",
                    f.reg, f.value, f.page, kRegisterAttempts);
      break;
    case BusFailure::Kind::kBurst:
      std::snprintf(text, sizeof text,
                    "burst on register %02X (page %02X): the chip did not acknowledge its address or register", f.reg,
                    f.page);
      break;
    case BusFailure::Kind::kBurstWrite:
      std::snprintf(text, sizeof text, "burst write to register %02X (page %02X): byte %u was not acknowledged", f.reg,
                    f.page, f.byte);
      break;
    case BusFailure::Kind::kBurstRead:
      std::snprintf(text, sizeof text,
                    "burst read from register %02X (page %02X): the address of byte %u was not acknowledged in %d "
                    "attempts",
                    f.reg, f.page, f.byte, kRegisterAttempts);
      break;
  }
  return text;
}

std::string BusWatch::Text() const { return kBusErrorPrefix + DescribeBusFailure(First()); }

namespace {

// Waits while `busy` answers true, up to limitMs from start; asks giveUp
// about once a tick.
Handshake WaitWhile(bool (*busy)(), uint32_t start, uint32_t limitMs, const std::function<bool()>& giveUp) {
  uint32_t asked = start;
  while (busy()) {
    const uint32_t now = TickCount();
    if (now - start > limitMs) return Handshake::kTimedOut;
    if (giveUp && now != asked) {
      asked = now;
      if (giveUp()) return Handshake::kGaveUp;
    }
  }
  return Handshake::kDone;
}

bool SclHigh() { return GetScl(); }
bool SdaLow() { return !GetSda(); }

}  // namespace

Handshake ChipHandshake(uint32_t firstLimitMs, uint32_t secondLimitMs, const std::function<bool()>& giveUp) {
  uint32_t start = TickCount();
  SetScl(false);
  SetSda(false);
  SetScl(true);
  // Phase 1: the chip pulls SCL low once it has taken the command.
  Handshake result = WaitWhile(SclHigh, start, firstLimitMs, giveUp);
  if (result == Handshake::kDone) {
    SetScl(false);
    SetSda(true);
    // Phase 2: the chip holds SDA low until it has finished.
    start = TickCount();
    result = WaitWhile(SdaLow, start, secondLimitMs, giveUp);
  }
  if (result != Handshake::kDone) IapAnswer = 0;
  I2cStop();
  return result;
}

}  // namespace morvane
