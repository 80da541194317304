#pragma once
// Bringing the chip link up and down for the desktop program, in one place:
// the connection (the Backend's choice of bus from Morvane.ini, the
// environment and the caller's options, and the link's start), and what the
// user is told when the bus could not keep something at the end. When no
// chip answers, start-up shows its message and ends the process with exit
// code 1, so nothing after StartConnection runs without a chip.
#include <QString>
#include <memory>

#include "connection/connection.h"

class QWidget;

namespace morvane::app {

// The exit code of a run that could not start the link, could not make its
// main window, or ended with something the bus did not keep.
inline constexpr int kExitFailed = 1;

// Reads the settings and starts the link on the chosen bus. Throws
// BackendError for a setting that does not hold (nothing is opened then).
std::unique_ptr<Connection> StartConnection(const BackendOptions& options = {});

// The message box for a setting that does not hold.
void ShowBackendError(const BackendError& error);

// Stops the link. When the bus could not keep something (the simulated
// flash, the trace), says so in a message box over parent and returns
// false.
bool StopConnection(Connection& connection, QWidget* parent = nullptr);

}  // namespace morvane::app
