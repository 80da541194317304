#pragma once
// Noticing a chip that restarted in the middle of a job (a power blip, a
// reset of the board). Such a chip comes back with its registers and memory
// at their power-on values and its IAP state lost: a command it was carrying
// out ends early and its wait reads as finished, its status register reads
// 0, a stream out of its memory reads what power-on left there. Nothing a
// job reads from it after the restart counts, and what the job had
// programmed is unknown.
//
// A RestartMark is a job's way of telling: at its start the job leaves a
// mark in chip memory where no job and no flash command writes, and at each
// checkpoint it reads the mark back before anything read since counts. A
// mark that is gone means the chip restarted since it was left.
//
// Where: chip memory kRestartMarkAddress to kRestartMarkAddress + 3, below
// the program descriptor (0x1000) and the write stream (from 0x1100), far
// from the read work area (0x90000). Only data that wraps around the 24-bit
// pointer space reaches it: a write stream that covers image addresses
// 0xFFFE00 to 0xFFFE03, or a read block of 0xF70E00 bytes (15.4 MiB) or
// more; a check after such a transfer tells a restart that did not happen.
//
// What it costs on the bus (bytes on the wires, each address, register and
// data byte counted, starts and stops not):
//   Leave  75 bytes: the memory port's preparation, the write pointer, one
//          burst of the 4 mark bytes, the write's finish (WriteChipMemory).
//   Check  53 bytes: the read pointer (36), the read bit of the memory
//          port (7), one burst read of the 4 mark bytes (10).
// With a port access of about a microsecond (a parallel port, WAIT 0) that
// is about 3.0 ms and 2.1 ms; a job checks a handful of times.
//
// Rules for callers: call both only between a job's stages, never while a
// burst is open. Both leave page 0x04 selected; Check moves the read pointer
// and sets the memory port's read bit, as a job's own read stream does (a
// stream loads its pointer itself, and a write's preparation clears the
// bit). Each watches the bus: a failure on the way is counted by the link
// (chiplink/i2c.h) as any other.
#include <array>
#include <cstdint>

namespace morvane {

inline constexpr uint32_t kRestartMarkAddress = 0x0F00;
inline constexpr uint32_t kRestartMarkSize = 4;

// For the job's result: what a restart means to the user.
inline constexpr char kChipRestartedText[] = "The chip restarted during the job: the flash is in an unknown state.";

class RestartMark {
 public:
  enum class State : uint8_t {
    kKept,    // the mark is as it was left: the chip has not restarted since
    kGone,    // the mark is not there: the chip restarted (or none was left)
    kUnread,  // the bus failed while reading it (the failure is counted)
  };

  // Leaves a new mark, different from the one before. False when the bus
  // failed on the way (counted); the job then has no mark and must not go on.
  bool Leave();
  State Check() const;
  bool Left() const { return left_; }

 private:
  std::array<uint8_t, kRestartMarkSize> value_{};
  bool left_ = false;
};

}  // namespace morvane
