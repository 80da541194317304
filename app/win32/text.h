#pragma once
// The window speaks UTF-16 (the wide calls of Windows); the core's texts
// and names are UTF-8.
#include <string>
#include <string_view>

namespace morvane::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// A text for a window that shows several lines (message boxes, edits): its
// line breaks, "\r", "\n" or both, as "\r\n".
std::wstring WideLines(std::string_view utf8);

}  // namespace morvane::win32
