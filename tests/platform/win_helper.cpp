// A second process for the Windows platform tests.
//   platform_win_helper debugout    the debugger-output sequence below, for
//                                   a test that runs the helper under its
//                                   own debugger
//   platform_win_helper configpath  writes ExecutableDir() and
//                                   ConfigFilePath(), a line each
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/configpath.h"
#include "platform/debugout.h"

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
  if (std::strcmp(argv[1], "configpath") == 0) {
    std::printf("%s\n%s\n", morvane::ExecutableDir().string().c_str(),
                morvane::ConfigFilePath().string().c_str());
    return 0;
  }
  return 2;
}
