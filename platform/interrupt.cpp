/*
 * Holds the interrupt flag; TakeInterrupt's exchange reads and clears it in one step, so each
 * raise is taken once.
 */
#include <atomic>

#include "platform/interrupt.h"
#include "platform/interrupt_flag.h"

namespace morvane {

namespace detail {
std::atomic<bool> g_interrupted{false};
}  // namespace detail

bool InterruptRequested() { return detail::g_interrupted.load(); }

bool TakeInterrupt() { return detail::g_interrupted.exchange(false); }

}  // namespace morvane
