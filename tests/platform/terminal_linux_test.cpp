#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/terminal.h"

namespace morvane {
namespace {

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
  swap.Use(pipeFds[0]);
  EXPECT_FALSE(StandardInputIsTerminal());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  swap.Use(null);
  EXPECT_FALSE(StandardInputIsTerminal());
  ::close(null);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  swap.Use(terminal);
  EXPECT_TRUE(StandardInputIsTerminal());
  ::close(terminal);
  ::close(master);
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
  FdSwap swap(STDOUT_FILENO);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  swap.Use(pipeFds[1]);
  EXPECT_FALSE(StandardOutputIsTerminal());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  swap.Use(terminal);
  EXPECT_TRUE(StandardOutputIsTerminal());
  ::close(terminal);
  ::close(master);
}

TEST(StandardErrorAvailable, AnyOpenStreamIsClosedIsNot) {
  FdSwap swap(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  swap.Use(null);
  EXPECT_TRUE(StandardErrorAvailable());
  ::close(null);
  swap.Close();
  EXPECT_FALSE(StandardErrorAvailable());
}

}  // namespace
}  // namespace morvane
