/*
 * Implements the config command. It turns --config into search inputs with ProgramConfigInputs,
 * and ChooseConfigFile picks the file from them. The report, the chosen file, the reason, where
 * changes are written and a table of the places searched, goes to standard output even when
 * nothing was found. A missing file adds a hint on standard error and ends with status 4.
 */
#include "cli/config_command.h"

#include <algorithm>
#include <string>
#include <vector>

#include "connection/backend.h"
#include "platform/configsearch.h"

namespace morvane::cli {
namespace {

std::string PlaceName(ConfigPlace place) {
  switch (place) {
    case ConfigPlace::kOption: return "--config";
    case ConfigPlace::kVariable: return kConfigVariable;
    case ConfigPlace::kUser: return "user's file";
    case ConfigPlace::kSystem: return "system-wide";
    case ConfigPlace::kProgramFolder: return "beside program";
  }
  // Reached only for a value outside the listed places; the row then has an empty name.
  return "";
}

// One line per place searched: its name, its file and what was found there.
// Places this system does not search (Windows: all but --config and the
// program's folder) are left out.
std::string PlacesTable(const ConfigChoice& choice, bool searchesUserPlaces) {
  struct Row {
    std::string name, file, state;
  };
  std::vector<Row> rows;
  for (const ConfigCandidate& candidate : choice.places) {
    // The MORVANE_CONFIG variable, the user's file and the system-wide file are the places hidden
    // where the system does not search them.
    const bool userPlace = candidate.place == ConfigPlace::kVariable || candidate.place == ConfigPlace::kUser ||
                           candidate.place == ConfigPlace::kSystem;
    if (userPlace && !searchesUserPlaces) continue;
    Row row{PlaceName(candidate.place), candidate.file.string(), ""};
    // An empty file means the place names none, so the row says why instead of found or missing.
    if (candidate.file.empty()) {
      row.state = candidate.place == ConfigPlace::kOption     ? "not given"
                  : candidate.place == ConfigPlace::kVariable ? "not set"
                                                              : "none (no home folder)";
    } else {
      row.state = candidate.exists ? "found" : "missing";
      // In use is decided by the place, not the path, so a file reached by two places is marked
      // only once.
      if (candidate.place == choice.place) row.state += ", in use";
    }
    rows.push_back(std::move(row));
  }
  // Widths of the longest name and file; with the names "--config" (8) and "beside program" (14),
  // "--config" gets 14 - 8 + 2 = 8 spaces.
  std::size_t nameWidth = 0, fileWidth = 0;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    fileWidth = std::max(fileWidth, row.file.size());
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line = "  " + row.name + std::string(nameWidth - row.name.size() + 2, ' ');
    // A row without a file skips the file column, so its state follows the name directly.
    if (!row.file.empty()) line += row.file + std::string(fileWidth - row.file.size() + 2, ' ');
    text += line + row.state + "\n";
  }
  return text;
}

int RunConfig(Context& context) {
  // Null when --config is not given; the inputs then get an empty path.
  const std::string* option = context.args.Value("config");
  const ConfigInputs inputs = ProgramConfigInputs(option ? std::filesystem::path(*option) : std::filesystem::path());
  const ConfigChoice choice = ChooseConfigFile(inputs);
  // This system searches the user's places when its inputs name any of them.
  const bool searchesUserPlaces = inputs.variable || inputs.xdgConfigHome || !inputs.home.empty() ||
                                  !inputs.systemDir.empty();

  std::string changes;
  // Three cases: nothing writable, changes go back into the file in use, or a separate file that
  // may still have to be made.
  if (choice.writeFile.empty()) {
    changes = "nowhere: the system-wide file is never written, and there is no user's file";
  } else if (choice.writeFile == choice.file) {
    changes = "the same file";
  } else {
    // The error_code form keeps exists from throwing; on an error it counts as absent and the note
    // is added.
    std::error_code ec;
    changes = choice.writeFile.string();
    if (!std::filesystem::exists(choice.writeFile, ec)) changes += " (made from the file in use at the first change)";
  }
  context.out << "Configuration file: " << choice.file.string() << "\n"
              << "Chosen because:     " << choice.reason << "\n"
              << "Changes go to:      " << changes << "\n"
              << "Places, in the order searched:\n"
              << PlacesTable(choice, searchesUserPlaces);
  // The report above is printed first, so the table shows where was looked even when no file
  // exists.
  if (!choice.found) {
    context.err << kNoConfigFileText << "\n"
                << kProgram << ": name the configuration file with --config"
                << (searchesUserPlaces ? std::string(" or ") + kConfigVariable : std::string()) << "\n";
    return kExitNoDevice;
  }
  return kExitSuccess;
}

// Usage errors come from the option parsing in Run, not from RunConfig.
constexpr int kConfigStatuses[] = {kExitSuccess, kExitUsage, kExitNoDevice};

// No options of its own and exactly zero arguments.
const Command kConfig{
    "config",
    "",
    "Show which configuration file is used, and why",
    "Shows the configuration file the other commands use, why it was chosen, and where the program's\n"
    "own changes (the desktop program's recent-files list) go. The places are searched in this order,\n"
    "the first that applies winning: the file named by --config; the file named by MORVANE_CONFIG;\n"
    "the user's file, $XDG_CONFIG_HOME/morvane/Morvane.ini (~/.config/morvane/Morvane.ini when\n"
    "XDG_CONFIG_HOME is unset); the system-wide file of the install (/etc/morvane/Morvane.ini for a\n"
    "program in /usr/bin); Morvane.ini beside the program. On Windows only --config and the file\n"
    "beside the program count. The system-wide file is never written: changes go to the user's file,\n"
    "made from it at the first change. Ends with status 4 when the file in use does not exist.",
    {},
    0,
    0,
    kConfigStatuses,
    RunConfig,
};

}  // namespace

const Command& ConfigCommand() { return kConfig; }

}  // namespace morvane::cli
