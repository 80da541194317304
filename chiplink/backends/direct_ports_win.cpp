// Opening the ports on Windows: Ventrel opened them to this process before
// it started, or nobody did. The program can only find out which.
#include "chiplink/backends/direct_ports.h"
#include "chiplink/backends/port_table.h"

namespace morvane {

std::unique_ptr<DirectPorts> DirectPorts::Open(SystemCalls& calls, std::string* error) {
  // Each port probed with a read whose fault is caught: a process that does
  // not hold the ports learns it here, not from a crash at its first access.
  if (!HoldsPortTable(calls)) {
    if (error) *error = NoPortAccessText();
    return nullptr;
  }
  // Should the ports go away all the same, the fault of the next access
  // still ends the program with that message, not with a crash.
  if (&calls == &RealSystemCalls()) GuardPortInstructions();
  return std::unique_ptr<DirectPorts>(new DirectPorts(calls, false));
}

DirectPorts::~DirectPorts() = default;  // the ports stay open as Ventrel opened them

}  // namespace morvane
