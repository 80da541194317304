#include "platform/debugout.h"

namespace morvane {

// No debugger collects texts here: the terminal is the debugger output.
void SystemDebugOutput(std::string_view text) { TerminalDebugOutput(text); }

bool SystemDebugOutputIsTerminal() { return true; }

}  // namespace morvane
