// A second copy of the program's connection, for the backend tests: starts
// the link on the bus its configuration file names, writes "held" once the
// chip is found, and keeps the bus until its standard input ends. A copy
// that is refused the bus is told so by the link on standard error ("Can not
// connect VELQ via I2C." and who holds it) and ends with exit code 1.
//   connection_backend_helper CONFIG
#include <cstdio>
#include <string>

#include "connection/backend.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  morvane::BackendOptions options;
  options.configFile = argv[1];
  morvane::Backend backend(options);
  backend.StartLink();
  if (std::fputs("held\n", stdout) < 0 || std::fflush(stdout) != 0) return 2;
  while (std::getchar() != EOF) {
  }
  return backend.StopLink().empty() ? 0 : 3;
}
