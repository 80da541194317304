/*
 * Tests the platform's terminal checks by pointing this process's standard input, output or error
 * at a pipe, /dev/null or a pseudo-terminal, and back again. The swap objects save a descriptor
 * with dup and restore it with dup2 in their destructors, so each test leaves the streams as it
 * found them, even when it skips.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/terminal.h"

namespace morvane {
namespace {

// A pseudo-terminal's terminal end (fd), or -1 where the system has none.
struct PseudoTerminal {
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A failure at any step leaves fd at -1, which the tests read as no pseudo-terminal. The
    // terminal end is opened only after grantpt and unlockpt have succeeded.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (fd >= 0) ::close(fd);
    if (master >= 0) ::close(master);
  }
  int master = -1;
  int fd = -1;
};

// Standard input replaced for the test, put back at its end.
class StdinSwap {
 public:
  StdinSwap() : saved_(::dup(STDIN_FILENO)) {}
  ~StdinSwap() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void Use(int fd) { ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO); }

 private:
  int saved_;
};

TEST(StandardInputIsTerminal, PipeAndNullDeviceAreNotPseudoTerminalIs) {
  StdinSwap swap;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // dup2 leaves a copy on standard input, so the pipe's own descriptors can be closed once the
  // check is done.
  swap.Use(pipeFds[0]);
  EXPECT_FALSE(StandardInputIsTerminal());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  swap.Use(null);
  EXPECT_FALSE(StandardInputIsTerminal());
  ::close(null);

  PseudoTerminal terminal;
  if (terminal.fd < 0) GTEST_SKIP() << "no pseudo-terminals here";
  swap.Use(terminal.fd);
  EXPECT_TRUE(StandardInputIsTerminal());
}

// A descriptor of this process replaced for the test, put back at its end.
class FdSwap {
 public:
  explicit FdSwap(int fd) : fd_(fd), saved_(::dup(fd)) {}
  ~FdSwap() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  void Use(int other) { ASSERT_EQ(::dup2(other, fd_), fd_); }
  void Close() { ::close(fd_); }

 private:
  int fd_, saved_;
};

TEST(StandardOutputIsTerminal, PipeIsNotPseudoTerminalIs) {
  const struct {
    int fd;
    bool (*isTerminal)();
  } streams[] = {{STDOUT_FILENO, StandardOutputIsTerminal}, {STDERR_FILENO, StandardErrorIsTerminal}};
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.fd);
    FdSwap swap(stream.fd);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    swap.Use(pipeFds[1]);
    EXPECT_FALSE(stream.isTerminal());
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    PseudoTerminal terminal;
    if (terminal.fd < 0) GTEST_SKIP() << "no pseudo-terminals here";
    swap.Use(terminal.fd);
    EXPECT_TRUE(stream.isTerminal());
  }
}

TEST(StandardErrorAvailable, AnyOpenStreamIsClosedIsNot) {
  FdSwap swap(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  swap.Use(null);
  EXPECT_TRUE(StandardErrorAvailable());
  ::close(null);
  // With descriptor 2 closed, standard error must be reported as unavailable. The FdSwap
  // destructor then puts the saved copy back on 2.
  swap.Close();
  EXPECT_FALSE(StandardErrorAvailable());
}

}  // namespace
}  // namespace morvane
