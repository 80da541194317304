#pragma once
// Profile files: the ini file that holds the link's [I2C] keys, the device
// entries of [DEVICE] and the recent-files list of [Olders].
//
// On Windows these are the system's private-profile calls in their wide form
// (GetPrivateProfileStringW, GetPrivateProfileIntW, WritePrivateProfileStringW),
// so that the file may lie in any folder Windows can name; on Linux a reader
// and writer of our own that follows them. Names and values are UTF-8.
//
// What holds for every call here, on both systems:
// - each call reads the file afresh, so a change made by hand or by another
//   call is seen at once; a missing or unreadable file reads as empty;
// - a file name without a folder names a file of the current folder;
// - section and key names are compared without regard to ASCII case, and
//   the blanks (spaces, tabs) around names and values do not count;
// - of two equal keys in a section the first in the file wins;
// - lines whose first non-blank character is ';' are comments; lines in a
//   section without '=' are not keys;
// - writing changes the value of the key in its place (or adds the key at
//   the end of its section, or the section at the end of the file) and
//   leaves the other sections, keys and comments in their order.
//
// Where the systems part:
// - Linux: a section that appears twice is read as one, in file order; a
//   write leaves every other line byte for byte as it was (blank lines, line
//   ends, the blanks around '=') and replaces the file through a temporary
//   file next to it, so a failed write leaves the old file whole.
// - Windows: only the first of two sections of the same name is read; how a
//   write lays out the lines it does not change, and what a failed write
//   leaves, is the system's affair, and so is the file's encoding: a file
//   without a UTF-16 byte-order mark is read and written in the ANSI code
//   page, where a value outside it cannot be kept.
// - Numbers (ReadProfileInt) are as the system reads them; the values the
//   program uses (decimal, "0x" hexadecimal, a missing key) read alike.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// <windows.h> has a profile call of its own named WriteProfileString, a
// macro; a Windows file that includes it does so before this header.
#ifdef WriteProfileString
#undef WriteProfileString
#endif

namespace morvane {

// The value of a key as a string, the way a program reads it into a
// character buffer of bufferSize characters: at most bufferSize - 1
// characters come back (none for a size of 0). A value enclosed in a pair of
// double or of single quotes comes back without them. When the key is
// missing, the default comes back instead, without its trailing spaces (on
// Linux, without its trailing blanks). A key that is present with an empty
// value gives "".
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, std::size_t bufferSize,
                              const std::filesystem::path& file);

// The value of a key as an unsigned integer: blanks skipped, an optional
// sign, then decimal digits, or hexadecimal ones after "0x"; the first
// character that is no digit ends the number, which wraps modulo 2^32 like
// the 32-bit result it models (so "-3" gives 2^32 - 3). A value without any
// digit gives 0. The default comes back only when the key is missing.
// On Windows the number is the system's reading, which parts from this in
// corners (as wine reads it: an empty value gives the default, a number in
// quotes is read without them, and "0X" starts no hexadecimal number).
uint32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                        const std::filesystem::path& file);

// The names of the keys of a section, in their order in the file, each name
// once (its first spelling). Empty for a missing section or file.
std::vector<std::string> ReadProfileKeys(std::string_view section,
                                         const std::filesystem::path& file);

// Sets a key to a value. An existing key keeps its place and its own
// spelling (on Linux also the blanks up to its value); only the value
// changes. A new key goes after the last key of its section, a new section
// at the end of the file; a missing file is created. Returns false, leaving
// the file as it was, when the file cannot be written, and for names or
// values that would break the file's lines apart (a line break anywhere,
// '=' or a leading '[' or ';' in a key, ']' in a section name, an empty
// name); on Windows also for a NUL byte anywhere, which the system calls
// would take as the end of the text.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::filesystem::path& file);

}  // namespace morvane
