/*
 * Passes reads and writes of port-table ports to the system calls; other ports read kFloatingBus
 * and drop writes.
 */
#include "chiplink/backends/direct_ports.h"

#include "chiplink/backends/port_table.h"

namespace morvane {

uint8_t DirectPorts::In(uint16_t port) {
  return InPortTable(port) ? calls_.In(port) : kFloatingBus;
}

void DirectPorts::Out(uint16_t port, uint8_t value) {
  if (InPortTable(port)) calls_.Out(port, value);
}

}  // namespace morvane
