// A second process for the Windows port tests: reads a port of the bus,
// which this process does not hold (no Ventrel), as the link would.
//   port_fault_helper guarded    with GuardPortInstructions: the fault must
//                                end it with exit code 1 and the message
//   port_fault_helper unguarded  without: the fault is the system's crash
// Exit code 0 would mean that the read went through.
#include <cstring>

#include "chiplink/backends/system_calls.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "guarded") == 0) morvane::GuardPortInstructions();
  else if (std::strcmp(argv[1], "unguarded") != 0) return 2;
  (void)morvane::RealSystemCalls().In(0x379);
  return 0;
}
