#pragma once
// The front ends' one rule for an address typed as text (a range field of
// the window, a range option of the command line): "0x" is put in front and
// the whole converted to a signed 32-bit integer.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvane {

// A text that does not convert; the message says so as the conversion does.
class RangeFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hexadecimal digits only, up to 32 bits. Throws RangeFieldError.
int32_t ReadRangeField(const std::string& text);

}  // namespace morvane
