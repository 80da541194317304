// A second process for the Windows platform tests.
//   platform_win_helper debugout    the debugger-output sequence below, for
//                                   a test that runs the helper under its
//                                   own debugger
//   platform_win_helper configpath  writes ExecutableDir() and
//                                   ConfigFilePath(), a line each
//   platform_win_helper terminal    exit 0 when standard input is a terminal,
//                                   1 when it is not, 3 when the process has
//                                   no working console at all
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/configpath.h"
#include "platform/debugout.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  if (std::strcmp(argv[1], "debugout") == 0) {
    // The debugger sees the first, third and fourth texts; the second goes to
    // the sink in place then, and is written to standard output.
    morvane::DebugOutput(" Set 'SCL' ERROR.\n");
    std::vector<std::string> sunk;
    morvane::SetDebugSink([&](std::string_view text) { sunk.emplace_back(text); });
    morvane::DebugOutput("to the sink");
    morvane::SetDebugSink({});
    morvane::DebugOutput("Set FE register.");
    morvane::SystemDebugOutput(std::string_view("cut\0here", 8));
    for (const std::string& text : sunk) std::printf("sink: %s\n", text.c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "terminal") == 0) {
    if (morvane::StandardInputIsTerminal()) return 0;
    const HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return 3;
    DWORD mode = 0;
    const bool working = GetConsoleMode(console, &mode) != 0;
    CloseHandle(console);
    return working ? 1 : 3;
  }
  if (std::strcmp(argv[1], "configpath") == 0) {
    std::printf("%s\n%s\n", morvane::ExecutableDir().string().c_str(),
                morvane::ConfigFilePath().string().c_str());
    return 0;
  }
  return 2;
}
