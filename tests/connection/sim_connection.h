#pragma once
// A connection over a simulated chip in memory, started and set up the way
// the front ends start it, with a configuration file of the test's own (a
// simulated chip in memory takes no bus marker, so tests run side by side).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection/connection.h"
#include "sim/machine.h"
#include "tests/image/test_files.h"
#include "tests/support/fakes.h"

namespace morvane::testing {

// The device entries: the simulated chip's default flash id BF01 is a
// 512 KiB device.
inline constexpr char kSimDevices[] =
    "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n"
    "SIM-1M-WHOLE=0xBF03,0xFF,0,1,0xFFFFF\n";

class SimConnection {
 public:
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // Starts the link; sets the device up when the IAP firmware runs.
  explicit SimConnection(const Settings& sim = {}, const std::string& devices = kSimDevices);
  ~SimConnection();

  Connection& connection() { return *connection_; }
  sim::Machine& machine() { return *connection_->GetBackend().Simulator(); }
  const std::string& config() const { return config_; }

 private:
  FakeLinkUi ui_;
  test::TempDir dir_;
  std::string config_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace morvane::testing
