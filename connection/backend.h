#pragma once
// What carries the bus, chosen by the program for both front ends and the
// tests: the Adapter setting (the configuration file's [I2C] key, over it
// the variable MORVANE_ADAPTER, over that the front end's own choice), and
// for the simulated adapter its settings, its clock and its trace; with
// them the switch of the debugger output. A Backend opens the chosen bus
// for the link and starts the link on it.
//
// The bus marker goes with the bus: every real adapter is the one bus of
// the machine ("VELQObject", on Linux the lock file in /run/lock, which
// holds across network namespaces); a simulated chip whose flash lives in a
// file is a bus of its own, marked by that file itself (its device and
// inode), and the file is locked while the simulator has it, so two
// processes on the same file meet whatever its names or their namespaces,
// and everything else runs side by side; a simulated chip whose flash lives
// in memory meets nobody and takes no marker.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chiplink/startup.h"
#include "platform/configsearch.h"
#include "platform/clock.h"

namespace morvane {

namespace sim {
class Machine;
struct Config;
}  // namespace sim

inline constexpr char kDefaultAdapter[] = "sim";
// What a front end says when the configuration file it reads is missing.
inline constexpr char kNoConfigFileText[] = "No device configuration file found!";
// The variables through which scripts and tests choose without editing the
// configuration file.
inline constexpr char kAdapterVariable[] = "MORVANE_ADAPTER";
inline constexpr char kDebugVariable[] = "MORVANE_DEBUG";
inline constexpr char kSimVariablePrefix[] = "MORVANE_SIM_";

// What a front end may set beyond the configuration file and the
// environment; each one given wins over both.
struct BackendOptions {
  // The configuration file; empty: the first of the places searched
  // (platform/configsearch.h).
  std::filesystem::path configFile;
  // The adapter, as the Adapter key.
  std::optional<std::string> adapter;
  // Simulator settings, as the [SIM] keys (over MORVANE_SIM_<KEY> and the file).
  std::vector<std::pair<std::string, std::string>> simSettings;
  // Where to write the simulated bus trace as a VCD file when the link
  // stops (over the TraceFile key).
  std::filesystem::path traceFile;
  // The debugger output on standard error (over MORVANE_DEBUG=1). A debug
  // sink that listens (a test's) always hears it.
  std::optional<bool> debug;
};

// A setting that does not hold, found before anything of the bus is opened.
class BackendError : public std::runtime_error {
 public:
  enum class Kind {
    kSetting,     // a simulator setting with a bad value
    kOutputFile,  // the trace file cannot be written
  };
  BackendError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class Backend final : public BusCarrier {
 public:
  // Reads the settings and creates the trace file; opens nothing of the
  // bus. Throws BackendError.
  explicit Backend(const BackendOptions& options = {});
  // Stops the link when it still runs; what is lost then goes unreported.
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Starts the link on this bus: the marker, the ports, discovery. When it
  // cannot connect, the link tells the user and ends the process (exit 1).
  void StartLink();
  // Stops the link and closes the bus. Returns "" or, for the user, what
  // the bus could not keep (the simulated flash, the trace).
  std::string StopLink();

  const std::filesystem::path& ConfigFile() const { return configFile_; }
  // Why that file, and where the program's own changes go.
  const ConfigChoice& ConfigLocation() const { return config_; }
  const std::string& Adapter() const { return adapter_; }
  bool Simulated() const { return simulated_; }
  bool DebugOutputShown() const { return debug_; }
  // The file that keeps the simulated flash, as the settings name it; ""
  // for a real adapter or a flash in memory. Known before the link starts.
  std::string SimulatedFlashFile() const;
  // The simulated machine while the link runs on it, else null.
  sim::Machine* Simulator() const { return machine_.get(); }

  // BusCarrier, for the link.
  std::string Name() const override { return adapter_; }
  std::string MarkerName() const override { return markerName_; }
  std::filesystem::path MarkerLockFolder() const override;
  PortSpace* OpenPorts(std::string* error) override;
  std::string ClosePorts() override;

 private:
  ConfigChoice config_;
  std::filesystem::path configFile_;
  std::string adapter_;
  bool simulated_ = false;
  std::unique_ptr<sim::Config> simConfig_;
  std::filesystem::path traceFile_;
  std::string markerName_;
  bool debug_ = false;
  bool debugSinkInstalled_ = false;  // put back when the backend goes

  std::unique_ptr<sim::Machine> machine_;
  BusMarkerHandle flashLock_;  // the simulated flash file, locked while the machine has it
  std::unique_ptr<PortSpace> ports_;
  TimeSource previousTime_;
  bool timeInstalled_ = false;
  std::unique_ptr<VELQ> link_;
};

// The configuration file the options lead to (--config, else the one next
// to the executable), and the adapter they choose (the front end's choice,
// else MORVANE_ADAPTER, else the Adapter key), as a Backend takes them.
std::filesystem::path ChosenConfigFile(const BackendOptions& options);
std::string ChosenAdapter(const BackendOptions& options);

// Checks one simulator setting (as --sim KEY=VALUE) without using it:
// "" when it holds, else what is wrong with it.
std::string CheckSimSetting(std::string_view key, std::string_view value);

// The marker name of a simulated chip whose flash lives in this file: the
// same for every name of the file, hard links included (it follows the
// file's device and inode). A file that does not exist yet is named by its
// real path, the same for every name that leads there (on Windows, whatever
// the letter case); once made, the lock on the file itself keeps a copy
// that names it the other way off.
std::string SimulatedBusMarker(const std::filesystem::path& flashFile);

}  // namespace morvane
