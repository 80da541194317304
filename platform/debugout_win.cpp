#include <windows.h>

#include <string>

#include "platform/debugout.h"

namespace morvane {

void SystemDebugOutput(std::string_view text) {
  // The system call takes a NUL-terminated text.
  const std::string copy(text);
  OutputDebugStringA(copy.c_str());
}

bool SystemDebugOutputIsTerminal() { return false; }

}  // namespace morvane
