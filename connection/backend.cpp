#include "connection/backend.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chiplink/backends/hardware_ports.h"
#include "flash/sim_ports.h"
#include "platform/busmarker.h"
#include "platform/configsearch.h"
#include "platform/debugout.h"
#include "platform/env.h"
#include "platform/filenames.h"
#include "platform/profile.h"
#include "platform/utf8.h"
#include "sim/machine.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr char kLinkSection[] = "I2C";
constexpr char kSimSection[] = "SIM";
constexpr std::size_t kSettingBuffer = 4096;
constexpr int kMaxLinks = 40;  // symbolic links followed before giving up, as the system does

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool IsSimAdapter(std::string_view adapter) {
  adapter = Trim(adapter);
  return adapter.size() == 3 && std::tolower(static_cast<unsigned char>(adapter[0])) == 's' &&
         std::tolower(static_cast<unsigned char>(adapter[1])) == 'i' &&
         std::tolower(static_cast<unsigned char>(adapter[2])) == 'm';
}

// The simulator's settings: the file's [SIM] keys, then the MORVANE_SIM_<KEY>
// variables, then the front end's own; each later one wins.
void BuildSimConfig(const BackendOptions& options, const fs::path& file, sim::Config& config) {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string& key : ReadProfileKeys(kSimSection, file))
    settings.emplace_back(key, ReadProfileString(kSimSection, key, "", kSettingBuffer, file));
  for (auto& setting : EnvironmentWithPrefix(kSimVariablePrefix)) settings.push_back(std::move(setting));
  settings.insert(settings.end(), options.simSettings.begin(), options.simSettings.end());
  for (const auto& [key, value] : settings) {
    const std::string problem = sim::ApplySetting(config, key, value);
    if (!problem.empty()) throw BackendError(BackendError::Kind::kSetting, "Simulator setting: " + problem);
  }
}

// The file's real path: symbolic links followed, also a last one whose
// target does not exist yet (the simulator creates the file through it).
fs::path RealPath(fs::path path) {
  std::error_code ec;
  for (int i = 0; i < kMaxLinks; ++i) {
    path = fs::absolute(path, ec);
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// Creates the trace file (keeping what it holds until the trace is written),
// so that a trace that could not be written is refused before the chip is
// touched rather than lost after the work.
void CheckTraceFile(const fs::path& file) {
  std::FILE* trace = OpenFile(Utf8FromPath(file), "ab");
  if (!trace) {
    throw BackendError(BackendError::Kind::kOutputFile,
                       "Cannot write the trace file '" + Utf8FromPath(file) + "': " + std::strerror(errno) + ".");
  }
  std::fclose(trace);
}

uint32_t SimTicks(void* machine) {
  return static_cast<uint32_t>(static_cast<sim::Machine*>(machine)->NowMicros() / 1000);
}

}  // namespace

std::string CheckSimSetting(std::string_view key, std::string_view value) {
  sim::Config scratch;
  return sim::ApplySetting(scratch, key, value);
}

std::string SimulatedBusMarker(const fs::path& flashFile) {
  // FNV-1a of the file's identity, or of its real path while it does not
  // exist: a short name of fixed form, whatever the path holds and however
  // long it is. The two kinds of key never meet.
  const std::optional<std::string> identity = FileIdentity(flashFile);
  const std::string key = identity ? "file " + *identity : "path " + FileNameKey(RealPath(flashFile));
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%s.sim.%016llx", std::string(kBusMarkerName).c_str(),
                static_cast<unsigned long long>(hash));
  return text;
}

std::filesystem::path ChosenConfigFile(const BackendOptions& options) {
  return ChooseConfigFile(ProgramConfigInputs(options.configFile)).file;
}

std::string ChosenAdapter(const BackendOptions& options) {
  if (options.adapter) return *options.adapter;
  if (auto env = GetEnv(kAdapterVariable)) return *env;
  return ReadProfileString(kLinkSection, "Adapter", kDefaultAdapter, 256, ChosenConfigFile(options));
}

Backend::Backend(const BackendOptions& options) {
  config_ = ChooseConfigFile(ProgramConfigInputs(options.configFile));
  configFile_ = config_.file;
  adapter_ = ChosenAdapter(options);
  simulated_ = IsSimAdapter(adapter_);

  if (simulated_) {
    simConfig_ = std::make_unique<sim::Config>();
    BuildSimConfig(options, configFile_, *simConfig_);
    // The trace is written here, when the link stops, so that a failure to
    // write it reaches the user.
    traceFile_ = options.traceFile.empty() ? PathFromUtf8(simConfig_->traceFile) : options.traceFile;
    simConfig_->traceFile.clear();
    if (!simConfig_->flashFile.empty()) markerName_ = SimulatedBusMarker(PathFromUtf8(simConfig_->flashFile));
    if (!traceFile_.empty()) CheckTraceFile(traceFile_);
  } else {
    markerName_ = std::string(kBusMarkerName);
  }

  if (options.debug)
    debug_ = *options.debug;
  else
    debug_ = GetEnv(kDebugVariable).value_or("") == "1";
  // The debugger output reaches the terminal only when asked for. Where the
  // system's debugger output is the terminal, it is muted unless asked for;
  // where it goes to a debugger apart (Windows), it stays there and, when
  // asked for, goes to the terminal instead. A sink that listens (a test's)
  // keeps hearing it either way.
  std::optional<DebugSink> sink;
  if (!debug_ && SystemDebugOutputIsTerminal()) sink = [](std::string_view) {};
  if (debug_ && !SystemDebugOutputIsTerminal()) sink = TerminalDebugOutput;
  if (sink) {
    DebugSink listening = SetDebugSink(std::move(*sink));
    if (listening)
      SetDebugSink(std::move(listening));
    else
      debugSinkInstalled_ = true;
  }
}

Backend::~Backend() {
  StopLink();
  if (debugSinkInstalled_) SetDebugSink({});
}

std::string Backend::SimulatedFlashFile() const { return simConfig_ ? simConfig_->flashFile : std::string(); }

void Backend::StartLink() {
  LinkOptions options;
  options.configFile = configFile_;
  options.carrier = this;
  link_ = std::make_unique<VELQ>(options);
}

std::string Backend::StopLink() {
  if (!link_) return "";
  std::string lost = link_->Shutdown();
  link_.reset();
  return lost;
}

fs::path Backend::MarkerLockFolder() const { return simulated_ ? fs::path() : fs::path(kBusLockFolder); }

PortSpace* Backend::OpenPorts(std::string* error) {
  if (!simulated_) {
    ports_ = OpenHardwarePorts(adapter_, error);
    return ports_.get();
  }
  // The flash file is locked itself before it is read, which keeps a copy
  // off that reached it by another name or from another network namespace.
  // A file that cannot be locked for another reason (a file system without
  // locks) is left to the simulator, which says what is wrong with it.
  const std::string& flashFile = simConfig_->flashFile;
  bool madeEmpty = false;
  if (!flashFile.empty()) {
    std::error_code ec;
    const bool existed = fs::exists(flashFile, ec);
    BusMarkerResult lock = LockBusFile(flashFile);
    if (lock.state == BusMarkerState::Held) {
      *error = DescribeMarkerRefusal(lock);
      return nullptr;
    }
    flashLock_ = std::move(lock.handle);
    madeEmpty = !existed && fs::exists(flashFile, ec);
  }
  try {
    machine_ = std::make_unique<sim::Machine>(*simConfig_);
  } catch (const std::exception& e) {
    *error = std::string("Simulator: ") + e.what();
    flashLock_.Close();
    std::error_code ec;
    if (madeEmpty && fs::file_size(flashFile, ec) == 0) fs::remove(flashFile, ec);  // leave nothing behind
    return nullptr;
  }
  if (!traceFile_.empty()) machine_->EnableTrace(true);
  ports_ = std::make_unique<SimPorts>(*machine_);
  // The link's tick count follows simulated time, so that the chip's
  // command times and the handshake limits agree however fast the host is.
  TimeSource source;
  source.tickCount = &SimTicks;
  source.context = machine_.get();
  previousTime_ = SetTimeSource(source);
  timeInstalled_ = true;
  return ports_.get();
}

std::string Backend::ClosePorts() {
  ports_.reset();
  if (!machine_) return "";
  std::string lost;
  if (!traceFile_.empty()) {
    try {
      machine_->WriteVcd(Utf8FromPath(traceFile_));
    } catch (const std::exception& e) {
      lost = std::string("The trace was not written: ") + e.what();
    }
  }
  // A command whose change the file could not take failed already (the
  // simulator then holds what the file holds); what is left is a flash that
  // differs from its file and cannot be written now.
  if (!machine_->FlashSaved() && !machine_->SaveFlash()) {
    if (!lost.empty()) lost += "\n";
    lost += "The simulated flash was not kept: " + machine_->FlashFileError() +
            " The file does not hold what the chip was given.";
  }
  if (timeInstalled_) SetTimeSource(previousTime_);
  timeInstalled_ = false;
  machine_.reset();
  flashLock_.Close();  // after the machine's last write of the file
  return lost;
}

}  // namespace morvane
