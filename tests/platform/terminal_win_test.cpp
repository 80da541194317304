#include <gtest/gtest.h>
#include <windows.h>

#include "platform/terminal.h"
#include "tests/platform/win_child.h"

namespace morvane {
namespace {

// Standard input replaced for the test, put back at its end.
class StdinSwap {
 public:
  StdinSwap() : saved_(GetStdHandle(STD_INPUT_HANDLE)) {}
  ~StdinSwap() { SetStdHandle(STD_INPUT_HANDLE, saved_); }
  void Use(HANDLE handle) { ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, handle)); }

 private:
  HANDLE saved_;
};

TEST(StandardInputIsTerminalWindows, PipeNullDeviceAndNoneAreNot) {
  StdinSwap swap;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  swap.Use(readEnd);
  EXPECT_FALSE(StandardInputIsTerminal());
  CloseHandle(readEnd);
  CloseHandle(writeEnd);

  HANDLE null = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  swap.Use(null);
  EXPECT_FALSE(StandardInputIsTerminal());
  CloseHandle(null);

  swap.Use(nullptr);  // no standard input at all
  EXPECT_FALSE(StandardInputIsTerminal());
}

// A program started in a console of its own reads from that console. wine
// without a display makes no working console, and the test is skipped there.
TEST(StandardInputIsTerminalWindows, ConsoleIs) {
  test::ChildProcess::Options options;
  options.creationFlags = CREATE_NEW_CONSOLE;
  options.pipes = false;
  test::ChildProcess inConsole(test::ProgramBesideThisOne("platform_win_helper.exe"),
                               {"terminal"}, options);
  ASSERT_TRUE(inConsole.Started());
  const DWORD answer = inConsole.Wait();
  if (answer == 3) GTEST_SKIP() << "the system made no working console (wine without a display)";
  EXPECT_EQ(answer, 0u);
}

}  // namespace
}  // namespace morvane
