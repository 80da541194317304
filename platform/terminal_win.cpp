#include <windows.h>

#include "platform/terminal.h"

namespace morvane {
namespace {

// The standard handle, or null when the process has none.
HANDLE Standard(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

bool StandardInputIsTerminal() {
  // Only a console has a console mode; pipes, files and the null device
  // have none.
  DWORD mode = 0;
  const HANDLE input = Standard(STD_INPUT_HANDLE);
  return input != nullptr && GetConsoleMode(input, &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  const HANDLE output = Standard(STD_OUTPUT_HANDLE);
  if (output == nullptr || GetConsoleMode(output, &mode) == 0) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 refuse the mode: their output gets plain lines.
  return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool StandardErrorAvailable() {
  const HANDLE error = Standard(STD_ERROR_HANDLE);
  // A handle the system does not know (a stale value inherited by a
  // process started without its streams) is as good as none.
  if (error == nullptr) return false;
  SetLastError(NO_ERROR);
  return GetFileType(error) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace morvane
