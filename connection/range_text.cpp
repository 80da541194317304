/*
 * Reads a range field as case-insensitive hex digits into 32 bits, returned as int32_t; errors
 * quote the text with "0x" in front.
 */
#include "connection/range_text.h"

namespace morvane {

int32_t ReadRangeField(const std::string& text) {
  if (text.empty()) throw RangeFieldError("'0x' is not a valid integer value");
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      throw RangeFieldError("'0x" + text + "' is not a valid integer value");
    value = value * 16 + static_cast<uint64_t>(digit);
    // The check after each digit stops at the first one past 32 bits: "FFFFFFFF" passes and comes
    // back as -1, and "100000000" throws.
    if (value > 0xFFFFFFFFu) throw RangeFieldError("'0x" + text + "' is not a valid integer value");
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace morvane
