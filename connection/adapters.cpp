/*
 * Builds the list of adapters a front end can choose, each with whether it opens now and, if not,
 * why. The simulated adapter is tried by building a Backend forced onto it and catching its
 * BackendError. Each hardware adapter is tried by opening its ports and letting them go at once:
 * the ports, the default parallel port, and every further /dev/parportN. The chosen adapter comes
 * from ChosenAdapter and is matched after trimming and lowering. A non-empty choice that matches
 * no entry is probed on its own and appended, so it is always marked.
 */
#include "connection/adapters.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "chiplink/backends/hardware_ports.h"
#include "chiplink/backends/parport_ports.h"

namespace morvane {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // All blanks, or an empty text, gives an empty string; only spaces and tabs are cut.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The parallel-port devices of the system beyond the first, which "ppdev"
// names: /dev/parport1 and so on, sorted.
std::vector<std::string> FurtherParports() {
  std::vector<std::string> devices;
#ifndef _WIN32
  // A missing or unreadable /dev sets ec and leaves the list empty rather than throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps only names that start with parport and have at least one more character; the next
    // check then demands digits only, so parport12 passes and parport1a does not.
    if (name.rfind("parport", 0) != 0 || name.size() == 7) continue;
    if (!std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    const std::string path = "/dev/" + name;
    // The default port is left out because ProbeAdapters lists it already as plain ppdev.
    if (path != kDefaultParport) devices.push_back(path);
  }
  std::sort(devices.begin(), devices.end());
#endif
  return devices;
}

AdapterState ProbeHardware(const std::string& name, const std::string& description) {
  AdapterState state;
  state.name = name;
  state.description = description;
  std::string error;
  std::unique_ptr<PortSpace> ports = OpenHardwarePorts(name, &error);
  // The port space is released when ports leaves scope on return, so the adapter is held only for
  // this call.
  state.opens = ports != nullptr;
  if (!state.opens) state.why = error;
  return state;
}

}  // namespace

std::vector<AdapterState> ProbeAdapters(const BackendOptions& options) {
  std::vector<AdapterState> states;

  // The simulated adapter opens whenever its settings hold; the settings
  // also name the adapter chosen.
  AdapterState sim;
  sim.name = kDefaultAdapter;
  sim.description = "the simulated adapter and chip (no hardware needed)";
  std::string selected;
  BackendOptions settings = options;
  settings.traceFile.clear();  // nothing is written by a look at the adapters
  // Forcing sim sends the Backend down its simulated path whatever the settings choose; only a
  // BackendError marks it unusable, and any other exception propagates.
  settings.adapter = kDefaultAdapter;
  try {
    Backend simulated(settings);
    const std::string flash = simulated.SimulatedFlashFile();
    sim.description += flash.empty() ? ", its flash in memory" : ", its flash kept in " + flash;
    sim.opens = true;
  } catch (const BackendError& error) {
    sim.why = error.what();
  }
  selected = ChosenAdapter(options);
  states.push_back(sim);

#ifdef _WIN32
  states.push_back(ProbeHardware("ports", "the I/O ports themselves, opened to this program by Ventrel"));
#else
  states.push_back(ProbeHardware("ports", "the I/O ports themselves (root, or a start through morvane-ports)"));
#endif
  states.push_back(ProbeHardware("ppdev", std::string("a parallel-port adapter on ") + kDefaultParport +
                                              " through the kernel's parport driver"));
  for (const std::string& device : FurtherParports())
    states.push_back(ProbeHardware("ppdev:" + device, "a parallel-port adapter on " + device));

  const std::string chosen = Lower(Trimmed(selected));
  bool found = false;
  for (AdapterState& state : states) {
    // The default parallel port may be chosen either as ppdev or as ppdev: followed by its path;
    // both mark the ppdev entry.
    if (Lower(state.name) == chosen || (chosen == "ppdev:" + std::string(kDefaultParport) && state.name == "ppdev")) {
      state.selected = found = true;
    }
  }
  if (!found && !chosen.empty()) {
    // Probed under the trimmed name in its own letter case, not the lowered one.
    AdapterState other = ProbeHardware(Trimmed(selected), "the adapter the settings name");
    other.selected = true;
    states.push_back(other);
  }
  return states;
}

}  // namespace morvane
