#pragma once
// An image of the given bytes, for the save tests.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/buffer.h"

namespace morvane::test {

inline TBuffer ImageOf(const std::vector<uint8_t>& bytes) {
  TBuffer image("buffer", kBinaryFile);
  image.ResetForRead(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), image.Data.begin());
  return image;
}

}  // namespace morvane::test
