#include <windows.h>

#include <string>

#include "platform/configpath.h"
#include "platform/configsearch.h"

namespace morvane {

std::filesystem::path ExecutableDir() {
  // The full name of the executable, in UTF-16 so that any folder name comes
  // through; the buffer grows until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return {};  // longer than any Windows path
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path();
}

// Windows keeps the file beside the executable: only --config goes before it.
ConfigInputs ProgramConfigInputs(const std::filesystem::path& option) {
  ConfigInputs inputs;
  inputs.option = option;
  inputs.programDir = ExecutableDir();
  return inputs;
}

}  // namespace morvane
