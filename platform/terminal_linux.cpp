/*
 * Answers each terminal question with a POSIX call on the matching standard descriptor; standard
 * output needs no binary switch.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace morvane {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void StandardOutputBinary() {}

// F_GETFD fails with EBADF when descriptor 2 is closed, so any open descriptor counts.
bool StandardErrorAvailable() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

}  // namespace morvane
