#include <gtest/gtest.h>
#include <windows.h>

#include "platform/terminal.h"
#include "tests/platform/win_child.h"

namespace morvane {
namespace {

// The three standard handles replaced for the test, put back at its end.
class StandardHandles {
 public:
  StandardHandles()
      : saved_{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)} {}
  ~StandardHandles() { Use(saved_[0], saved_[1], saved_[2]); }
  void Use(HANDLE in, HANDLE out, HANDLE err) {
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
  }

 private:
  HANDLE saved_[3];
};

// Pipes, files and the null device are no terminal, but take what is
// written; no handle, or one the system does not know (as a program
// started without its streams may have), takes nothing: its messages need
// a box.
TEST(TerminalWindows, EachKindOfStandardHandle) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  const HANDLE stale = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  CloseHandle(stale);  // a value the system no longer knows
  const struct {
    const char* name;
    HANDLE in, out, err;
    bool errorAvailable;
  } cases[] = {
      {"pipe", readEnd, writeEnd, writeEnd, true},
      {"null device", null, null, null, true},
      {"none", nullptr, nullptr, nullptr, false},
      {"stale", stale, stale, stale, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool inputIsTerminal, outputIsTerminal, errorAvailable;
    {
      StandardHandles swap;
      swap.Use(c.in, c.out, c.err);
      inputIsTerminal = StandardInputIsTerminal();
      outputIsTerminal = StandardOutputIsTerminal();
      errorAvailable = StandardErrorAvailable();
    }
    EXPECT_FALSE(inputIsTerminal);
    EXPECT_FALSE(outputIsTerminal);
    EXPECT_EQ(errorAvailable, c.errorAvailable);
  }
  CloseHandle(null);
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
