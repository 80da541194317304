#pragma once
// The run of the desktop program inside its QApplication: the link's
// start-up, the main window, the message loop, and the shutdown.
#include "chiplink/startup.h"

namespace morvane::app {

// Returns the process's exit code: 0, or 1 when the main window could not
// be made (a device entry that does not read). Start-up without a chip ends
// the process itself, with exit code 1.
int RunProgram(const LinkOptions& options = {});

// Waits until every job thread has let go of its object, so that the link
// can be shut down under none.
void WaitForJobThreads();

}  // namespace morvane::app
