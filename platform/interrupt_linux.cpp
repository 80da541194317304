/*
 * Catches SIGINT with a handler that only raises the atomic flag, saving the previous action and
 * putting it back when the catcher ends; EndOnInterrupt does nothing here.
 */
#include <signal.h>

#include "platform/interrupt.h"
#include "platform/interrupt_flag.h"

namespace morvane {
namespace {

struct sigaction g_previous {};

extern "C" void OnInterrupt(int) { detail::g_interrupted.store(true); }

}  // namespace

InterruptCatcher::InterruptCatcher() {
  detail::g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_previous);
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &g_previous, nullptr); }

EndOnInterrupt::EndOnInterrupt(int) {}
EndOnInterrupt::~EndOnInterrupt() = default;

}  // namespace morvane
