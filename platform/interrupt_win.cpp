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

int g_endStatus = 0;

// The last handler asked: every event that reaches it ends the program.
BOOL WINAPI EndProgram(DWORD) {
  ExitProcess(static_cast<UINT>(g_endStatus));
  return TRUE;
}

}  // namespace

EndOnInterrupt::EndOnInterrupt(int status) {
  g_endStatus = status;
  SetConsoleCtrlHandler(EndProgram, TRUE);
}

EndOnInterrupt::~EndOnInterrupt() { SetConsoleCtrlHandler(EndProgram, FALSE); }

InterruptCatcher::InterruptCatcher() {
  detail::g_interrupted.store(false);
  // A process told to ignore Ctrl-C (one started in a process group of its
  // own, or by a parent that asked so) keeps ignoring it; Ctrl-Break still
  // reaches the handler.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

}  // namespace morvane
