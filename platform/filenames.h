#pragma once
// Whether two names are names of the same file, as far as their text can
// tell: for keys that stand for a file (the bus marker of a simulated flash
// file), so that every spelling of the same file gives the same key.
#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// The key of a path that has been made absolute and resolved already
// (symbolic links followed, "." and ".." gone): the path itself where file
// names are exact (Linux), upper-cased where they ignore case (Windows).
std::string FileNameKey(const std::filesystem::path& resolved);

// The identity of the file itself, whatever name leads to it (a hard link,
// a symbolic link, another mount of the same file system): its device and
// inode on Linux, its volume serial number and file index on Windows, as
// text. Nothing when the file does not exist or cannot be asked.
std::optional<std::string> FileIdentity(const std::filesystem::path& file);

}  // namespace morvane
