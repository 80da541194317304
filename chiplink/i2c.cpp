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

// Counts a failure found outside a transaction (a handshake), which holds
// no BusLock of its own.
void CountFailureLocked(const BusFailure& failure) {
  std::lock_guard lock(BusLock);
  CountFailure(failure);
}

// The first failure of the open burst, under its BusLock.
BusFailure g_burstFailure;

// A register transaction's cause of failure once its attempts ended early
// or ran out: a bus given up wins over what the attempt saw.
BusFailure::Cause Settled(BusFailure::Cause seen) {
  return BusGivenUp ? BusFailure::Cause::kSclHeld : seen;
}

}  // namespace

namespace detail {

BurstTally g_burstTally;

void BurstByteFailed(BusFailure::Kind kind, BusFailure::Cause cause) {
  if (!g_burstTally.intact) return;
  g_burstTally.intact = false;
  g_burstFailure.kind = kind;
  g_burstFailure.cause = Settled(cause);
  g_burstFailure.byte = g_burstTally.bytes;
}

}  // namespace detail

bool I2cStart() {
  SetScl(false);
  SetSda(true);
  SetScl(true);
  // assert: SCL is high and the master has released SDA; the read-back
  // that confirmed the clock's rise saw whether SDA is free.
  const bool sdaFree = SdaHighAtLastRise();
  SetSda(false);
  SetScl(false);
  return sdaFree;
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
  BusFailure::Cause cause = BusFailure::Cause::kNotAcknowledged;
  for (int attempt = 0; attempt < kRegisterAttempts && !BusGivenUp; ++attempt) {
    if (!I2cStart()) {
      cause = BusFailure::Cause::kSdaHeld;
      I2cStop();
      break;
    }
    if (!I2cSendByte(slave & 0xFE) || !I2cSendByte(reg)) {
      I2cStop();
      continue;
    }
    // Repeated start, now for reading. A chip that holds SDA low here would
    // make every bit read 0: no value.
    if (!I2cStart()) {
      cause = BusFailure::Cause::kSdaHeld;
      I2cStop();
      break;
    }
    if (!I2cSendByte(slave | 0x01)) {
      I2cStop();
      continue;
    }
    const uint8_t read = I2cReceiveByte();
    I2cNack();
    I2cStop();
    if (BusGivenUp) break;  // clocked in while the clock was held: no value
    value = read;
    return true;
  }
  CountFailure({.kind = BusFailure::Kind::kRegisterRead, .cause = Settled(cause), .slave = slave, .reg = reg});
  return false;
}

uint8_t I2cReadReg(uint8_t slave, uint8_t reg) {
  uint8_t value = kNoAnswer;
  I2cTryReadReg(slave, reg, value);
  return value;
}

void I2cWriteReg(uint8_t slave, uint8_t reg, uint8_t value) {
  std::lock_guard lock(BusLock);
  BusFailure::Cause cause = BusFailure::Cause::kNotAcknowledged;
  for (int attempt = 0; attempt < kRegisterAttempts && !BusGivenUp; ++attempt) {
    if (!I2cStart()) {
      // No start reached the chip: what follows would be taken by nobody,
      // yet every acknowledge would read low.
      cause = BusFailure::Cause::kSdaHeld;
      I2cStop();
      break;
    }
    bool acked = I2cSendByte(slave & 0xFE) && I2cSendByte(reg) && I2cSendByte(value);
    I2cStop();
    if (acked && !BusGivenUp) return;
  }
  CountFailure({.kind = BusFailure::Kind::kRegisterWrite,
                .cause = Settled(cause),
                .slave = slave,
                .reg = reg,
                .value = value});
}

void I2cBurstOpened(uint8_t reg, bool headerAcknowledged, bool sdaFree) {
  detail::g_burstTally = detail::BurstTally{};
  g_burstFailure = BusFailure{};
  g_burstFailure.slave = SlaveAddress;
  g_burstFailure.reg = reg;
  if (!headerAcknowledged || !sdaFree || BusGivenUp) {
    detail::g_burstTally.intact = false;
    g_burstFailure.kind = BusFailure::Kind::kBurst;
    g_burstFailure.cause = Settled(sdaFree ? BusFailure::Cause::kNotAcknowledged : BusFailure::Cause::kSdaHeld);
  }
}

bool I2cBurstIntact() { return detail::g_burstTally.intact; }

bool I2cBurstClosed() {
  // A clock held low at the closing stop leaves the burst's end unsure too.
  if (BusGivenUp) detail::BurstByteFailed(BusFailure::Kind::kBurst);
  if (detail::g_burstTally.intact) return true;
  g_burstFailure.bytes = detail::g_burstTally.bytes;
  CountFailure(g_burstFailure);
  return false;
}

uint8_t I2cReadNext() {
  if (BusGivenUp) {
    detail::BurstByteFailed(BusFailure::Kind::kBurstRead);
    ++detail::g_burstTally.bytes;
    return kNoAnswer;
  }
  // The first clock of this start, with SDA high, is the ninth clock of the
  // previous byte: the slave sees a not-acknowledge, then a repeated start.
  bool acked = false;
  for (int attempt = 0; attempt < kRegisterAttempts && !acked && !BusGivenUp; ++attempt) {
    if (!I2cStart()) {
      // SDA held low: no start, and every bit would read 0. Nothing is
      // clocked in; the burst has failed.
      detail::BurstByteFailed(BusFailure::Kind::kBurstRead, BusFailure::Cause::kSdaHeld);
      ++detail::g_burstTally.bytes;
      return kNoAnswer;
    }
    acked = I2cSendByte(SlaveAddress | 0x01);
  }
  // The byte is clocked in all the same, but the chip sent nothing: this
  // byte and every later one of the burst are not what chip memory holds.
  if (!acked) detail::BurstByteFailed(BusFailure::Kind::kBurstRead);
  if (BusGivenUp) {
    ++detail::g_burstTally.bytes;
    return kNoAnswer;
  }
  const uint8_t value = I2cReceiveByte();
  // Bits clocked while the clock was held are no data.
  if (BusGivenUp) detail::BurstByteFailed(BusFailure::Kind::kBurstRead);
  ++detail::g_burstTally.bytes;
  return value;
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

namespace {

// "60 s", or "1500 ms" for a limit of no whole seconds.
std::string LimitText(uint32_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string CommandText(int16_t command) {
  char text[16];
  std::snprintf(text, sizeof text, "command %02X", command);
  return command == BusFailure::kNoCommand ? "the command" : text;
}

constexpr char kGivenUp[] = "the clock line SCL stays low, the bus is given up";

}  // namespace

std::string DescribeBusFailure(const BusFailure& f) {
  using Cause = BusFailure::Cause;
  char text[200];
  switch (f.kind) {
    case BusFailure::Kind::kNone:
      return "no failure";
    case BusFailure::Kind::kRegisterRead:
      if (f.cause == Cause::kSdaHeld)
        std::snprintf(text, sizeof text, "register read %02X (page %02X): the chip held SDA low, nothing was read",
                      f.reg, f.page);
      else if (f.cause == Cause::kSclHeld)
        std::snprintf(text, sizeof text, "register read %02X (page %02X): %s", f.reg, f.page, kGivenUp);
      else
        std::snprintf(text, sizeof text, "register read %02X (page %02X) was not acknowledged in %d attempts", f.reg,
                      f.page, kRegisterAttempts);
      break;
    case BusFailure::Kind::kRegisterWrite:
      if (f.cause == Cause::kSdaHeld)
        std::snprintf(text, sizeof text,
                      "register write %02X = %02X (page %02X): the chip held SDA low, nothing was written", f.reg,
                      f.value, f.page);
      else if (f.cause == Cause::kSclHeld)
        std::snprintf(text, sizeof text, "register write %02X = %02X (page %02X): %s", f.reg, f.value, f.page,
                      kGivenUp);
      else
        std::snprintf(text, sizeof text, "register write %02X = %02X (page %02X) was not acknowledged in %d attempts",
                      f.reg, f.value, f.page, kRegisterAttempts);
      break;
    case BusFailure::Kind::kBurst:
      if (f.cause == Cause::kSdaHeld)
        std::snprintf(text, sizeof text, "burst on register %02X (page %02X): the chip held SDA low", f.reg, f.page);
      else if (f.cause == Cause::kSclHeld)
        std::snprintf(text, sizeof text, "burst on register %02X (page %02X): %s", f.reg, f.page, kGivenUp);
      else
        std::snprintf(text, sizeof text,
                      "burst on register %02X (page %02X): the chip did not acknowledge its address or register",
                      f.reg, f.page);
      break;
    case BusFailure::Kind::kBurstWrite:
      if (f.cause == Cause::kSclHeld)
        std::snprintf(text, sizeof text, "burst write to register %02X (page %02X), byte %u: %s", f.reg, f.page,
                      f.byte, kGivenUp);
      else
        std::snprintf(text, sizeof text, "burst write to register %02X (page %02X): byte %u was not acknowledged",
                      f.reg, f.page, f.byte);
      break;
    case BusFailure::Kind::kBurstRead:
      if (f.cause == Cause::kSdaHeld)
        std::snprintf(text, sizeof text, "burst read from register %02X (page %02X): the chip held SDA low at byte %u",
                      f.reg, f.page, f.byte);
      else if (f.cause == Cause::kSclHeld)
        std::snprintf(text, sizeof text, "burst read from register %02X (page %02X), byte %u: %s", f.reg, f.page,
                      f.byte, kGivenUp);
      else
        std::snprintf(text, sizeof text,
                      "burst read from register %02X (page %02X): the address of byte %u was not acknowledged in %d "
                      "attempts",
                      f.reg, f.page, f.byte, kRegisterAttempts);
      break;
    case BusFailure::Kind::kHandshake:
      if (f.cause == Cause::kNotTaken)
        return "the chip did not finish " + CommandText(f.command) + " within " + LimitText(f.limitMs) +
               ": it did not take it";
      if (f.cause == Cause::kNotFinished)
        return "the chip did not finish " + CommandText(f.command) + " within " + LimitText(f.limitMs);
      return "waiting for the chip to finish " + CommandText(f.command) + ": " + kGivenUp;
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

// The handshake itself: which phase ran out (1 or 2) in *phase.
Handshake RunHandshake(uint32_t firstLimitMs, uint32_t secondLimitMs, const std::function<bool()>& giveUp,
                       int16_t command, int* phase) {
  auto givenUp = [command] {
    IapAnswer = 0;
    CountFailureLocked(
        {.kind = BusFailure::Kind::kHandshake, .cause = BusFailure::Cause::kSclHeld, .command = command});
    return Handshake::kBusFailed;
  };
  if (BusGivenUp) return givenUp();
  uint32_t start = TickCount();
  SetScl(false);
  SetSda(false);
  SetScl(true);
  // A clock held low now would pass for the chip taking the command.
  if (BusGivenUp) return givenUp();
  // Phase 1: the chip pulls SCL low once it has taken the command.
  *phase = 1;
  Handshake result = WaitWhile(SclHigh, start, firstLimitMs, giveUp);
  if (result == Handshake::kDone) {
    SetScl(false);
    SetSda(true);
    // Phase 2: the chip holds SDA low until it has finished.
    *phase = 2;
    start = TickCount();
    result = WaitWhile(SdaLow, start, secondLimitMs, giveUp);
  }
  if (result != Handshake::kDone) IapAnswer = 0;
  I2cStop();
  // A clock that stuck at the closing stop (or was held all along and taken
  // for the chip's answer) is no answer.
  if (BusGivenUp) return givenUp();
  return result;
}

}  // namespace

Handshake ChipHandshake(uint32_t firstLimitMs, uint32_t secondLimitMs, const std::function<bool()>& giveUp) {
  int phase = 0;
  return RunHandshake(firstLimitMs, secondLimitMs, giveUp, BusFailure::kNoCommand, &phase);
}

bool AwaitCompletion(uint8_t command, uint32_t limitMs) {
  int phase = 0;
  const Handshake result = RunHandshake(limitMs, limitMs, {}, command, &phase);
  if (result == Handshake::kTimedOut) {
    CountFailureLocked({.kind = BusFailure::Kind::kHandshake,
                        .cause = phase == 1 ? BusFailure::Cause::kNotTaken : BusFailure::Cause::kNotFinished,
                        .command = command,
                        .limitMs = limitMs});
  }
  return result == Handshake::kDone;
}

}  // namespace morvane
