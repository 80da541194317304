// The profile functions on Windows: the system's own private-profile calls
// in their wide form, with the checks and the path handling around them that
// the callers rely on everywhere. Names and values are UTF-8 here and UTF-16
// for the system.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/utf8.h"

namespace morvane {
namespace {

using profile_text::SameName;
using profile_text::Trim;

// The file's name for the system calls, in UTF-16, so that any name
// Windows can hold comes through. A name without a folder would be looked
// up in the Windows folder, so a relative name is made absolute first: it
// names the file in the current folder, as it does everywhere else.
// Nothing when the name cannot be made absolute.
std::optional<std::wstring> SystemFileName(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  if (ec) return std::nullopt;
  const std::wstring& wide = full.native();
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  return wide;
}

// Names and values go to the system NUL-terminated.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The largest buffer handed to the system; a caller's larger size reads the
// same as this one.
constexpr std::size_t kMaxBuffer = 1 << 20;

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, std::size_t bufferSize,
                              const std::filesystem::path& file) {
  const std::size_t size = std::min(bufferSize, kMaxBuffer);
  if (size == 0) return {};
  const std::optional<std::wstring> name = SystemFileName(file);
  if (!name || HasNul(section) || HasNul(key) || HasNul(defaultValue)) {
    // The file cannot be named, or a name cannot be handed to the system:
    // the key reads as missing, and the default comes back as the system
    // gives it.
    std::string_view result = defaultValue.substr(0, defaultValue.find('\0'));
    const auto last = result.find_last_not_of(' ');
    result = result.substr(0, last == std::string_view::npos ? 0 : last + 1);
    return std::string(result.substr(0, size - 1));
  }
  std::wstring buffer(size, L'\0');
  const DWORD n = GetPrivateProfileStringW(WideFromUtf8(section).c_str(), WideFromUtf8(key).c_str(),
                                           WideFromUtf8(defaultValue).c_str(), buffer.data(),
                                           static_cast<DWORD>(size), name->c_str());
  buffer.resize(std::min<std::size_t>(n, size - 1));
  return Utf8FromWide(buffer);
}

uint32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                        const std::filesystem::path& file) {
  const std::optional<std::wstring> name = SystemFileName(file);
  if (!name || HasNul(section) || HasNul(key)) return static_cast<uint32_t>(defaultValue);
  return GetPrivateProfileIntW(WideFromUtf8(section).c_str(), WideFromUtf8(key).c_str(), defaultValue,
                               name->c_str());
}

std::vector<std::string> ReadProfileKeys(std::string_view section,
                                         const std::filesystem::path& file) {
  std::vector<std::string> keys;
  const std::optional<std::wstring> name = SystemFileName(file);
  if (!name || HasNul(section)) return keys;
  const std::wstring sectionZ = WideFromUtf8(section);

  // Without a key name the system lists the section's keys, each ended by a
  // NUL, the list by a second one. When the buffer is too small, the list
  // is cut and its length is the buffer's size minus 2: then try again with
  // a larger buffer.
  std::wstring buffer(4096, L'\0');
  DWORD n;
  for (;;) {
    n = GetPrivateProfileStringW(sectionZ.c_str(), nullptr, L"", buffer.data(),
                                 static_cast<DWORD>(buffer.size()), name->c_str());
    if (n + 2 < buffer.size() || buffer.size() >= kMaxBuffer * 16) break;
    buffer.assign(buffer.size() * 4, L'\0');
  }
  std::wstring_view list(buffer.data(), n);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(L'\0'), list.size());
    const std::string key = Utf8FromWide(list.substr(0, end));
    list.remove_prefix(std::min(list.size(), end + 1));
    // Comment lines are no keys; each name counts once, in its first spelling.
    const std::string_view trimmed = Trim(key);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return SameName(k, trimmed); }))
      keys.emplace_back(trimmed);
  }
  return keys;
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::filesystem::path& file) {
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  if (!profile_text::KeepsLines(sectionName, keyName, value) || HasNul(sectionName) ||
      HasNul(keyName) || HasNul(value))
    return false;
  const std::optional<std::wstring> name = SystemFileName(file);
  if (!name) return false;
  return WritePrivateProfileStringW(WideFromUtf8(sectionName).c_str(), WideFromUtf8(keyName).c_str(),
                                    WideFromUtf8(value).c_str(), name->c_str()) != FALSE;
}

}  // namespace morvane
