#pragma once
// Which configuration file the program uses, and where its own changes go.
//
// On Linux the file is looked for where users and administrators look for
// it, the first that applies winning:
//   1. the file named by --config;
//   2. the file named by the variable MORVANE_CONFIG;
//   3. the user's file, $XDG_CONFIG_HOME/morvane/Morvane.ini
//      (~/.config/morvane/Morvane.ini when XDG_CONFIG_HOME is unset);
//   4. the system-wide file of the install (/etc/morvane/Morvane.ini for a
//      program in /usr/bin);
//   5. Morvane.ini beside the executable: a build tree, a program unpacked
//      into a folder of its own.
// Places 1 and 2 are taken whether or not the file exists (a name the user
// gives is not passed over); places 3 to 5 only when it does. When none of
// them holds a file, the last place is the answer, and the front end says
// that it is missing.
//
// Windows keeps the file beside the executable (after --config): there the
// places 2 to 4 are not searched.
//
// The program writes (the recent-files list) into the file it uses, except
// into the system-wide file, which belongs to the administrator: its
// changes go to the user's file, made as a copy of the system-wide one at
// the first change.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr char kConfigVariable[] = "MORVANE_CONFIG";

enum class ConfigPlace {
  kOption,         // --config
  kVariable,       // MORVANE_CONFIG
  kUser,           // the user's file
  kSystem,         // the system-wide file
  kProgramFolder,  // beside the executable
};

// What the search looks at. Everything comes in from outside, so that a
// test can put every place into a folder of its own.
struct ConfigInputs {
  std::filesystem::path option;              // --config; empty: not given
  std::optional<std::string> variable;       // MORVANE_CONFIG; unset or empty: not given
  std::optional<std::string> xdgConfigHome;  // XDG_CONFIG_HOME; used only when it is a full path
  std::filesystem::path home;                // the user's home folder; empty: none
  std::filesystem::path systemDir;           // the folder of the system-wide file; empty: none
  std::filesystem::path programDir;          // the executable's folder; empty: the current one
};

struct ConfigCandidate {
  ConfigPlace place;
  std::filesystem::path file;  // empty for a place that names no file (an option not given)
  bool exists = false;         // a regular file (or a link to one) is there
};

struct ConfigChoice {
  std::filesystem::path file;  // the file the program reads
  ConfigPlace place = ConfigPlace::kProgramFolder;
  bool found = false;          // the file exists
  std::string reason;          // why this file, for the user ("named by --config")
  // Where the program's own changes go: the file itself, or, for the
  // system-wide file, the user's file (made from it at the first change).
  // Empty when there is nowhere to write (the system-wide file and no home).
  std::filesystem::path writeFile;
  // Every place in the order of the search, whether it won or not.
  std::vector<ConfigCandidate> places;
};

// The search above, on the given inputs. Looks at the file system only to
// see which files exist.
ConfigChoice ChooseConfigFile(const ConfigInputs& inputs);

// The user's file: $XDG_CONFIG_HOME/morvane/Morvane.ini when XDG_CONFIG_HOME
// is a full path, else <home>/.config/morvane/Morvane.ini; empty when
// neither is known.
std::filesystem::path UserConfigFile(const std::optional<std::string>& xdgConfigHome,
                                     const std::filesystem::path& home);

// The folder of the system-wide file for a program installed in programDir:
// an install under <prefix>/bin keeps it in <prefix>/etc/morvane, and one
// under /usr in /etc/morvane, as the install puts it there. Empty for a
// program that is not in a bin folder.
std::filesystem::path SystemConfigDirFor(const std::filesystem::path& programDir);

// The shared files of an install (the help document): beside the program
// (a build tree, Windows) when name is there, else in <prefix>/share/morvane
// of a program installed in <prefix>/bin. The first of the two when neither
// holds it.
std::filesystem::path ProgramDataFile(const std::filesystem::path& programDir, std::string_view name);

// The search's inputs for this process: its environment, home folder and
// executable, and the --config it was given (empty: none). On Windows only
// the option and the executable's folder.
ConfigInputs ProgramConfigInputs(const std::filesystem::path& option = {});

// Makes `to` ready to take the program's first change when it does not
// exist yet: its folder is made (new folders readable by the user alone)
// and `from`, when it exists, is copied into it, whole or not at all.
// Nothing is done when `to` exists. False, with the reason in *error, when
// it cannot be made.
bool PrepareConfigForWriting(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::string* error = nullptr);

}  // namespace morvane
