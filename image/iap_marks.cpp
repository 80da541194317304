/*
 * Checks that each 64 KiB block whose byte 14 lies at or below end holds the IAP marks or 0xFF at
 * bytes 6 and 14.
 */
#include "image/iap_marks.h"

namespace morvane {

bool HasIapMarks(const TBuffer& image, uint32_t end) {
  for (uint64_t offset = 0; offset + 14 <= end; offset += 0x10000) {
    const uint8_t at6 = image.ByteAt(static_cast<uint32_t>(offset + 6));
    const uint8_t at14 = image.ByteAt(static_cast<uint32_t>(offset + 14));
    if (at6 != 0xC2 && at6 != 0xFF) return false;
    if (at14 != 0xD2 && at14 != 0xFF) return false;
  }
  return true;
}

}  // namespace morvane
