#include <unistd.h>

#include "platform/terminal.h"

namespace morvane {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace morvane
