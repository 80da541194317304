#pragma once
// The commands that list what the program knows without a chip: the device
// entries of the configuration, and the adapters of this build.
#include "cli/cli.h"

namespace morvane::cli {

const Command& ListDevicesCommand();
const Command& ListAdaptersCommand();

}  // namespace morvane::cli
