#pragma once
// morvane-cli: the command-line front end. The program is a table of
// commands, each with its own options, help text and exit statuses, behind a
// few global options:
//
//   morvane-cli [global options] COMMAND [arguments]
//
// Everything a command prints goes to the streams of its Context, so that the
// program can be run in-process as well as from main(): data (an image read
// with "-", a dump, a listing, --json) to its standard output, statuses,
// progress and errors to its standard error.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace morvane::cli {

inline constexpr std::string_view kProgram = "morvane-cli";
// What --version says after the version: the program's license.
inline constexpr std::string_view kLicenseText =
    "Copyright (C) the Morvane developers.\n"
    "License GPL-2.0-or-later: GNU GPL version 2 or later <https://www.gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
// The command line does not parse: an unknown command or option, a missing
// or extra argument, a bad option value.
inline constexpr int kExitUsage = 2;
// A file that does not load as an image ("Illegal File Type"), or an output
// file that cannot be written.
inline constexpr int kExitFileError = 3;
// The link cannot start: no chip answers, the bus is held by another
// process, or the adapter cannot be opened.
inline constexpr int kExitLinkFailed = 1;
// The chip's IAP firmware does not run, or the configuration does not support
// the chip's flash device (or one of its entries does not read).
inline constexpr int kExitNoDevice = 4;
// A job or chip command failed ("FAIL!", "FAILED!"), a verify difference included.
inline constexpr int kExitJobFailed = 5;
// Cancelled with Ctrl-C.
inline constexpr int kExitCanceled = 130;

struct ExitStatusInfo {
  int code;
  std::string_view meaning;
};

// Every exit status with its meaning, for the help texts.
std::span<const ExitStatusInfo> ExitStatuses();

// How much a command tells on standard error besides its errors.
enum class Verbosity {
  kQuiet,    // -q: errors only
  kNormal,   // statuses and progress
  kVerbose,  // -v: each step as well, and the chip link's debugger output
};

struct Context {
  std::ostream& out;
  std::ostream& err;
  // The global options and the command's own; positional holds the
  // command's arguments.
  const ParsedArgs& args;
  // A failure found after the command's own result (the bus closed at its
  // end could not keep what it was given): the status of the run, unless
  // the command failed already.
  std::optional<int> lateFailure;
  Verbosity verbosity = Verbosity::kNormal;

  // Where statuses and progress go: standard error, unless -q.
  std::ostream& Status() { return verbosity == Verbosity::kQuiet ? silent : err; }
  // Where the steps go: standard error with -v only.
  std::ostream& Step() { return verbosity == Verbosity::kVerbose ? err : silent; }
  // Takes what is not to be shown.
  std::ostream silent{nullptr};
};

struct Command {
  std::string_view name;
  std::string_view arguments;    // the positional arguments, for the usage line ("IN OUT")
  std::string_view summary;      // one line in the program's help
  std::string_view description;  // the body of the command's help
  std::span<const OptionSpec> options;
  size_t minArgs = 0;
  size_t maxArgs = 0;
  std::span<const int> exitStatuses;  // the statuses the command can end with
  int (*run)(Context& context) = nullptr;
};

// The command table, in the order of the program's help.
std::span<const Command> Commands();

// Options that apply to every command; given before the command name or
// among its arguments.
std::span<const OptionSpec> GlobalOptions();

// Runs the program on its arguments (without the program name) and returns
// the exit status.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// main() of morvane-cli: Run on the process's arguments and standard streams.
int Main(int argc, char** argv);
// The same with the arguments (without the program name) in UTF-8.
int Main(std::vector<std::string> args);

// Tells a usage error: the message, then where to find the help.
int ReportUsageError(Context& context, const Command* command, std::string_view message);

}  // namespace morvane::cli
