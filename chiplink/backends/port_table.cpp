/*
 * Tests whether a port is one of the table's seven pairs, and probes that the process holds all
 * fourteen.
 */
#include "chiplink/backends/port_table.h"

#include <algorithm>

namespace morvane {

bool InPortTable(uint16_t port) {
  return std::any_of(kPortTable.begin(), kPortTable.end(),
                     [port](uint16_t base) { return port == base || port == base + 1; });
}

bool HoldsPortTable(SystemCalls& calls) {
  // Stops at the first port not held.
  for (uint16_t base : kPortTable) {
    if (!calls.PortAccessible(base) || !calls.PortAccessible(static_cast<uint16_t>(base + 1))) return false;
  }
  return true;
}

}  // namespace morvane
