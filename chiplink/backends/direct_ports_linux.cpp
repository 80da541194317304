// Opening the ports on Linux: ioperm, or the grant of morvane-ports.
#include "chiplink/backends/direct_ports.h"

#include "chiplink/backends/port_table.h"

namespace morvane {

std::unique_ptr<DirectPorts> DirectPorts::Open(SystemCalls& calls, std::string* error) {
  // Started through morvane-ports (or by a program it started, which passes
  // the ports on): the ports are open, and asking again would fail, since the
  // launcher gave up the capability before exec. The variable only says so;
  // the probe finds out, so that a variable that is not true gives the
  // message below instead of a fault at the first port access.
  const bool announced = PortsAnnounced(calls);
  if (announced && HoldsPortTable(calls)) return std::unique_ptr<DirectPorts>(new DirectPorts(calls, false));
  if (int failure = OpenPortTable(calls)) {
    // Ports handed down without the variable are as good.
    if (!announced && HoldsPortTable(calls)) return std::unique_ptr<DirectPorts>(new DirectPorts(calls, false));
    if (error) {
      *error = DescribePortTableFailure(failure, PortRequester::kProgram, calls);
      if (announced) {
        *error += std::string(" (") + kPortsGrantedVariable +
                  " is set, but this process does not hold the ports: it was not started through "
                  "morvane-ports. Start it that way, or unset the variable.)";
      }
    }
    return nullptr;
  }
  return std::unique_ptr<DirectPorts>(new DirectPorts(calls, true));
}

DirectPorts::~DirectPorts() {
  if (openedHere_) ClosePortTable(calls_);
}

}  // namespace morvane
