#pragma once
// Which flash bytes a job touches and which image bytes go with them: one
// plan, computed once from the requested range, the boot size and the boot
// block's state, and used alike by the write job (what it streams and which
// blocks it programs), the verify job (what it compares) and the rewrite of
// Write Till Success (where it starts). A range that cannot be done right is
// refused here, before anything reaches the chip.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvane {

// A range the jobs cannot do right. The message says why; no job starts.
class RangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The block descriptor names flash addresses in 24 bits.
inline constexpr uint32_t kLastFlashAddress = 0xFFFFFF;
// The bytes after the boot area that no job programs or compares.
inline constexpr uint32_t kBootGap = 0x100;
// Where the write job streams the image into chip memory: the byte for
// image address a lands at a + 0x1100 (see BlockPlan::streamAddress).
inline constexpr uint32_t kWriteStreamBase = 0x1100;
// A block's work area lies this far below its data (the program command
// adds it back).
inline constexpr uint32_t kWorkAreaOffset = 0x100;

// The range as a request gives it: signed 32-bit numbers.
struct PlanRange {
  int32_t devStart = 0;
  int32_t devEnd = 0;
  int32_t bufStart = 0;
};

struct PlanSettings {
  uint16_t bootSize = 0x4000;
  bool bootLocked = false;
  uint32_t deviceEnd = kLastFlashAddress;  // the device's last flash address
};

// What the plan is for: a read takes every byte of its range; a write and a
// verify leave out what is never programmed and must have something left.
enum class PlanUse { kRead, kWriteOrVerify };

struct FlashBlock {
  uint32_t first = 0;     // first flash address
  uint32_t count = 0;     // bytes
  uint32_t workArea = 0;  // chip-memory work area of the program command
};

struct BlockPlan {
  // The device end does not lie above the start: the job does nothing.
  bool empty = true;
  // The flash range, inclusive, and its size; flashFirst pairs with image
  // address imageFirst, and so on byte by byte.
  uint32_t flashFirst = 0, flashLast = 0, count = 0;
  uint32_t imageFirst = 0;
  // Never programmed and never compared (inclusive): the 256 bytes from the
  // boot size on, and with the boot block locked, the boot block before them.
  uint32_t skipFirst = 0, skipLast = 0;
  // The blocks the write programs: the range without the skipped bytes.
  FlashBlock blocks[2];
  int blockCount = 0;
  // The chip-memory address of the first streamed byte.
  uint32_t streamAddress = kWriteStreamBase;
  // The range reaches into the locked boot block, which stays as it was.
  bool bootBlockKept = false;
  uint32_t keptFirst = 0, keptLast = 0;

  uint32_t ImageAddress(uint32_t flash) const { return imageFirst + (flash - flashFirst); }
  bool Skipped(uint32_t flash) const { return skipFirst <= flash && flash <= skipLast; }

  // Write Till Success, after a difference at flash address `differs`: the
  // device and image start of the rewrite. It starts at the differing
  // 256-byte page (not before the range), with the image address that goes
  // with it; a device erased as a whole is written whole again, since its
  // rewrite erases it all.
  struct Start {
    uint32_t dev, buf;
  };
  Start RewriteFrom(uint32_t differs, bool wholeChip) const;
};

// Plans a job's range. Throws RangeError, with a message that says why, for
// a range outside the device, an image range past 16 MiB, or (for a write or
// verify) a range of nothing but never-programmed bytes.
BlockPlan PlanBlocks(const PlanRange& range, const PlanSettings& settings, PlanUse use);

}  // namespace morvane
