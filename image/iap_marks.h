#pragma once
// The marks of IAP support in a firmware image: the chip's boot code looks
// at bytes 6 and 14 of every 64 KiB block to tell whether the firmware
// there can bring up the IAP firmware again. An image without them, once
// written, leaves a chip that can no longer be updated over the bus this
// way; the front ends check an image before it is written.
#include <cstdint>

#include "image/buffer.h"

namespace morvane {

inline constexpr char kNoIapFunctionText[] = "This Application have't IAP function";
inline constexpr char kIapMarksExplained[] =
    "The bytes at offsets 6 and 14 of every 64 KiB block mark a firmware that keeps the IAP function; "
    "a firmware without them cannot be updated this way again once it is written.";

// Whether every 64 KiB block of flash 0 .. end (its last address) holds
// the marks: byte 6 is C2 or FF and byte 14 is D2 or FF. Bytes past the
// image count as FF, so an image shorter than its range passes there.
bool HasIapMarks(const TBuffer& image, uint32_t end);

}  // namespace morvane
