#pragma once
// config: which configuration file the program uses, and why.
#include "cli/cli.h"

namespace morvane::cli {

const Command& ConfigCommand();

}  // namespace morvane::cli
