#include <string>
#include <vector>

#include "cli/cli.h"

#ifdef _WIN32
#include "platform/utf8.h"

// On Windows the arguments are taken in UTF-16 (the program is linked with
// -municode), so that any file name Windows can hold comes through; the
// program works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morvane::Utf8FromWide(argv[i]));
  return morvane::cli::Main(std::move(args));
}
#else
int main(int argc, char** argv) { return morvane::cli::Main(argc, argv); }
#endif
