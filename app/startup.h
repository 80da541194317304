#pragma once
// Bringing the chip link up and down for the desktop program, in one place:
// what carries the bus (chosen by the Backend from Morvane.ini, the
// environment and the caller's options), how the window names it, and what
// the user is told when the bus could not keep something at the end. When no
// chip answers, start-up shows its message and ends the process with exit
// code 1, so nothing after StartBackend runs without a chip.
#include <QString>
#include <memory>

#include "connection/backend.h"

class QWidget;

namespace morvane::app {

// The exit code of a run that could not start the link, could not make its
// main window, or ended with something the bus did not keep.
inline constexpr int kExitFailed = 1;

// Reads the settings and starts the link on the chosen bus. Throws
// BackendError for a setting that does not hold (nothing is opened then).
std::unique_ptr<Backend> StartBackend(const BackendOptions& options = {});

// The message box for a setting that does not hold.
void ShowBackendError(const BackendError& error);

// What carries the bus, for the status bar: "Simulated chip" (with its flash
// file when it keeps one), or the adapter and its port.
QString BusDescription(const Backend& backend);

// Stops the link. When the bus could not keep something (the simulated
// flash, the trace), says so in a message box over parent and returns
// false.
bool StopBackend(Backend& backend, QWidget* parent = nullptr);

}  // namespace morvane::app
