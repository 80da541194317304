#pragma once
// The flag of platform/interrupt.h, for the system's handler that raises it.
#include <atomic>

namespace morvane::detail {

extern std::atomic<bool> g_interrupted;
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

}  // namespace morvane::detail
