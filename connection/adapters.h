#pragma once
// The adapters this build knows, each with whether it can be opened here
// and, when not, why: for a front end that lists them before anything is
// chosen. Probing opens each real adapter for a moment and closes it again
// without driving a line; the simulated one is checked by its settings.
#include <string>
#include <vector>

#include "connection/backend.h"

namespace morvane {

struct AdapterState {
  std::string name;         // as the Adapter key takes it ("sim", "ppdev:/dev/parport1")
  std::string description;  // what it is
  bool opens = false;       // it could be opened just now
  std::string why;          // when not: why, and what to do
  bool selected = false;    // the one the settings choose (--adapter, MORVANE_ADAPTER, the Adapter key)
};

// Every adapter of this build: sim, ports, ppdev, and on Linux each further
// parallel-port device found under /dev; and the one the settings choose,
// when it is none of these.
std::vector<AdapterState> ProbeAdapters(const BackendOptions& options);

}  // namespace morvane
