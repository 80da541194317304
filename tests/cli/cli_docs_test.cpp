// The man page and the bash completion of morvane-cli against the program's
// own tables: every command, option, exit status, variable, adapter and
// simulator key is documented and completed, and nothing is documented or
// completed that the program does not have. A command or option added to
// the tables without its documentation fails here.

// GCC 12 warns of a member of std::function inside <regex> as maybe used
// uninitialised when built with the sanitizers; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chiplink/backends/hardware_ports.h"
#include "cli/cli.h"
#include "connection/backend.h"
#include "platform/configsearch.h"
#include "tests/image/test_files.h"

namespace morvane::cli {
namespace {

using Names = std::set<std::string>;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Names Words(const std::string& text) {
  Names words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// The long options ("--name") and one-letter ones ("-h") of a roff line,
// whose hyphens are written "\-".
Names RoffOptions(const std::string& line) {
  Names options;
  static const std::regex option(R"((\\-)?\\-([a-z0-9](?:[a-z0-9]|\\-)*))");
  for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
    std::string name = (*it)[2];
    name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
    options.insert(((*it)[1].matched ? "--" : "-") + name);
  }
  return options;
}

// A man page cut into its sections (.SH) and, within them, subsections
// (.SS): for each, the lines that follow the heading.
struct ManPage {
  std::map<std::string, std::vector<std::string>> sections;
  std::map<std::string, std::vector<std::string>> commandSections;  // .SS of COMMANDS, by its first word

  explicit ManPage(const std::string& text) {
    std::string section, subsection;
    for (const std::string& line : Lines(text)) {
      if (line.rfind(".SH ", 0) == 0) {
        section = line.substr(4);
        subsection.clear();
        sections[section];
      } else if (line.rfind(".SS ", 0) == 0 && section == "COMMANDS") {
        std::string heading = line.substr(4);
        if (!heading.empty() && heading.front() == '"') heading.erase(0, 1);
        subsection = heading.substr(0, heading.find_first_of(" \\\""));
        commandSections[subsection];
      } else if (!subsection.empty()) {
        commandSections[subsection].push_back(line);
      } else if (!section.empty()) {
        sections[section].push_back(line);
      }
    }
  }

  // The options named in the item lines (the line after each .TP).
  static Names ItemOptions(const std::vector<std::string>& lines) {
    Names options;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] != ".TP") continue;
      for (const std::string& option : RoffOptions(lines[i + 1])) options.insert(option);
    }
    return options;
  }
  static std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

Names OptionNames(std::span<const OptionSpec> options) {
  Names names;
  for (const OptionSpec& option : options) {
    names.insert("--" + std::string(option.name));
    if (option.alias) names.insert(std::string("-") + option.alias);
  }
  return names;
}

Names CommandNames() {
  Names names;
  for (const Command& command : Commands()) names.insert(std::string(command.name));
  return names;
}

// The simulator's keys, as its message for an unknown one lists them.
Names SimulatorKeys() {
  const std::string message = CheckSimSetting("NoSuchKey", "1");
  const std::string lead = "the keys are: ";
  const std::size_t at = message.find(lead);
  EXPECT_NE(at, std::string::npos) << message;
  std::string list = message.substr(at + lead.size());
  if (!list.empty() && list.back() == '.') list.pop_back();
  Names keys;
  std::istringstream in(list);
  for (std::string key; std::getline(in, key, ',');) keys.insert(key.substr(key.find_first_not_of(' ')));
  return keys;
}

TEST(ManPage, DocumentsEveryCommandOptionAndExitStatus) {
  ManPage page(ReadText(MORVANE_MAN_CLI));

  ASSERT_TRUE(page.sections.count("OPTIONS"));
  EXPECT_EQ(ManPage::ItemOptions(page.sections.at("OPTIONS")), OptionNames(GlobalOptions()))
      << "the global options, each an item of OPTIONS";

  Names documented;
  for (const auto& [name, lines] : page.commandSections) documented.insert(name);
  EXPECT_EQ(documented, CommandNames()) << "each command a subsection of COMMANDS";
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    const auto found = page.commandSections.find(std::string(command.name));
    if (found == page.commandSections.end()) continue;
    EXPECT_EQ(ManPage::ItemOptions(found->second), OptionNames(command.options))
        << "the command's options, each an item of its subsection";
  }

  Names statuses, expected;
  const std::vector<std::string>& exit = page.sections["EXIT STATUS"];
  for (std::size_t i = 0; i + 1 < exit.size(); ++i)
    if (exit[i] == ".TP" && exit[i + 1].rfind(".B ", 0) == 0) statuses.insert(exit[i + 1].substr(3));
  for (const ExitStatusInfo& status : ExitStatuses()) expected.insert(std::to_string(status.code));
  EXPECT_EQ(statuses, expected) << "each exit status an item of EXIT STATUS";

  const std::string environment = ManPage::Text(page.sections["ENVIRONMENT"]);
  for (const std::string& variable : {std::string(kConfigVariable), std::string(kAdapterVariable),
                                     std::string(kDebugVariable), std::string(kSimVariablePrefix)})
    EXPECT_NE(environment.find(variable), std::string::npos) << variable << " in ENVIRONMENT";

  // Every option the page names anywhere is one the program has.
  Names known = OptionNames(GlobalOptions());
  for (const Command& command : Commands()) known.merge(OptionNames(command.options));
  for (const std::string& line : Lines(ReadText(MORVANE_MAN_CLI))) {
    if (line.rfind(".\\\"", 0) == 0) continue;  // comments
    for (const std::string& option : RoffOptions(line)) {
      if (option == "--" || option.find_first_not_of('-') == std::string::npos) continue;
      EXPECT_TRUE(known.count(option) || line.find("morvane\\-ports") != std::string::npos)
          << option << " in: " << line;
    }
  }
}

// The lists of the completion script: NAME="words" at the start of a line,
// and the options of each command in its case branch.
struct Completion {
  std::map<std::string, Names> lists;
  std::map<std::string, Names> commandOptions;

  explicit Completion(const std::string& text) {
    static const std::regex list(R"re(^(_morvane_cli_[a-z_]+)="([^"]*)"$)re");
    static const std::regex branch(R"re(^\s+([a-z| -]+)\) echo "([^"]*)" ;;$)re");
    for (const std::string& line : Lines(text)) {
      std::smatch m;
      if (std::regex_match(line, m, list)) lists[m[1]] = Words(m[2]);
      if (std::regex_match(line, m, branch)) {
        std::istringstream commands(std::regex_replace(std::string(m[1]), std::regex(R"(\|)"), " "));
        for (std::string command; commands >> command;) commandOptions[command] = Words(m[2]);
      }
    }
  }
};

TEST(Completion, KnowsEveryCommandOptionSimulatorKeyAndAdapter) {
  Completion completion(ReadText(MORVANE_COMPLETION));

  EXPECT_EQ(completion.lists["_morvane_cli_commands"], CommandNames());
  EXPECT_EQ(completion.lists["_morvane_cli_global_options"], OptionNames(GlobalOptions()));
  Names valueOptions;
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    ASSERT_TRUE(completion.commandOptions.count(std::string(command.name))) << "no branch";
    Names expected = OptionNames(command.options);
    EXPECT_EQ(completion.commandOptions[std::string(command.name)], expected);
    for (const OptionSpec& option : command.options)
      if (!option.valueName.empty()) valueOptions.insert("--" + std::string(option.name));
  }
  for (const OptionSpec& option : GlobalOptions())
    if (!option.valueName.empty()) valueOptions.insert("--" + std::string(option.name));
  EXPECT_EQ(completion.lists["_morvane_cli_value_options"], valueOptions) << "the options that take a value";
  EXPECT_EQ(completion.lists["_morvane_cli_sim_keys"], SimulatorKeys());

  // Each adapter offered is one the program takes (an unknown one is refused
  // with the list of those it knows).
  std::string error;
  EXPECT_EQ(OpenHardwarePorts("no-such-adapter", &error), nullptr);
  for (const std::string& adapter : completion.lists["_morvane_cli_adapters"]) {
    if (adapter == kDefaultAdapter) continue;
    EXPECT_NE(error.find(adapter + " ("), std::string::npos) << adapter << " in: " << error;
  }
}

// The script in bash, as the shell runs it for a line typed up to the
// cursor: what it offers.
TEST(Completion, CompletesTheLineTyped) {
  if (!test::HaveProgram("bash")) GTEST_SKIP() << "no bash";
  // ppdev:DEVICE for each parallel port of the machine, or for the first.
  std::vector<std::string> parports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("parport", 0) == 0 && name.size() > 7 && std::isdigit(static_cast<unsigned char>(name[7])))
      parports.push_back("ppdev:" + entry.path().string() + "\n");
  }
  if (parports.empty()) parports.push_back("ppdev:/dev/parport0\n");
  std::string ppdevs;
  for (const std::string& p : parports) ppdevs += p;

  test::TempDir dir;
  test::WriteFile(dir.File("fw one.hex"), "");
  test::WriteFile(dir.File("fw.bin"), "");
  const struct {
    std::string line;
    std::string expected;  // the answers, one per line
  } cases[] = {
      {"morvane-cli ",
       "info\nwrite\nread\nverify\nerase\nlock-boot-block\nrestart\nenter-iap\nlist-devices\nlist-adapters\nconvert\ndump\n"
       "config\n"},
      {"morvane-cli list-", "list-devices\nlist-adapters\n"},
      {"morvane-cli wr", "write\n"},
      {"morvane-cli --d", "--debug\n"},
      {"morvane-cli read --d", "--debug\n--dev-start\n--dev-end\n--dry-run\n"},
      {"morvane-cli --adapter sim write --no-", "--no-verify\n--no-until-success\n"},
      {"morvane-cli --adapter p", "ports\nppdev\n" + ppdevs},
      {"morvane-cli --adapter=s", "sim\n"},
      {"morvane-cli dump --type=h", "hex\n"},
      {"morvane-cli dump --type ", "bin\nhex\nsrec\n"},
      {"morvane-cli convert --output-type h", "hex\n"},
      {"morvane-cli --sim Flash", "FlashId=\nFlashSize=\nFlashFile=\n"},
      {"morvane-cli --sim FlashFile=" + dir.File("fw."), dir.File("fw.bin") + "\n"},
      {"morvane-cli --config " + dir.File("fw\\ o"), dir.File("fw one.hex") + "\n"},
      {"morvane-cli write " + dir.File("fw\\ o"), dir.File("fw one.hex") + "\n"},
      {"morvane-cli info ", ""},
      {"morvane-cli write --dev-end ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string script = "source '" + std::string(MORVANE_COMPLETION) +
                               "'\n"
                               "COMP_LINE=\"$1\"; COMP_POINT=${#1}\n"
                               "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\n"
                               "_morvane_cli && printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const test::RunResult r = test::RunProgram("bash", {"-c", script, "bash", c.line});
    EXPECT_EQ(r.status, 0) << r.err;
    // One answer a line, in any order (file names come in the file system's).
    const std::vector<std::string> answers = Lines(r.out == "\n" ? "" : r.out);
    const std::vector<std::string> expected = Lines(c.expected);
    EXPECT_EQ(std::multiset<std::string>(answers.begin(), answers.end()),
              std::multiset<std::string>(expected.begin(), expected.end()))
        << r.out;
  }
}

}  // namespace
}  // namespace morvane::cli
