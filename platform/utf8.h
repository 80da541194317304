#pragma once
// Names of files as text. The program keeps all its text, file names
// included, in UTF-8 on both systems; a path is made from such a text, and
// turned back into one, only through these functions.
//
// Linux: a path's bytes are its text, unchanged. Windows: a path holds
// UTF-16, and these convert between it and UTF-8, so that any name Windows
// can hold comes through (the C++ library's own conversions of narrow text
// go through a code page that holds few of them).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a path given as UTF-8 text (on Windows through _wfopen).
std::FILE* OpenFile(std::string_view utf8Name, const char* mode);

#ifdef _WIN32
// For the system's wide calls: UTF-8 to UTF-16 and back. Bytes that are no
// UTF-8 become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
#endif

}  // namespace morvane
