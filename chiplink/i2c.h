#pragma once
// I2C transactions framed from the line operations: start and stop, bytes
// with their acknowledge, the register read and write with five attempts
// under the bus lock, the two per-byte steps used inside a burst, and the
// chip handshake with which the chip reports that it has carried out a
// command.
#include <cstdint>
#include <functional>
#include <string>

#include "chiplink/linkstate.h"

namespace morvane {

inline constexpr int kRegisterAttempts = 5;
// What a register read gives when the slave never answers: the idle bus.
inline constexpr uint8_t kNoAnswer = 0xFF;
// A handshake phase limit that never runs out.
inline constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;

// A start (or repeated start) condition. False when SDA did not rise when
// the master released it, before the clock rose: something holds SDA low
// (the chip, still busy with a command), so no start reached the bus. The
// check costs no port access of its own (SdaHighAtLastRise).
bool I2cStart();
void I2cStop();
void I2cNack();
// Sends a byte, most significant bit first; true when the slave acknowledged.
bool I2cSendByte(uint8_t value);
// Clocks in eight bits; clocks no acknowledge.
uint8_t I2cReceiveByte();

// One register transaction, up to five attempts, under BusLock. When every
// attempt failed, the transaction counts as a bus failure (below): the read
// then gives kNoAnswer (I2cTryReadReg false, value untouched) and the write
// is lost. It also fails, at once and without further attempts, when SDA is
// held low at one of its start conditions (nothing read then is a value),
// and when the bus has been given up (BusGivenUp) or is given up during it.
uint8_t I2cReadReg(uint8_t slave, uint8_t reg);
bool I2cTryReadReg(uint8_t slave, uint8_t reg, uint8_t& value);
void I2cWriteReg(uint8_t slave, uint8_t reg, uint8_t value);

// A burst, opened and closed by the register layer under BusLock. Its
// header (address and register byte) and every byte are examined: a byte of
// a burst write that is not acknowledged, the address of a burst-read byte
// that is not acknowledged in five attempts, SDA held low at the start of
// the header or of a burst-read byte, or a bus given up fails the burst, and
// a failed burst counts as one bus failure when it is closed. Nothing is
// retried inside a burst: the chip has lost bytes, so only sending the
// whole burst again (its memory pointer loaded again) mends it.
// sdaFree: the header's start condition found SDA free (I2cStart).
void I2cBurstOpened(uint8_t reg, bool headerAcknowledged, bool sdaFree = true);
// True while no byte of the open burst has failed (cheap: for checkpoints).
bool I2cBurstIntact();
// Closes the bookkeeping of the burst; false when it failed.
bool I2cBurstClosed();


// What the link gave up on. The link keeps its retry rules (five attempts
// per register transaction, none inside a burst) and then goes on, so the
// layers above watch the count of failures: a job or chip command whose
// count moved has a result it cannot trust.
struct BusFailure {
  enum class Kind : uint8_t {
    kNone,
    kRegisterRead,
    kRegisterWrite,
    kBurst,       // the burst's header
    kBurstWrite,  // a byte of a burst write
    kBurstRead,   // a byte of a burst read
    kHandshake,   // a chip handshake (the completion wait of a command)
  };
  enum class Cause : uint8_t {
    kNotAcknowledged,  // the chip did not acknowledge (in five attempts, where there are attempts)
    kSdaHeld,          // SDA stayed low when the master released it: the chip holds the bus
    kSclHeld,          // the clock line stays low: the bus is given up (BusGivenUp)
    kNotTaken,         // handshake: the chip did not take the command within the limit
    kNotFinished,      // handshake: the chip took it but did not finish within the limit
  };
  static constexpr int16_t kNoCommand = -1;
  Kind kind = Kind::kNone;
  Cause cause = Cause::kNotAcknowledged;
  uint8_t slave = 0;
  uint8_t reg = 0;     // the register, or the burst's register
  uint8_t value = 0;   // the value of a register write
  uint8_t page = 0;    // the page selected at the time
  uint32_t byte = 0;   // burst write or read: index of the first byte that failed
  uint32_t bytes = 0;  // burst: bytes it carried
  int16_t command = kNoCommand;  // handshake: the command code it waited for
  uint32_t limitMs = 0;          // handshake: the limit of the phase that ran out
  uint32_t number = 0; // the count of failures once this one was counted
};

// Failures counted since the link started, less those mended by sending
// again (BusFailuresMended).
uint32_t BusFailureCount();
// The first failure counted after `mark` (a count read earlier), or the
// latest one when that one is no longer kept.
BusFailure BusFailureSince(uint32_t mark);
// The failures counted after `mark` were mended: what failed was sent again
// and went through. The count goes back to mark.
void BusFailuresMended(uint32_t mark);
// "register write E0 = 0B (page 04) was not acknowledged in 5 attempts",
// "the chip did not finish command 10 within 60 s"
std::string DescribeBusFailure(const BusFailure& failure);

// Watches the bus from its construction on: a job's or a command's view of
// the failure count.
class BusWatch {
 public:
  BusWatch() : mark_(BusFailureCount()) {}
  bool Failed() const { return BusFailureCount() != mark_; }
  // The first failure seen since construction.
  BusFailure First() const { return BusFailureSince(mark_); }
  // "I2C bus error: " and the first failure's description.
  std::string Text() const;
  // What failed since construction was sent again and went through.
  void Mended() const { BusFailuresMended(mark_); }

 private:
  uint32_t mark_;
};

inline constexpr char kBusErrorPrefix[] = "I2C bus error: ";

namespace detail {
// The open burst's tally, kept under its BusLock: whether every byte went
// through, and how many bytes it has carried.
struct BurstTally {
  bool intact = true;
  uint32_t bytes = 0;
};
extern BurstTally g_burstTally;
// The first failed byte of the burst; on a bus given up the cause is that.
void BurstByteFailed(BusFailure::Kind kind, BusFailure::Cause cause = BusFailure::Cause::kNotAcknowledged);
}  // namespace detail

// Inside a burst (the caller holds BusLock): one byte of a burst read, made
// of a repeated start and the read address; and one byte of a burst write.
// On a bus given up neither touches the lines: the byte fails at once (a
// burst read gives kNoAnswer). The write is inline: it is the streams'
// per-byte step.
uint8_t I2cReadNext();
inline void I2cBurstByte(uint8_t value) {
  // A refused byte was not taken, nor is any later one until a new start;
  // nothing sent on a bus given up (before or during the byte) was taken.
  const bool acknowledged = !BusGivenUp.load(std::memory_order_relaxed) && I2cSendByte(value);
  if (!acknowledged || BusGivenUp.load(std::memory_order_relaxed))
    detail::BurstByteFailed(BusFailure::Kind::kBurstWrite);
  ++detail::g_burstTally.bytes;
}

// How a chip handshake ended.
enum class Handshake : uint8_t {
  kDone,       // the chip took the command and finished it
  kTimedOut,   // a phase ran out of time (IapAnswer cleared)
  kGaveUp,     // the caller's give-up answered true (IapAnswer cleared)
  kBusFailed,  // the bus is given up (BusGivenUp; counted as a bus failure, IapAnswer cleared)
};

// Waits for the chip to take a command (it pulls SCL low) and then to finish
// it (it lets SDA rise), each phase bounded in milliseconds of the tick count
// or unbounded with kNoTimeLimit. A time-out clears IapAnswer. Ends with a
// stop condition either way. With giveUp, that callable is asked about once
// a millisecond while the handshake waits; when it answers true the wait
// ends as a time-out does. On a bus given up (before or while it runs) it
// ends kBusFailed: a clock held low is no answer of the chip.
Handshake ChipHandshake(uint32_t firstLimitMs, uint32_t secondLimitMs,
                        const std::function<bool()>& giveUp = {});

// The completion wait of a command written to the chip (its code in
// `command`): the chip handshake with limitMs for each phase. Unlike a bare
// handshake, a time-out here is a bus failure, counted as "the chip did not
// finish command 10 within 60 s": the chip may still hold the bus, and what
// it left in its registers is no result. True when the chip finished.
bool AwaitCompletion(uint8_t command, uint32_t limitMs);

}  // namespace morvane
