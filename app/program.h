#pragma once
// The run of the desktop program inside its QApplication: the link's
// start-up, the main window, the message loop, and the shutdown.
#include <QString>

#include "connection/connection.h"

namespace morvane::app {

// Returns the process's exit code: 0, or kExitFailed when a setting does
// not hold, the main window could not be made (a device entry that does not
// read), or the bus could not keep what it was given (the simulated flash
// file). Start-up without a chip ends the process itself, with exit code 1.
// A file named is loaded once the window shows, as Load does.
int RunProgram(const BackendOptions& options = {}, const QString& fileToLoad = {});

// The file named on the command line, if any: the first argument after the
// program's name that is no option (or any argument after "--").
QString FileArgument(const QStringList& arguments);

}  // namespace morvane::app
