/*
 * Converts between UTF-8 and UTF-16 with the system's code-page calls, each run twice: first to
 * learn the length, then to fill a string of exactly that length. Paths and fopen go through these
 * two conversions.
 */
#include <windows.h>

#include "platform/utf8.h"

namespace morvane {

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  // With no output buffer the call returns the UTF-16 units needed; the input length is given, so
  // no terminator is counted or written.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(WideFromUtf8(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

std::FILE* OpenFile(std::string_view utf8Name, const char* mode) {
  return _wfopen(WideFromUtf8(utf8Name).c_str(), WideFromUtf8(mode).c_str());
}

}  // namespace morvane
