#pragma once
// The part of OpenHardwarePorts that differs by system: the parallel-port
// adapter through the kernel (Linux's ppdev) and the adapter names to list.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chiplink/backends/system_calls.h"
#include "chiplink/ports.h"

namespace morvane {

// The adapter names for a message about an unknown one.
extern const char kAdapterNames[];

// "ppdev" (device nothing) or "ppdev:DEVICE". Null with *error as
// OpenHardwarePorts says.
std::unique_ptr<PortSpace> OpenParport(std::optional<std::string_view> device, SystemCalls& calls,
                                       std::string* error);

}  // namespace morvane
