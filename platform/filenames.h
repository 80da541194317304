#pragma once
// Whether two names are names of the same file, as far as their text can
// tell: for keys that stand for a file (the bus marker of a simulated flash
// file), so that every spelling of the same file gives the same key.
#include <filesystem>
#include <string>

namespace morvane {

// The key of a path that has been made absolute and resolved already
// (symbolic links followed, "." and ".." gone): the path itself where file
// names are exact (Linux), upper-cased where they ignore case (Windows).
std::string FileNameKey(const std::filesystem::path& resolved);

}  // namespace morvane
