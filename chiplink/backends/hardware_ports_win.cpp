/*
 * Windows has no ppdev: its opener always fails with advice, and the adapter list names only sim
 * and ports.
 */
#include "chiplink/backends/hardware_ports_system.h"

namespace morvane {

const char kAdapterNames[] =
    "The adapters are: sim (the simulated chip) and ports (the I/O ports themselves, opened by "
    "Ventrel).";

// Device and calls are ignored; every call returns null.
std::unique_ptr<PortSpace> OpenParport(std::optional<std::string_view>, SystemCalls&, std::string* error) {
  *error =
      "Adapter=ppdev is Linux's parallel-port driver and does not exist on Windows. Use "
      "Adapter=ports, with Ventrel installed and started before the program, or Adapter=sim.";
  return nullptr;
}

}  // namespace morvane
