// A second process for the Windows save tests.
//   image_save_helper loop FILE        saves an image of 8 MiB to FILE over
//                                      and over, for up to 20 seconds, so
//                                      that a test can end it mid-save; a
//                                      console event ends it with status
//                                      130, as it ends morvane-cli
//   image_save_helper once FILE SIZE   saves SIZE bytes once; prints "saved",
//                                      or the error and whether it left the
//                                      file incomplete; exit 0 or 1
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/buffer.h"
#include "platform/interrupt.h"
#include "tests/image/image_of.h"

int main(int argc, char** argv) {
  using morvane::test::ImageOf;
  if (argc == 3 && std::strcmp(argv[1], "loop") == 0) {
    const morvane::EndOnInterrupt end(130);
    const morvane::TBuffer image = ImageOf(std::vector<uint8_t>(8 << 20, 0x11));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) image.SaveToFile(argv[2]);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "once") == 0) {
    try {
      ImageOf(std::vector<uint8_t>(std::strtoul(argv[3], nullptr, 10), 0x5A)).SaveToFile(argv[2]);
      std::printf("saved\n");
      return 0;
    } catch (const morvane::FileCreateError& error) {
      std::printf("%s\n%s\n", error.what(), error.Incomplete() ? "incomplete" : "kept");
      return 1;
    }
  }
  return 2;
}
