#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/terminal.h"

namespace morvane {
namespace {

// The standard handle, or null when the process has none.
HANDLE Standard(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// A console that takes the control sequences of a line redrawn in place.
bool TakesControlSequences(HANDLE output) {
  DWORD mode = 0;
  if (output == nullptr || GetConsoleMode(output, &mode) == 0) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 refuse the mode: their output gets plain lines.
  return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

bool StandardInputIsTerminal() {
  // Only a console has a console mode; pipes, files and the null device
  // have none.
  DWORD mode = 0;
  const HANDLE input = Standard(STD_INPUT_HANDLE);
  return input != nullptr && GetConsoleMode(input, &mode) != 0;
}

bool StandardOutputIsTerminal() { return TakesControlSequences(Standard(STD_OUTPUT_HANDLE)); }

bool StandardErrorIsTerminal() { return TakesControlSequences(Standard(STD_ERROR_HANDLE)); }

void StandardOutputBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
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
