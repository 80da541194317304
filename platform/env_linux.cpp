/*
 * Reads environment variables through the C library: by name with getenv, and by prefix through a
 * scan of the environ array that compares names exactly.
 */
#include "platform/env.h"

#include <cstdlib>

extern char** environ;

namespace morvane {

std::optional<std::string> GetEnv(std::string_view name) {
  // Empty names and names holding '=' or a NUL byte give nothing before getenv is asked.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::pair<std::string, std::string>> EnvironmentWithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  for (char** env = environ; env && *env; ++env) {
    const std::string_view entry(*env);
    const std::size_t eq = entry.find('=');
    // An entry is skipped when it has no '=', or its name is shorter than the prefix or does not
    // begin with it; prefix "MV_" and "MV_PORT=3" give ("PORT", "3").
    if (eq == std::string_view::npos || eq < prefix.size() || entry.substr(0, prefix.size()) != prefix) continue;
    found.emplace_back(std::string(entry.substr(prefix.size(), eq - prefix.size())), std::string(entry.substr(eq + 1)));
  }
  return found;
}

}  // namespace morvane
