#include <windows.h>

#include <cstdio>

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

std::optional<std::string> FileIdentity(const std::filesystem::path& file) {
  // No access asked for: only the file's information is read, whoever has
  // it open. Folders need the backup flag to be opened at all.
  const HANDLE handle = CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%lx:%lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
  return std::string(text);
}

}  // namespace morvane
