// The front ends' reading of a typed address.
#include "connection/range_text.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Up to eight hex digits in either case, with no prefix, blank or sign; the 32-bit pattern is
// kept, so FFFFFFFF reads as -1. Empty text, a non-hex digit, a leading blank or a ninth digit
// throw RangeFieldError.
TEST(RangeText, ReadAsHexadecimalBehind0x) {
  const struct {
    const char* text;
    int32_t value;
    bool ok;
  } cases[] = {{"0", 0, true},       {"7FFFF", 0x7FFFF, true}, {"ff", 0xFF, true},   {"FFFFFFFF", -1, true},
               {"", 0, false},       {"G", 0, false},          {" 1", 0, false},      {"100000000", 0, false}};
  for (const auto& c : cases) {
    if (c.ok)
      EXPECT_EQ(ReadRangeField(c.text), c.value) << c.text;
    else
      EXPECT_THROW(ReadRangeField(c.text), RangeFieldError) << c.text;
  }
}

}  // namespace
}  // namespace morvane
