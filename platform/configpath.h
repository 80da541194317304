#pragma once
// Where the program's configuration file is.
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// The file name the program forms from its command line on the system it
// was first written for: the command line upper-cased, cut at its first
// ".EXE" (or kept whole when there is none), ".INI" put in its place, and a
// leading double quote skipped. "\"D:\\Tools\\Morvane.exe\" /x" gives
// "D:\\TOOLS\\MORVANE.INI". Text after a NUL byte is not part of a command
// line and is ignored.
std::string ConfigPathFromCommandLine(std::string_view commandLine);

// The folder of the running executable, as the system tells it
// (/proc/self/exe on Linux, GetModuleFileNameW on Windows); empty when it
// does not.
std::filesystem::path ExecutableDir();

// "Morvane.ini" in the folder of the executable (a bare "Morvane.ini", that
// is in the current folder, when that folder is unknown): the file the
// program uses on Windows, and on Linux the last place its search looks
// (platform/configsearch.h, which a front end asks). On Windows, for
// the desktop program Morvane.exe, this is the file the command-line rule
// names when the program is started with its full path, since Windows file
// names ignore case; unlike the rule, it does not depend on how the program
// was started (from a bare command line the rule would name a file in the
// Windows folder), and the other programs beside it share the file.
std::filesystem::path ConfigFilePath();

inline constexpr std::string_view kConfigFileName = "Morvane.ini";

}  // namespace morvane
