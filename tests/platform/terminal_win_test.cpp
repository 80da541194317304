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

// A standard handle replaced for the test, put back at its end.
class HandleSwap {
 public:
  explicit HandleSwap(DWORD which) : which_(which), saved_(GetStdHandle(which)) {}
  ~HandleSwap() { SetStdHandle(which_, saved_); }
  void Use(HANDLE handle) { ASSERT_TRUE(SetStdHandle(which_, handle)); }

 private:
  DWORD which_;
  HANDLE saved_;
};

TEST(StandardOutputIsTerminalWindows, PipeNullDeviceAndNoneAreNot) {
  HandleSwap swap(STD_OUTPUT_HANDLE);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  swap.Use(writeEnd);
  EXPECT_FALSE(StandardOutputIsTerminal());
  HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  swap.Use(null);
  EXPECT_FALSE(StandardOutputIsTerminal());
  swap.Use(nullptr);
  EXPECT_FALSE(StandardOutputIsTerminal());
  CloseHandle(null);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

// A pipe, a file or the null device take what is written; no handle, or
// one the system does not know (as a program started without its streams
// may have), does not: its messages need a box.
TEST(StandardErrorAvailableWindows, PipeAndFileAreNoneAndStaleAreNot) {
  HandleSwap swap(STD_ERROR_HANDLE);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  swap.Use(writeEnd);
  EXPECT_TRUE(StandardErrorAvailable());
  HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  swap.Use(null);
  EXPECT_TRUE(StandardErrorAvailable());
  swap.Use(nullptr);
  EXPECT_FALSE(StandardErrorAvailable());
  CloseHandle(null);
  swap.Use(null);  // closed: a value the system no longer knows
  EXPECT_FALSE(StandardErrorAvailable());
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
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
