// Ctrl-C as a request: while a catcher lives it raises the flag instead of
// ending the program; each request is taken once.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace morvane {
namespace {

#ifdef _WIN32
// As the console delivers its events: a thread of this process at the
// console's control routine, which runs the handlers.
void Press(DWORD event) {
  const FARPROC routine = GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine");
  ASSERT_NE(routine, nullptr);
  const HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                     reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
void PressCtrlC() { Press(CTRL_C_EVENT); }
void PressOther() { Press(CTRL_BREAK_EVENT); }
#else
void PressCtrlC() { ::raise(SIGINT); }
void PressOther() { ::raise(SIGINT); }
#endif

TEST(InterruptCatcher, EachCtrlCIsARequestTakenOnce) {
  InterruptCatcher catcher;
  EXPECT_FALSE(InterruptRequested());
  PressCtrlC();
  EXPECT_TRUE(InterruptRequested());
  EXPECT_TRUE(InterruptRequested());  // looking does not take it
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_FALSE(TakeInterrupt());
  EXPECT_FALSE(InterruptRequested());
  PressOther();  // Ctrl-Break on Windows
  EXPECT_TRUE(TakeInterrupt());
}

TEST(InterruptCatcher, ANewCatcherStartsClear) {
  {
    InterruptCatcher first;
    PressCtrlC();
  }
  InterruptCatcher second;
  EXPECT_FALSE(InterruptRequested());
}

#ifndef _WIN32
TEST(InterruptCatcher, PutsBackWhatWasThereBefore) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
  { InterruptCatcher catcher; }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}
#endif

}  // namespace
}  // namespace morvane
