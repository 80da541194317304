#include <windows.h>

#include "platform/terminal.h"

namespace morvane {

bool StandardInputIsTerminal() {
  // Only a console has a console mode; pipes, files and the null device
  // have none.
  DWORD mode = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

}  // namespace morvane
