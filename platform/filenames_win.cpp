#include <windows.h>

#include "platform/filenames.h"

namespace morvane {

std::string FileNameKey(const std::filesystem::path& resolved) {
  // Upper-cased as the system compares names, in the wide characters the
  // file system keeps them in; one separator for both.
  std::wstring name = resolved.wstring();
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
  std::string key(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), key.data(), n, nullptr, nullptr);
  return key;
}

}  // namespace morvane
