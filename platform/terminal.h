#pragma once
// Whether the user sits at a terminal: a question asked on a terminal can
// be answered there, one asked of a pipe or a file cannot; a progress line
// redrawn in place makes sense only on a terminal; and a message needs
// somewhere to go.

namespace morvane {

// True when standard input is a terminal (on Windows, a console).
bool StandardInputIsTerminal();

// True when standard output is a terminal that takes the control sequences
// of a line redrawn in place ("\r", "\033[K"). On Windows: a console, which
// is switched to take them; a console that cannot take them counts as none.
bool StandardOutputIsTerminal();
// The same for standard error, where the command line draws its progress.
bool StandardErrorIsTerminal();

// Standard output takes bytes as they are: on Windows it is switched out of
// text mode, which would turn each byte 0x0A into two; on Linux nothing
// changes. For data written to standard output (an image read with "-").
void StandardOutputBinary();

// True when standard error leads somewhere: a terminal, a pipe, a file. A
// Windows program started without a console and without its streams
// redirected has none, and what it has to say needs a message box.
bool StandardErrorAvailable();

}  // namespace morvane
