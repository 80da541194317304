#include "platform/configsearch.h"

#include <random>
#include <system_error>
#include <vector>

#include "platform/configpath.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr char kAppFolder[] = "morvane";

bool IsFile(const fs::path& file) {
  std::error_code ec;
  return !file.empty() && fs::is_regular_file(file, ec);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return IsFile(a) && IsFile(b) && fs::equivalent(a, b, ec);
}

// The folder's name without "." and "..", and without a trailing separator.
fs::path Normal(const fs::path& dir) {
  fs::path normal = dir.lexically_normal();
  return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

}  // namespace

fs::path UserConfigFile(const std::optional<std::string>& xdgConfigHome, const fs::path& home) {
  // A relative XDG_CONFIG_HOME is not a base folder at all: it is ignored,
  // as if unset.
  if (xdgConfigHome && !xdgConfigHome->empty() && fs::path(*xdgConfigHome).is_absolute())
    return fs::path(*xdgConfigHome) / kAppFolder / kConfigFileName;
  if (home.empty()) return {};
  return home / ".config" / kAppFolder / kConfigFileName;
}

fs::path SystemConfigDirFor(const fs::path& programDir) {
  const fs::path dir = Normal(programDir);
  if (!dir.is_absolute() || dir.filename() != "bin") return {};
  const fs::path prefix = dir.parent_path();
  return (prefix == "/usr" ? fs::path("/etc") : prefix / "etc") / kAppFolder;
}

fs::path ProgramDataFile(const fs::path& programDir, std::string_view name) {
  const fs::path beside = programDir / name;
  if (IsFile(beside)) return beside;
  const fs::path dir = Normal(programDir);
  if (dir.filename() == "bin") {
    const fs::path shared = dir.parent_path() / "share" / kAppFolder / name;
    if (IsFile(shared)) return shared;
  }
  return beside;
}

ConfigChoice ChooseConfigFile(const ConfigInputs& inputs) {
  ConfigChoice choice;
  const std::string variable = inputs.variable.value_or("");
  const fs::path userFile = UserConfigFile(inputs.xdgConfigHome, inputs.home);
  const fs::path systemFile = inputs.systemDir.empty() ? fs::path() : inputs.systemDir / kConfigFileName;
  choice.places = {
      {ConfigPlace::kOption, inputs.option, IsFile(inputs.option)},
      {ConfigPlace::kVariable, fs::path(variable), IsFile(variable)},
      {ConfigPlace::kUser, userFile, IsFile(userFile)},
      {ConfigPlace::kSystem, systemFile, IsFile(systemFile)},
      {ConfigPlace::kProgramFolder, inputs.programDir / kConfigFileName, false},
  };
  ConfigCandidate& beside = choice.places.back();
  beside.exists = IsFile(beside.file);

  auto take = [&](const ConfigCandidate& candidate, std::string reason) {
    choice.file = candidate.file;
    choice.place = candidate.place;
    choice.found = candidate.exists;
    choice.reason = std::move(reason);
  };
  if (!inputs.option.empty()) {
    take(choice.places[0], "named by --config");
  } else if (!variable.empty()) {
    take(choice.places[1], std::string("named by the variable ") + kConfigVariable);
  } else if (choice.places[2].exists) {
    take(choice.places[2], "the user's own file, the first place that holds one");
  } else if (choice.places[3].exists) {
    take(choice.places[3], userFile.empty() ? "the system-wide file: the user has no home folder"
                                            : "the system-wide file: the user has no file of their own");
  } else if (beside.exists) {
    take(beside, userFile.empty() && systemFile.empty()
                     ? "the file beside the program"
                     : "the file beside the program: neither a user's nor a system-wide file exists");
  } else {
    take(beside, "no configuration file exists in any of the places searched");
  }

  // The administrator's file is never written, however it was named.
  const bool system = choice.place == ConfigPlace::kSystem || SameFile(choice.file, systemFile);
  choice.writeFile = system ? userFile : choice.file;
  return choice;
}

bool PrepareConfigForWriting(const fs::path& from, const fs::path& to, std::string* error) {
  auto fail = [&](const std::string& what, const std::error_code& ec) {
    if (error) *error = what + ": " + ec.message();
    return false;
  };
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return true;
  // The folders that are missing, the deepest first; each made here is the
  // user's alone, as the user's configuration folders are meant to be.
  std::vector<fs::path> missing;
  for (fs::path folder = to.parent_path(); !folder.empty() && !fs::is_directory(folder, ec);
       folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (!fs::create_directory(*folder, ec) && ec)
      return fail("Cannot make the folder '" + folder->string() + "'", ec);
    fs::permissions(*folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!IsFile(from)) return true;  // the first change makes the file itself
  // A copy under a name of its own, then put in place: the file the search
  // finds first is never one copied halfway. It is linked in rather than
  // renamed, so that a file another copy of the program made meanwhile
  // (with that copy's change in it) is kept.
  fs::path partial = to;
  partial += ".part-" + std::to_string(std::random_device{}());
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(partial, ec);
    return fail("Cannot copy '" + from.string() + "' to '" + to.string() + "'", ec);
  }
  fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  std::error_code placed;
  fs::create_hard_link(partial, to, placed);
  if (placed && placed != std::errc::file_exists) fs::rename(partial, to, placed);  // no hard links here
  fs::remove(partial, ec);
  if (placed && placed != std::errc::file_exists) return fail("Cannot make '" + to.string() + "'", placed);
  return true;
}

}  // namespace morvane
