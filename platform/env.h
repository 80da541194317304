#pragma once
// Environment overrides: scripts and tests set variables to change settings
// without editing the configuration file.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// The value of an environment variable; nothing when it is not set (a
// variable set to "" gives ""). Names that cannot be variable names (empty,
// holding '=' or a NUL byte) give nothing.
std::optional<std::string> GetEnv(std::string_view name);

// The variables whose names begin with prefix, as (the rest of the name,
// value) pairs in the environment's order. Names are compared as the system
// compares them: exactly on Linux, without regard to case on Windows.
std::vector<std::pair<std::string, std::string>> EnvironmentWithPrefix(std::string_view prefix);

}  // namespace morvane
