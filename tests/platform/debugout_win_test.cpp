#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/platform/win_child.h"

namespace morvane {
namespace {

using test::ChildProcess;

// What a debugger sees of a process: the texts of its debugger output, in
// order. The process is started under this test's own debugger.
struct Debugged {
  std::vector<std::string> texts;
  std::string output;  // the process's standard output
  DWORD exitCode = 0;
  bool ended = false;
};

Debugged RunUnderDebugger(const std::vector<std::string>& args) {
  Debugged result;
  ChildProcess::Options options;
  options.creationFlags = DEBUG_ONLY_THIS_PROCESS;
  ChildProcess child(test::ProgramBesideThisOne("platform_win_helper.exe"), args, options);
  EXPECT_TRUE(child.Started());
  if (!child.Started()) return result;
  child.CloseInput();

  DEBUG_EVENT event;
  while (WaitForDebugEvent(&event, 30'000)) {
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        std::string text(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        EXPECT_FALSE(info.fUnicode);
        ReadProcessMemory(child.Process(), info.lpDebugStringData, text.data(), text.size(), &got);
        text.resize(got);
        if (!text.empty() && text.back() == '\0') text.pop_back();  // the terminating NUL
        result.texts.push_back(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The start-up breakpoint is the debugger's to take; anything else
        // is the process's own.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        result.exitCode = event.u.ExitProcess.dwExitCode;
        result.ended = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (result.ended) break;
  }
  EXPECT_TRUE(result.ended) << "the debugged process did not end within 30 s";
  result.output = child.ReadAll();
  return result;
}

// The link's two diagnostic texts reach a debugger exactly as written, one
// event each; a sink in place takes them instead, and once it is removed
// the debugger has them again.
TEST(DebugOutputWindows, ReachesTheDebuggerUnlessASinkIsInPlace) {
  const Debugged run = RunUnderDebugger({"debugout"});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.texts, (std::vector<std::string>{" Set 'SCL' ERROR.\n", "Set FE register.", "cut"}));
  EXPECT_EQ(run.output, "sink: to the sink\n");
}

// Without a debugger the texts go nowhere, and the program goes on.
TEST(DebugOutputWindows, WithoutADebuggerNothingHappens) {
  ChildProcess child(test::ProgramBesideThisOne("platform_win_helper.exe"), {"debugout"});
  ASSERT_TRUE(child.Started());
  child.CloseInput();
  EXPECT_EQ(child.ReadAll(), "sink: to the sink\n");
  EXPECT_EQ(child.Wait(), 0u);
}

}  // namespace
}  // namespace morvane
