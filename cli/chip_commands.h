#pragma once
// The commands that work on the chip: each starts the link as the desktop
// program does (link start-up, the IAP presence query, device set-up) and
// then runs its job or its short chip command.
#include "cli/cli.h"
#include "connection/backend.h"

namespace morvane::cli {

const Command& InfoCommand();
const Command& WriteCommand();
const Command& ReadCommand();
const Command& VerifyCommand();
const Command& EraseCommand();
const Command& LockBootBlockCommand();
const Command& RestartCommand();
const Command& EnterIapCommand();

// The global options that choose and set up the bus, as the connection
// takes them. Their values are checked here, before anything is opened: a
// bad one is a usage error (UsageError).
BackendOptions BackendOptionsFrom(const ParsedArgs& args);

}  // namespace morvane::cli
