#pragma once
// The run of the Windows program: the link's start-up (when no chip
// answers, its message, and the process ends with exit code 1), the main
// window and its message loop, and the link's shutdown.
#include "connection/connection.h"

namespace morvane::win32 {

// The exit code of a run that could not start, could not make its main
// window, or ended with something the bus did not keep.
inline constexpr int kExitFailed = 1;

// Returns the process's exit code.
int RunProgram(const BackendOptions& options = {});

}  // namespace morvane::win32
