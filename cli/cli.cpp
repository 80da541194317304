/*
 * Runs the command line. It first parses the global options before the command name, leaving in
 * used where that name is. It then parses the remaining words against the command's own options,
 * --help and the other global options, into the same ParsedArgs. Help and version answer before
 * any command runs, and -q or -v set the Context's verbosity. The count of positional arguments is
 * checked against the command's range before its run function is called. A UsageError becomes
 * status 2 with a pointer to the help, and a late failure held in the Context replaces a
 * successful status.
 */
#include "cli/cli.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/chip_commands.h"
#include "cli/config_command.h"
#include "cli/image_commands.h"
#include "cli/list_commands.h"
#include "platform/console.h"
#include "platform/interrupt.h"

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "unknown"
#endif

namespace morvane::cli {
namespace {

// The statuses in the order every help text lists them; ExitStatusHelp filters this table, so a
// code a command lists but this table lacks never shows.
constexpr ExitStatusInfo kExitStatuses[] = {
    {kExitSuccess, "success"},
    {kExitLinkFailed, "the link cannot start: no chip answers, the bus is held, or the adapter cannot be opened"},
    {kExitUsage, "usage error: unknown command or option, missing or extra argument, bad option value or range"},
    {kExitFileError, "a file that does not load (\"Illegal File Type\"), or an output file that cannot be written"},
    {kExitNoDevice, "no IAP firmware runs, or the configuration file is missing or does not support the chip's flash device"},
    {kExitJobFailed, "a job or chip command failed (\"FAIL!\", \"FAILED!\"): a verify difference, an I2C bus error"},
    {kExitCanceled, "cancelled with Ctrl-C"},
};

// "--help" belongs to the program and to every command.
constexpr OptionSpec kHelpOption{"help", 'h', "", true, "Show this help and exit"};

// Only the help text of --adapter differs between Windows and other systems; the table has the
// same entries on both.
constexpr OptionSpec kGlobalOptions[] = {
    kHelpOption,
    {"version", 0, "", false, "Show the program's version and license and exit"},
#ifdef _WIN32
    {"adapter", 0, "NAME", false, "What carries the bus: sim or ports (as the Adapter key)"},
#else
    {"adapter", 0, "NAME", false, "What carries the bus: sim, ports, ppdev or ppdev:/dev/parportN (as the Adapter key)"},
#endif
    {"sim", 0, "KEY=VALUE", true, "A setting of the simulated chip (as a key of [SIM])"},
    {"trace", 0, "FILE", false, "Write the simulated bus's SCL and SDA as a VCD file"},
    {"config", 0, "FILE", false, "The configuration file (default: the first found; see the command config)"},
    {"debug", 0, "", false, "Show the debugger output of the chip link on standard error (as MORVANE_DEBUG=1)"},
    {"quiet", 'q', "", false, "Show errors only: no statuses, no progress"},
    {"verbose", 'v', "", false,
     "Show each step as well (the start-up's findings, the block plan, each job of the chain) and the chip link's "
     "debugger output"},
};

// Exact, case-sensitive match on the name; nullptr when nothing matches, which Run reports as an
// unknown command.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// An empty codes span (as ProgramHelp passes) lists every status; otherwise only those in codes,
// in this table's order rather than the command's.
std::string ExitStatusHelp(std::span<const int> codes) {
  std::string text = "Exit statuses:\n";
  for (const ExitStatusInfo& status : ExitStatuses()) {
    if (!codes.empty() && std::find(codes.begin(), codes.end(), status.code) == codes.end()) continue;
    // Pads the code so the meanings line up in one column: "  5" gets four spaces and "  130" two,
    // both reaching seven characters.
    text += "  " + std::to_string(status.code) + (status.code < 10 ? "    " : status.code < 100 ? "   " : "  ");
    text += std::string(status.meaning) + "\n";
  }
  return text;
}

// The global options other than --help, which a command's table carries itself.
std::vector<OptionSpec> GlobalOptionsAfterCommand() {
  // Matched by name, so only --help is dropped; Run puts --help in its own table between the
  // command's options and these.
  std::vector<OptionSpec> specs;
  for (const OptionSpec& option : GlobalOptions()) {
    if (option.name != kHelpOption.name) specs.push_back(option);
  }
  return specs;
}

// For the config command, whose arguments are empty, this gives "Usage: morvane-cli [global
// options] config [options]".
std::string UsageLine(const Command& command) {
  std::string line = "Usage: " + std::string(kProgram) + " [global options] " + std::string(command.name);
  if (!command.arguments.empty()) line += " " + std::string(command.arguments);
  line += " [options]\n";
  return line;
}

void PrintVersion(std::ostream& out) { out << kProgram << " " << MORVANE_VERSION << "\n" << kLicenseText; }

void ProgramHelp(std::ostream& out) {
  std::string text = "Usage: " + std::string(kProgram) + " [global options] COMMAND [arguments]\n\n";
  text +=
      "Programs the flash of a VELQ display-processor chip over its I2C bus: writes, reads back, verifies\n"
      "and erases it; and works with flash images: raw binary, Intel HEX and S-record files, converted\n"
      "and dumped.\n"
      "Without hardware everything runs against the simulated chip (--adapter sim, the default).\n"
      "Data (an image read to \"-\", a dump, a listing, --json) goes to standard output; statuses,\n"
      "progress and errors go to standard error.\n\n"
      "Commands:\n";
  // Width of the longest "name arguments" head; each head is padded to width + 3, so all summaries
  // start in one column and the padding never goes negative.
  size_t width = 0;
  for (const Command& command : Commands()) {
    width = std::max(width, command.name.size() + 1 + command.arguments.size());
  }
  for (const Command& command : Commands()) {
    std::string head = std::string(command.name) + " " + std::string(command.arguments);
    text += "  " + head + std::string(width + 3 - head.size(), ' ') + std::string(command.summary) + "\n";
  }
  text += "\nGlobal options:\n" + OptionHelp(GlobalOptions());
  text += "\nRun '" + std::string(kProgram) + " COMMAND --help' for the arguments and options of a command.\n\n";
  text += ExitStatusHelp({});
  out << text;
}

void CommandHelp(std::ostream& out, const Command& command) {
  std::string text = UsageLine(command) + "\n" + std::string(command.description) + "\n";
  // The command's own table lacks --help, so it is appended here to show in the list; the global
  // options are only referred to.
  std::vector<OptionSpec> specs(command.options.begin(), command.options.end());
  specs.push_back(kHelpOption);
  text += "\nOptions:\n" + OptionHelp(specs);
  text += "\nGlobal options (before or after the command name): see '" + std::string(kProgram) + " --help'.\n\n";
  text += ExitStatusHelp(command.exitStatuses);
  out << text;
}

}  // namespace

std::span<const ExitStatusInfo> ExitStatuses() { return kExitStatuses; }

std::span<const OptionSpec> GlobalOptions() { return kGlobalOptions; }

std::span<const Command> Commands() {
  // Built once, on the first call, by copying each Command its factory returns; the order here is
  // the order of the program's help.
  static const Command table[] = {
      InfoCommand(),    WriteCommand(),   ReadCommand(),        VerifyCommand(),
      EraseCommand(),   LockBootBlockCommand(), RestartCommand(), EnterIapCommand(),
      ListDevicesCommand(), ListAdaptersCommand(), ConvertCommand(), DumpCommand(),
      ConfigCommand(),
  };
  return table;
}

// With a command, the hint names it ("morvane-cli config --help"); without one, it points at the
// program's help. Returns kExitUsage so callers can return it directly.
int ReportUsageError(Context& context, const Command* command, std::string_view message) {
  context.err << kProgram << ": " << message << "\n";
  context.err << "Try '" << kProgram << (command ? " " + std::string(command->name) : std::string()) << " --help'.\n";
  return kExitUsage;
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArgs parsed;
  // Context keeps a reference to parsed, so parsed must be declared first and live as long as the
  // context.
  Context context{out, err, parsed, std::nullopt};
  // Kept outside the try so the catch can name the command in its hint once it is known.
  const Command* command = nullptr;
  try {
    size_t used = 0;
    const std::span<const OptionSpec> globalTables[] = {GlobalOptions()};
    ParseOptions(args, globalTables, true, parsed, used);
    // Only global options were given: --help wins over --version, and anything else is a missing
    // command.
    if (used == args.size()) {
      if (parsed.Has("help")) {
        ProgramHelp(out);
        return kExitSuccess;
      }
      if (parsed.Has("version")) {
        PrintVersion(out);
        return kExitSuccess;
      }
      return ReportUsageError(context, nullptr, "no command given");
    }
    command = FindCommand(args[used]);
    if (command == nullptr) return ReportUsageError(context, nullptr, "unknown command '" + args[used] + "'");

    const std::vector<OptionSpec> globals = GlobalOptionsAfterCommand();
    const OptionSpec help[] = {kHelpOption};
    // The same parsed receives these options, so a global option counts alike whether it comes
    // before or after the command name.
    const std::span<const OptionSpec> commandTables[] = {command->options, help, globals};
    size_t commandUsed = 0;
    ParseOptions(args.subspan(used + 1), commandTables, false, parsed, commandUsed);
    // This also catches a --help given before the command name ("--help info"), which therefore
    // shows the command's help, not the program's.
    if (parsed.Has("help")) {
      CommandHelp(out, *command);
      return kExitSuccess;
    }
    if (parsed.Has("version")) {
      PrintVersion(out);
      return kExitSuccess;
    }
    // Checked after both parses, so -q before the name and -v after it conflict as well.
    if (parsed.Has("quiet") && parsed.Has("verbose"))
      return ReportUsageError(context, command, "-q and -v cannot go together");
    if (parsed.Has("quiet")) context.verbosity = Verbosity::kQuiet;
    if (parsed.Has("verbose")) context.verbosity = Verbosity::kVerbose;
    const size_t count = parsed.positional.size();
    // For example config has minArgs and maxArgs 0, so "config x" gives "too many arguments for
    // 'config'; it takes no arguments".
    if (count < command->minArgs || count > command->maxArgs) {
      std::string message = count < command->minArgs ? "missing argument" : "too many arguments";
      message += " for '" + std::string(command->name) + "'; it takes ";
      message += command->arguments.empty() ? std::string("no arguments") : std::string(command->arguments);
      return ReportUsageError(context, command, message);
    }
    const int status = command->run(context);
    // A late failure only replaces success; a status the command itself failed with stays.
    return status == kExitSuccess && context.lateFailure ? *context.lateFailure : status;
  } catch (const UsageError& error) {
    return ReportUsageError(context, command, error.what());
  }
}

// Skips argv[0] when it exists; with argc 0 the argument list is empty.
int Main(int argc, char** argv) { return Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }

int Main(std::vector<std::string> args) {
  std::ios::sync_with_stdio(false);
  const ConsoleText text;  // the UTF-8 text readable on a Windows console too
  const EndOnInterrupt end(kExitCanceled);  // also a closed console, and Ctrl-C during a save
  const int status = Run(args, std::cout, std::cerr);
  // Flushed while text and end, which end with this function, still live.
  std::cout.flush();
  return status;
}

}  // namespace morvane::cli
