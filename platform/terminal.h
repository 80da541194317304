#pragma once
// Whether the user sits at a terminal: a question asked on a terminal can
// be answered there, one asked of a pipe or a file cannot.

namespace morvane {

// True when standard input is a terminal (on Windows, a console).
bool StandardInputIsTerminal();

}  // namespace morvane
