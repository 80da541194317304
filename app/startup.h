#pragma once
// Bringing the chip link up for the desktop program, in one place: which
// options the link starts with, and how the window names what carries the
// bus. When no chip answers, start-up shows its message and ends the process
// with exit code 1, so nothing after StartLink runs without a chip.
#include <QString>
#include <memory>

#include "chiplink/startup.h"

namespace morvane::app {

// Starts the link with these options (the defaults: Morvane.ini next to the
// executable, the adapter from MORVANE_ADAPTER or the file).
std::unique_ptr<VELQ> StartLink(const LinkOptions& options = {});

// What carries the bus, for the status bar: "Simulated chip" (with its flash
// file when it keeps one), or the adapter and its port.
QString BusDescription();

}  // namespace morvane::app
