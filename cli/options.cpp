/*
 * Parses command-line arguments against one or more option tables and formats their help text.
 * ParseOptions walks the arguments once, storing every option's values under its long name in
 * ParsedArgs::values_ and collecting the rest as positional arguments; with stopAtPositional it
 * stops at the first positional one and reports how far it got, so a later call can parse the
 * remainder into the same ParsedArgs. Value and Values read the stored values back. OptionHelp
 * lays out a table as aligned, wrapped help lines.
 */
#include "cli/options.h"

#include <algorithm>

namespace morvane::cli {
namespace {

// Tables are searched in the order given, so when two tables define the same long name the first
// one's spec wins.
const OptionSpec* FindLong(std::span<const std::span<const OptionSpec>> specs, std::string_view name) {
  for (auto table : specs) {
    for (const OptionSpec& option : table) {
      if (option.name == name) return &option;
    }
  }
  return nullptr;
}

// Specs with alias 0 have no short form and are skipped.
const OptionSpec* FindAlias(std::span<const std::span<const OptionSpec>> specs, char alias) {
  for (auto table : specs) {
    for (const OptionSpec& option : table) {
      if (option.alias != 0 && option.alias == alias) return &option;
    }
  }
  return nullptr;
}

}  // namespace

// Returns the last value stored; for a flag that was given this is a pointer to an empty string,
// so flags are tested with Has.
const std::string* ParsedArgs::Value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->second.empty()) return nullptr;
  return &it->second.back();
}

// Returns a copy of the values, empty when the option was never given.
std::vector<std::string> ParsedArgs::Values(std::string_view name) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

void ParseOptions(std::span<const std::string> args, std::span<const std::span<const OptionSpec>> specs,
                  bool stopAtPositional, ParsedArgs& parsed, size_t& used) {
  size_t i = 0;
  bool optionsEnded = false;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // "/?", the Windows way of asking a program for its help, is "--help"
    // wherever that option may stand.
    if (arg == "/?" && !optionsEnded && FindLong(specs, "help")) {
      parsed.values_["help"].push_back("");
      ++i;
      continue;
    }
    // A lone "-" is not an option, which lets "-" reach the commands as a positional name for
    // standard input or output.
    const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!looksLikeOption) {
      if (stopAtPositional) break;
      parsed.positional.push_back(arg);
      ++i;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      ++i;
      // With stopAtPositional the "--" itself is consumed and counted in used, and the parse ends
      // there.
      if (stopAtPositional) break;
      continue;
    }

    const OptionSpec* option = nullptr;
    std::string shown;  // the option as the user wrote it, for messages
    std::string inlineValue;
    bool hasInlineValue = false;
    // "--type=hex" gives the name "type" and the inline value "hex"; without '=' the whole rest is
    // the name.
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      shown = "--" + name;
      if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        hasInlineValue = true;
      }
      option = FindLong(specs, name);
    } else {
      shown = arg;
      // A short form must be exactly two characters: "-hx" is an unknown option, and short options
      // never carry an inline value.
      if (arg.size() == 2) option = FindAlias(specs, arg[1]);
    }
    if (option == nullptr) throw UsageError("unknown option '" + shown + "'");
    const std::string name(option->name);
    ++i;

    std::string value;
    if (option->valueName.empty()) {
      if (hasInlineValue) throw UsageError("option '--" + name + "' takes no value");
    } else {
      if (hasInlineValue) {
        value = inlineValue;
      } else if (i < args.size()) {
        // The next argument is taken as the value even when it starts with '-': "--type --json"
        // gives type the value "--json".
        value = args[i++];
      } else {
        throw UsageError("option '--" + name + "' needs a value (" + std::string(option->valueName) + ")");
      }
      // No option takes an empty value: "--config=" names no file.
      if (value.empty()) {
        throw UsageError("option '--" + name + "' needs a value (" + std::string(option->valueName) +
                         "), not an empty one");
      }
    }
    auto& values = parsed.values_[name];
    // The check sees values stored by earlier calls too, so an option given both before and after
    // the command name counts twice.
    if (!values.empty() && !option->repeatable) throw UsageError("option '--" + name + "' given more than once");
    values.push_back(value);
  }
  // With stopAtPositional, used is the index of the command name, which is left unconsumed.
  used = i;
}

// Two passes: the first builds each "  -h, --name VALUE" head and finds the widest, the second
// starts every help text three columns past that width and wraps it at word boundaries. With a
// widest head of "  --type bin|hex" (16 characters) the texts start at column 19.
std::string OptionHelp(std::span<const OptionSpec> specs) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (const OptionSpec& option : specs) {
    std::string head = "  ";
    if (option.alias != 0) head += std::string("-") + option.alias + ", ";
    head += "--" + std::string(option.name);
    if (!option.valueName.empty()) head += " " + std::string(option.valueName);
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  // The help texts start in one column and wrap before column 100.
  const size_t indent = width + 3;
  std::string text;
  for (size_t k = 0; k < specs.size(); ++k) {
    std::string help(specs[k].help);
    if (specs[k].repeatable && !specs[k].valueName.empty()) help += " (may be repeated)";
    std::string line = heads[k] + std::string(indent - heads[k].size(), ' ');
    size_t column = line.size();
    size_t pos = 0;
    bool first = true;
    while (pos < help.size()) {
      size_t end = help.find(' ', pos);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(pos, end - pos);
      // A word is moved to a new line only if something already stands on the current one, so a
      // word longer than the room left still goes on a line of its own.
      if (!first && column + 1 + word.size() > 99) {
        text += line + '\n';
        line = std::string(indent, ' ');
        column = indent;
        first = true;
      }
      if (!first) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
      first = false;
      pos = end + 1;
    }
    text += line + '\n';
  }
  return text;
}

}  // namespace morvane::cli
