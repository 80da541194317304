#pragma once
// Names of this test run for system-wide objects (bus markers), so that a
// copy of the program or another test running on the machine never meets
// them: the process id is part of each name.
#include <string>
#include <string_view>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace morvane::test {

inline std::string UniqueName(std::string_view prefix, std::string_view what) {
#ifdef _WIN32
  const long long pid = _getpid();
#else
  const long long pid = ::getpid();
#endif
  return std::string(prefix) + "." + std::string(what) + "." + std::to_string(pid);
}

}  // namespace morvane::test
