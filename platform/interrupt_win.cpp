#include <windows.h>

#include "platform/interrupt.h"
#include "platform/interrupt_flag.h"

namespace morvane {
namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the next handler, or the end
  detail::g_interrupted.store(true);
  return TRUE;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  detail::g_interrupted.store(false);
  // A process told to ignore Ctrl-C (one started in a process group of its
  // own, or by a parent that asked so) keeps ignoring it; Ctrl-Break still
  // reaches the handler.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

}  // namespace morvane
