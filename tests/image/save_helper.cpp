// A second process for the Windows save tests: saves an image of 8 MiB to
// the named file over and over, for up to 20 seconds, so that the test can
// end it in the middle of a save.
#include <chrono>
#include <vector>

#include "image/buffer.h"
#include "tests/image/image_of.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const morvane::TBuffer image = morvane::test::ImageOf(std::vector<uint8_t>(8 << 20, 0x11));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) image.SaveToFile(argv[1]);
  return 0;
}
