/*
 * Opens the ppdev adapter on Linux: no device means the default parport, an empty one is refused,
 * and any other is opened as written.
 */
#include "chiplink/backends/hardware_ports_system.h"
#include "chiplink/backends/parport_ports.h"

namespace morvane {

const char kAdapterNames[] =
    "The adapters are: sim (the simulated chip), ports (the I/O ports themselves: root, or a "
    "start through morvane-ports), ppdev (a parallel-port adapter on /dev/parport0), "
    "ppdev:/dev/parportN (one on another parallel port).";

std::unique_ptr<PortSpace> OpenParport(std::optional<std::string_view> device, SystemCalls& calls,
                                       std::string* error) {
  if (!device) return ParportPorts::Open(kDefaultParport, calls, error);
  // "ppdev:" with nothing after the colon lands here, instead of quietly taking the default
  // device.
  if (device->empty()) {
    *error =
        "Adapter=ppdev: names no device. Write the parallel-port device after the colon, "
        "such as ppdev:/dev/parport1, or ppdev alone for /dev/parport0.";
    return nullptr;
  }
  return ParportPorts::Open(std::string(*device), calls, error);
}

}  // namespace morvane
