/*
 * Converts between the core's UTF-8 and the UTF-16 of the wide Windows calls, each with two
 * converter calls: the first only measures the result's length, and the second fills a string of
 * that length. WideLines converts through Wide, then rewrites every line break as "\r\n".
 */
#include "app/win32/text.h"

#include <windows.h>

namespace morvane::win32 {

std::wstring Wide(std::string_view utf8) {
  // Empty input returns at once, so the converter is never handed a length of zero.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideLines(std::string_view utf8) {
  const std::wstring in = Wide(utf8);
  std::wstring out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == L'\r' || in[i] == L'\n') {
      // A "\r\n" pair counts as one break, so "a\r\nb" gives one "\r\n"; "\n\r" is two breaks and
      // gives two.
      if (in[i] == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n') ++i;
      out += L"\r\n";
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace morvane::win32
