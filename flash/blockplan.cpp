/*
 * Turns a requested flash range into one BlockPlan. It checks the range against the device end and
 * the image size, and records which flash bytes around the boot block are skipped. It then places
 * the image's stream in chip memory and splits what is left into at most two program blocks. The
 * RangeError messages build their addresses with Hex.
 */
#include "flash/blockplan.h"

#include <algorithm>
#include <cstdio>

#include "image/buffer.h"

namespace morvane {
namespace {

constexpr uint64_t kChipMemoryEnd = 0x1000000;  // the memory pointer is 24 bits wide

// Formats a value as uppercase hexadecimal without a prefix, which is how the range fields show
// it.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

BlockPlan::Start BlockPlan::RewriteFrom(uint32_t differs, bool wholeChip) const {
  if (wholeChip) return {flashFirst, imageFirst};
  // Clearing the low 8 bits gives the start of the 256-byte page. With flashFirst 0x1080, a
  // difference at 0x12C5 restarts at 0x1200, and one at 0x10A0 is raised to 0x1080.
  const uint32_t dev = std::max(flashFirst, differs & ~0xFFu);
  return {dev, ImageAddress(dev)};
}

BlockPlan PlanBlocks(const PlanRange& range, const PlanSettings& settings, PlanUse use) {
  BlockPlan plan;
  // An end that is not above the start returns the empty plan without running any of the checks.
  if (!(range.devEnd > range.devStart)) return plan;

  const uint32_t deviceEnd = std::min(settings.deviceEnd, kLastFlashAddress);
  if (range.devStart < 0 || static_cast<uint32_t>(range.devEnd) > deviceEnd)
    throw RangeError("The flash range " + Hex(static_cast<uint32_t>(range.devStart)) + ".." +
                     Hex(static_cast<uint32_t>(range.devEnd)) +
                     (deviceEnd == kLastFlashAddress ? " lies past the flash addresses (0.." + Hex(deviceEnd) + ")."
                                                     : " does not lie within the device (0.." + Hex(deviceEnd) + ")."));
  // Computed in 64 bits, since the range 0..0xFFFFFF holds 0x1000000 bytes.
  const uint64_t count = uint64_t(uint32_t(range.devEnd)) - uint32_t(range.devStart) + 1;
  const uint64_t imageEnd = uint64_t(uint32_t(range.bufStart)) + count - 1;
  if (range.bufStart < 0 || imageEnd >= kMaxImageSize)
    throw RangeError("The image range " + Hex(static_cast<uint32_t>(range.bufStart)) + ".." + Hex(imageEnd) +
                     " reaches past 16 MiB (image addresses end at " + Hex(kMaxImageSize - 1) + ").");

  plan.empty = false;
  plan.flashFirst = static_cast<uint32_t>(range.devStart);
  plan.flashLast = static_cast<uint32_t>(range.devEnd);
  plan.count = static_cast<uint32_t>(count);
  plan.imageFirst = static_cast<uint32_t>(range.bufStart);
  // With bootSize 0x4000, a locked boot block gives a skip of 0..0x40FF and an unlocked one gives
  // 0x4000..0x40FF.
  plan.skipFirst = settings.bootLocked ? 0 : settings.bootSize;
  plan.skipLast = uint32_t{settings.bootSize} + kBootGap - 1;

  // The stream sits where the image address says, unless that would run
  // past the chip's 24-bit memory; it then starts at the base.
  plan.streamAddress = uint64_t{kWriteStreamBase} + plan.imageFirst + plan.count <= kChipMemoryEnd
                           ? kWriteStreamBase + plan.imageFirst
                           : kWriteStreamBase;

  // The range without the skipped bytes: at most a block below them and a
  // block above them. Each block's data lies in the stream at the offset of
  // its first address.
  auto add = [&plan](uint32_t first, uint32_t last) {
    const uint32_t data = plan.streamAddress + (first - plan.flashFirst);
    plan.blocks[plan.blockCount++] = {first, last - first + 1, data - kWorkAreaOffset};
  };
  // For 0x3F00..0x4200, unlocked, with bootSize 0x4000, this gives the blocks 0x3F00..0x3FFF and
  // 0x4100..0x4200. A skip that starts at 0 leaves no lower block.
  if (plan.flashFirst < plan.skipFirst) add(plan.flashFirst, std::min(plan.flashLast, plan.skipFirst - 1));
  if (plan.flashLast > plan.skipLast) add(std::max(plan.flashFirst, plan.skipLast + 1), plan.flashLast);

  if (settings.bootLocked && plan.flashFirst < settings.bootSize) {
    plan.bootBlockKept = true;
    plan.keptFirst = plan.flashFirst;
    plan.keptLast = std::min<uint32_t>(plan.flashLast, settings.bootSize - 1u);
  }

  // A read keeps a range that is all skipped bytes, but a write or verify would have nothing to do
  // with it.
  if (use == PlanUse::kWriteOrVerify && plan.blockCount == 0)
    throw RangeError("The flash range " + Hex(plan.flashFirst) + ".." + Hex(plan.flashLast) +
                     " holds only bytes that are never written or compared (" + Hex(plan.skipFirst) + ".." +
                     Hex(plan.skipLast) + (settings.bootLocked ? ": the locked boot block and the 256 bytes after it)."
                                                               : ": the 256 bytes after the boot block)."));
  return plan;
}

}  // namespace morvane
