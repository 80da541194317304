#include <windows.h>

#include <string>

#include "platform/env.h"

namespace morvane {

std::optional<std::string> GetEnv(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const std::string nameZ(name);
  // The process's own environment block, as the system keeps it: it sees
  // what SetEnvironmentVariable changed, which the C library's copy may not.
  std::string value(64, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableA(nameZ.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_SUCCESS) return std::string();  // set, but empty
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, its terminating NUL included
  }
}

}  // namespace morvane
