#include "platform/busmarker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace morvane {
namespace {

// A marker name of this test run, so that a copy of the program or another
// test running on the machine does not meet it.
std::string TestName(const char* what) {
  return "MorvaneTest." + std::string(what) + "." + std::to_string(::getpid());
}

// Runs the helper in a network namespace of its own ("unshare -n", which
// becomes the helper with the same process id).
struct InOwnNetwork {};

// A helper process started with pipes on its standard input and output.
class Helper {
 public:
  Helper(const char* mode, const std::string& name, const std::string& folder = "")
      : Helper(Args(mode, name, folder), false) {}
  Helper(InOwnNetwork, const char* mode, const std::string& name, const std::string& folder = "")
      : Helper(Args(mode, name, folder), true) {}

  Helper(std::vector<std::string> args, bool ownNetwork) {
    if (ownNetwork) args.insert(args.begin(), {"unshare", "-n"});
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Helper() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(fromChild_);
  }

  // The first line the helper writes, without its line end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Kill(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  void CloseInput() {
    ::close(toChild_);
    toChild_ = -1;
  }
  // The wait status of the ended helper.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }
  // The exit code of a helper that ends by itself ("try", "trylock").
  int ExitCode() {
    const int status = Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::vector<std::string> Args(const char* mode, const std::string& name, const std::string& folder) {
    std::vector<std::string> args = {MORVANE_BUSMARKER_HELPER, mode, name};
    if (!folder.empty()) args.push_back(folder);
    return args;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

// Exit code of "busmarker_helper try NAME": 0 took it, 1 held, 2 failed.
int TryInOtherProcess(const std::string& name) {
  Helper helper("try", name);
  const int status = helper.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BusMarker, SecondProcessIsRefusedWhileThisOneHolds) {
  const std::string name = TestName("other");
  BusMarkerResult mine = AcquireBusMarker(name);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  EXPECT_EQ(TryInOtherProcess(name), 1);
  mine.handle.Close();
  EXPECT_EQ(TryInOtherProcess(name), 0);
}

TEST(BusMarker, ThisProcessIsRefusedWhileAnotherHolds) {
  const std::string name = TestName("held");
  Helper holder("hold", name);
  ASSERT_EQ(holder.ReadLine(), "held");
  const BusMarkerResult refused = AcquireBusMarker(name);
  EXPECT_EQ(refused.state, BusMarkerState::Held);
  // The refused process learns who holds the bus (the helper runs as this
  // test's user, so the system tells).
  EXPECT_EQ(refused.holderPid, holder.pid());
  EXPECT_EQ(refused.holderName, std::string("platform_busmarker_helper").substr(0, 15));
  EXPECT_EQ(TryInOtherProcess(name), 1);
  holder.CloseInput();  // the holder ends normally
  holder.Wait();
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

// However the holder ends, the system releases the marker with it.
TEST(BusMarker, ReleasedWhenTheHolderIsKilled) {
  const rlimit noCore{0, 0};  // the crashed helper leaves no core file
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (int sig : {SIGKILL, SIGSEGV, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string name = TestName("killed");
    Helper holder("hold", name);
    ASSERT_EQ(holder.ReadLine(), "held");
    ASSERT_EQ(AcquireBusMarker(name).state, BusMarkerState::Held);
    holder.Kill(sig);
    const int status = holder.Wait();
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
  }
}

// A program started by the holder does not inherit the marker, so the bus
// is free again as soon as the holder lets it go.
TEST(BusMarker, NotInheritedByStartedPrograms) {
  const std::string name = TestName("exec");
  BusMarkerResult mine = AcquireBusMarker(name);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired);
  Helper child("hold", TestName("exec-child"));
  ASSERT_EQ(child.ReadLine(), "held");
  mine.handle.Close();
  EXPECT_EQ(TryInOtherProcess(name), 0);
}

// A folder of the test's own for lock files, in place of /run/lock.
class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-locks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string File(const std::string& name) const { return (std::filesystem::path(folder_) / name).string(); }

  // Whether this machine lets the test make a network namespace (root, or
  // the capability to); the tests that need one are skipped otherwise.
  static bool NetworkNamespaces() {
    static const bool can = [] {
      Helper probe({"unshare", "-n", "true"}, false);
      return probe.ExitCode() == 0;
    }();
    return can;
  }

  std::string folder_;
};

#define SKIP_WITHOUT_NETWORK_NAMESPACES()                                                                         \
  if (!NetworkNamespaces())                                                                                      \
  GTEST_SKIP() << "\"unshare -n\" cannot make a network namespace here (it needs root, or CAP_SYS_ADMIN, and a " \
                  "kernel with network namespaces)"

// A real adapter's marker: the lock file <folder>/<name>.lock, held with
// flock. A second process is refused and told who holds it; the lock goes
// with the holder however it ends, and the file stays, blocking nobody.
TEST_F(LockFolder, LockFileMarkerKeepsOtherProcessesOff) {
  const std::string name = TestName("lockfile");
  BusMarkerResult mine = AcquireBusMarker(name, folder_);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  EXPECT_TRUE(std::filesystem::exists(File(name + ".lock")));
  EXPECT_EQ(Helper("try", name, folder_).ExitCode(), 1);
  EXPECT_EQ(AcquireBusMarker(name, folder_).state, BusMarkerState::Held);  // this process too
  mine.handle.Close();
  EXPECT_TRUE(std::filesystem::exists(File(name + ".lock")));
  EXPECT_EQ(Helper("try", name, folder_).ExitCode(), 0);

  for (int sig : {0, SIGKILL}) {
    Helper holder("hold", name, folder_);
    ASSERT_EQ(holder.ReadLine(), "held");
    const BusMarkerResult refused = AcquireBusMarker(name, folder_);
    EXPECT_EQ(refused.state, BusMarkerState::Held);
    EXPECT_EQ(refused.holderPid, holder.pid());
    EXPECT_EQ(refused.holderName, std::string("platform_busmarker_helper").substr(0, 15));
    if (sig == 0)
      holder.CloseInput();
    else
      holder.Kill(sig);
    holder.Wait();
    EXPECT_EQ(AcquireBusMarker(name, folder_).state, BusMarkerState::Acquired);
  }
  // The socket marker of the same name is another thing altogether.
  BusMarkerResult lockFile = AcquireBusMarker(name, folder_);
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

// Any user's copy can lock the file another user's copy made: it is made
// readable for all, whatever the umask, and locked through a descriptor
// opened for reading only.
TEST_F(LockFolder, LockFileIsOpenToEveryUser) {
  const std::string name = TestName("mode");
  const mode_t previous = ::umask(077);
  BusMarkerResult mine = AcquireBusMarker(name, folder_);
  ::umask(previous);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  struct stat st {};
  ASSERT_EQ(::stat(File(name + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  mine.handle.Close();
  ASSERT_EQ(::chmod(File(name + ".lock").c_str(), 0444), 0);  // nobody may write it: no matter
  EXPECT_EQ(AcquireBusMarker(name, folder_).state, BusMarkerState::Acquired);
}

TEST_F(LockFolder, UnusableNamesAndFoldersFailWithAReason) {
  const struct {
    std::string name, folder, says;
  } cases[] = {
      {"", folder_, "is empty, too long or not a file name"},
      {"a/b", folder_, "is empty, too long or not a file name"},
      {std::string(251, 'x'), folder_, "is empty, too long or not a file name"},
      {TestName("nowhere"), File("missing"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    const BusMarkerResult r = AcquireBusMarker(c.name, c.folder);
    EXPECT_EQ(r.state, BusMarkerState::Failed) << c.name;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_FALSE(r.handle.IsOpen());
  }
  const BusMarkerResult r = AcquireBusMarker(TestName("nowhere"), File("missing"));
  EXPECT_NE(r.error.find(File("missing")), std::string::npos) << r.error;
}

// A lock file holds across network namespaces, where an abstract socket
// does not reach: a copy in a container of its own is still refused.
TEST_F(LockFolder, LockFileMarkerHoldsAcrossNetworkNamespaces) {
  SKIP_WITHOUT_NETWORK_NAMESPACES();
  const std::string name = TestName("netns");
  BusMarkerResult mine = AcquireBusMarker(name, folder_);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  EXPECT_EQ(Helper(InOwnNetwork{}, "try", name, folder_).ExitCode(), 1);
  mine.handle.Close();

  Helper holder(InOwnNetwork{}, "hold", name, folder_);
  ASSERT_EQ(holder.ReadLine(), "held");
  const BusMarkerResult refused = AcquireBusMarker(name, folder_);
  EXPECT_EQ(refused.state, BusMarkerState::Held);
  EXPECT_EQ(refused.holderPid, holder.pid());  // the lock table knows it, whatever the namespace

  // The socket's reach ends at the namespace.
  BusMarkerResult socket = AcquireBusMarker(name);
  ASSERT_EQ(socket.state, BusMarkerState::Acquired);
  EXPECT_EQ(Helper(InOwnNetwork{}, "try", name).ExitCode(), 0);
}

// The simulated chip's flash file, locked itself: every name of the file
// (a hard link, a symbolic link) and every namespace meets the lock; other
// files do not.
TEST_F(LockFolder, AFileLockedItselfIsHeldUnderEveryName) {
  const std::string file = File("flash.bin");
  BusMarkerResult mine = LockBusFile(file);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  EXPECT_EQ(std::filesystem::file_size(file), 0u);  // a missing file is made, empty
  ASSERT_EQ(::link(file.c_str(), File("hard.bin").c_str()), 0);
  ASSERT_EQ(::symlink("flash.bin", File("soft.bin").c_str()), 0);
  EXPECT_EQ(Helper("trylock", File("hard.bin")).ExitCode(), 1);
  EXPECT_EQ(Helper("trylock", File("soft.bin")).ExitCode(), 1);
  EXPECT_EQ(Helper("trylock", File("other.bin")).ExitCode(), 0);
  EXPECT_EQ(LockBusFile(File("hard.bin")).state, BusMarkerState::Held);
  mine.handle.Close();

  Helper holder("lock", File("hard.bin"));
  ASSERT_EQ(holder.ReadLine(), "held");
  const BusMarkerResult refused = LockBusFile(file);
  EXPECT_EQ(refused.state, BusMarkerState::Held);
  EXPECT_EQ(refused.holderPid, holder.pid());
  EXPECT_EQ(refused.holderName, std::string("platform_busmarker_helper").substr(0, 15));

  const BusMarkerResult nowhere = LockBusFile(File("missing/flash.bin"));
  EXPECT_EQ(nowhere.state, BusMarkerState::Failed);
  EXPECT_NE(nowhere.error.find("No such file or directory"), std::string::npos) << nowhere.error;
}

TEST_F(LockFolder, AFileLockedItselfHoldsAcrossNetworkNamespaces) {
  SKIP_WITHOUT_NETWORK_NAMESPACES();
  const std::string file = File("flash.bin");
  BusMarkerResult mine = LockBusFile(file);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  ASSERT_EQ(::link(file.c_str(), File("hard.bin").c_str()), 0);
  EXPECT_EQ(Helper({MORVANE_BUSMARKER_HELPER, "trylock", File("hard.bin")}, true).ExitCode(), 1);
  mine.handle.Close();
  EXPECT_EQ(Helper({MORVANE_BUSMARKER_HELPER, "trylock", File("hard.bin")}, true).ExitCode(), 0);
}

}  // namespace
}  // namespace morvane
