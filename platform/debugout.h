#pragma once
// Debugger output: the two diagnostic texts of the chip link go here. By
// default they go where the system puts debugger output (SystemDebugOutput);
// tests install a sink to see them.
#include <functional>
#include <string_view>

namespace morvane {

void DebugOutput(std::string_view text);

// Replaces where debugger output goes; an empty function restores the
// system's debugger output. Returns the previous sink.
using DebugSink = std::function<void(std::string_view)>;
DebugSink SetDebugSink(DebugSink sink);

// The system's debugger output itself, whatever sink is installed. On Linux,
// where no debugger collects texts, it is standard error, each text a line
// of its own. On Windows it is OutputDebugStringA: a debugger attached to
// the process (or a viewer of debugger output) sees the text, up to its
// first NUL byte; without one the text goes nowhere.
void SystemDebugOutput(std::string_view text);
// Whether that is the terminal (Linux) or a debugger's, apart from the
// terminal (Windows).
bool SystemDebugOutputIsTerminal();

// The texts on the terminal: standard error, each text a line of its own.
void TerminalDebugOutput(std::string_view text);

}  // namespace morvane
