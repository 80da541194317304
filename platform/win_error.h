#pragma once
// Windows only: the system's own text for an error code of GetLastError, for
// messages that say why a system call failed.
#include <cstdint>
#include <string>

namespace morvane {

// "The system cannot find the file specified" for 2: the system's message
// without its trailing full stop and line end, or "error N" when the system
// has none.
std::string WindowsErrorText(uint32_t code);

}  // namespace morvane
