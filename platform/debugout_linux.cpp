#include <cstdio>

#include "platform/debugout.h"

namespace morvane {

void SystemDebugOutput(std::string_view text) {
  // A debugger shows each text as a line of its own; so does the terminal.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace morvane
