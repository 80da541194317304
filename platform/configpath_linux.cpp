#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/configpath.h"
#include "platform/configsearch.h"
#include "platform/env.h"

namespace morvane {
namespace {

// The home folder: HOME, or when it is unset or empty, the user database's
// entry of the real user.
std::filesystem::path HomeDir() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

ConfigInputs ProgramConfigInputs(const std::filesystem::path& option) {
  ConfigInputs inputs;
  inputs.option = option;
  inputs.variable = GetEnv(kConfigVariable);
  inputs.xdgConfigHome = GetEnv("XDG_CONFIG_HOME");
  inputs.home = HomeDir();
  inputs.programDir = ExecutableDir();
  inputs.systemDir = SystemConfigDirFor(inputs.programDir);
  return inputs;
}

}  // namespace morvane
