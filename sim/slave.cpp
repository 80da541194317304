/*
 * Handles the slave's bytes and its not-acknowledges. Start and Stop reset the per-transaction
 * state, TookByte acts on each received byte by its place (address, register number, then data
 * written to the target), and LoadByte fetches each byte a master reads. Refuse decides refusals,
 * first from the injected count and then at random from a SplitMix generator seeded by SetNakRate.
 */
#include "sim/slave.h"

#include <cmath>
#include <limits>

namespace morvane::sim {
namespace {

// The SplitMix64 step: advances state by a fixed increment and scrambles it.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

void I2cSlave::Start() {
  // A start, first or repeated, always begins a new address byte; the
  // register number of an earlier write in the same transaction stays.
  phase_ = Phase::kReceive;
  bits_ = 0;
  shift_ = 0;
  byteIndex_ = 0;
  reading_ = false;
  sdaLow_ = false;
  byteStart_ = false;
}

void I2cSlave::Stop() {
  const bool wasAddressed = addressed_;
  addressed_ = false;
  phase_ = Phase::kFree;
  sdaLow_ = false;
  byteStart_ = false;
  if (wasAddressed) target_->Stopped();
}

void I2cSlave::TookByte(uint8_t byte) {
  if (byteIndex_ == 0) {
    if ((byte & 0xFE) != address_ || Refuse(true)) {
      phase_ = Phase::kIgnore;
      return;
    }
    reading_ = (byte & 1) != 0;
    addressed_ = true;
  } else {
    if (Refuse(false)) {
      phase_ = Phase::kIgnore;
      return;
    }
    if (byteIndex_ == 1) {
      reg_ = byte;
    } else {
      target_->WriteRegister(reg_, byte);
      // Data ports keep reg_; other registers advance by one per byte.
      if (!target_->IsDataPort(reg_)) ++reg_;
    }
  }
  // Saturates at 2, so every later byte is data.
  if (byteIndex_ < 2) ++byteIndex_;
  sdaLow_ = true;
  phase_ = Phase::kAckOut;
}

void I2cSlave::LoadByte() {
  const bool dataPort = target_->IsDataPort(reg_);
  shift_ = target_->ReadRegister(reg_);
  if (!dataPort) ++reg_;
  phase_ = Phase::kSend;
  sdaLow_ = (shift_ & 0x80) == 0;
  bits_ = 1;
}

bool I2cSlave::Refuse(bool addressByte) {
  if (nakCount_ != 0) {
    // E.g. InjectNaks(2, 1): one byte is acknowledged while the skip runs out, the next two are
    // refused, then the rates apply.
    if (nakSkip_ != 0) {
      --nakSkip_;
    } else {
      --nakCount_;
      return true;
    }
  }
  const uint64_t threshold = addressByte ? nakThreshold_ : dataNakThreshold_;
  if (threshold != 0) return SplitMix(rng_) < threshold;
  return false;
}

namespace {

uint64_t Threshold(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 1) return std::numeric_limits<uint64_t>::max();
  // The rate as a fraction of 2^64: 0.25 gives 2^62.
  return static_cast<uint64_t>(std::ldexp(rate, 64));
}

}  // namespace

void I2cSlave::SetNakRate(double rate, uint32_t seed) {
  rng_ = seed;
  nakThreshold_ = Threshold(rate);
}

void I2cSlave::SetDataNakRate(double dataRate) { dataNakThreshold_ = Threshold(dataRate); }

void I2cSlave::Reset() {
  phase_ = Phase::kFree;
  sdaLow_ = false;
  byteStart_ = false;
  reading_ = false;
  addressed_ = false;
  bits_ = 0;
  shift_ = 0;
  byteIndex_ = 0;
  reg_ = 0;
}

}  // namespace morvane::sim
