#include <windows.h>

#include <cctype>
#include <string>

#include "platform/env.h"
#include "platform/utf8.h"

namespace morvane {

std::optional<std::string> GetEnv(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const std::wstring nameZ = WideFromUtf8(name);
  // The process's own environment block, as the system keeps it: it sees
  // what SetEnvironmentVariable changed, which the C library's copy may not.
  // In UTF-16, so that a file name in a variable comes through whole.
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(nameZ.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_SUCCESS) return std::string();  // set, but empty
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      return Utf8FromWide(value);
    }
    value.resize(n);  // n is the size needed, its terminating NUL included
  }
}

std::vector<std::pair<std::string, std::string>> EnvironmentWithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return found;
  // NAME=VALUE entries, each ending in a NUL, the block in an empty one. The
  // system keeps entries of its own whose names begin with "=" (the current
  // folder of each drive); they never match a prefix of ours.
  for (const wchar_t* entry = block; *entry; entry += std::char_traits<wchar_t>::length(entry) + 1) {
    const std::string utf8 = Utf8FromWide(entry);
    const std::string_view text(utf8);
    const std::size_t eq = text.find('=', 1);
    if (eq == std::string_view::npos || eq < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(text[i])) == std::toupper(static_cast<unsigned char>(prefix[i]));
    if (same)
      found.emplace_back(std::string(text.substr(prefix.size(), eq - prefix.size())), std::string(text.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return found;
}

}  // namespace morvane
