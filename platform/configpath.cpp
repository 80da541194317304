/*
 * Turns a command line into its upper-case .INI name, and joins the executable's folder with the
 * fixed file name.
 */
#include "platform/configpath.h"

namespace morvane {

std::string ConfigPathFromCommandLine(std::string_view commandLine) {
  std::string copy(commandLine.substr(0, commandLine.find('\0')));
  for (char& c : copy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto exe = copy.find(".EXE");
  copy.resize(exe == std::string::npos ? copy.size() : exe);
  copy += ".INI";
  // copy holds at least the four bytes of ".INI" here, so front() always has a character to read.
  if (copy.front() == '"') copy.erase(0, 1);
  return copy;
}

std::filesystem::path ConfigFilePath() { return ExecutableDir() / kConfigFileName; }

}  // namespace morvane
