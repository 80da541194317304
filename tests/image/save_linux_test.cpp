// SaveToFile on Linux: permissions and owners kept, symbolic links followed,
// devices written in place, the user's file permissions respected, names up
// to the folder's limit, and a failed or interrupted save reported without
// leaving a half-written or temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/buffer.h"
#include "image/file_io.h"
#include "tests/image/image_of.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::ImageOf;

TEST(SaveToFile, ReplacesExistingFileKeepingItsPermissions) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, std::string(1000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ImageOf({9, 8, 7}).SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{9, 8, 7}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SaveToFile, ThroughSymbolicLinkReplacesTheFileItNames) {
  test::TempDir dir;
  test::WriteFile(dir.File("real.bin"), "old");
  ASSERT_EQ(::symlink("real.bin", dir.File("link.bin").c_str()), 0);
  ImageOf({1, 2}).SaveToFile(dir.File("link.bin"));
  EXPECT_EQ(test::ReadFile(dir.File("real.bin")), (std::vector<uint8_t>{1, 2}));
  struct stat st;
  ASSERT_EQ(::lstat(dir.File("link.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(SaveToFile, DeviceIsWrittenInPlaceAndItsFailureReported) {
  ImageOf({1, 2, 3}).SaveToFile("/dev/null");
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(ImageOf({1, 2, 3}).SaveToFile("/dev/full"), FileCreateError);
}

// A write that fails part-way (here: the file-size limit) leaves the old
// file as it was and no temporary file behind.
TEST(SaveToFile, FailedWriteLeavesExistingFileIntact) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, "previous contents");

  bool threw = false;
  try {
    test::FileSizeLimit full(4096);
    ImageOf(std::vector<uint8_t>(100000, 0xA5)).SaveToFile(path);
  } catch (const FileCreateError& error) {
    threw = true;
    EXPECT_NE(std::string(error.what()).find("cannot write '" + path + "'"), std::string::npos) << error.what();
  }

  EXPECT_TRUE(threw);
  EXPECT_EQ(test::ReadText(path), "previous contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

// The files the user may or may not write decide, as they would for cp. The
// checks run as an ordinary user (a test running as root drops to nobody in
// a child process), in a folder open to it.
class SavePermissionTest : public ::testing::Test {
 protected:
  SavePermissionTest() : path(dir.File("out.bin")) {
    test::OpenToEveryone(dir.path());
    test::WriteFile(path, "previous contents");
  }
  // The save in a child process: 0 when it succeeded, 1 when it failed as
  // expected (the text holding `says`, Incomplete() as told), 2 otherwise.
  int SaveAsUser(size_t size, const std::string& says = "", bool incomplete = false, unsigned long limit = 0) {
    test::RunSetup setup;
    setup.unprivileged = true;
    setup.fileSizeLimit = limit;
    return test::RunInChild(setup, [&] {
      try {
        ImageOf(std::vector<uint8_t>(size, 0x5A)).SaveToFile(path);
        return 0;
      } catch (const FileCreateError& error) {
        const bool expected = std::string(error.what()).find(says) != std::string::npos &&
                              error.Incomplete() == incomplete;
        if (!expected) std::fprintf(stderr, "unexpected: %s\n", error.what());
        return expected ? 1 : 2;
      }
    });
  }
  test::TempDir dir;
  std::string path;
};

TEST_F(SavePermissionTest, AWriteProtectedFileIsRefusedAndKept) {
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(SaveAsUser(10, "cannot write '" + path + "': Permission denied"), 1);
  EXPECT_EQ(test::ReadText(path), "previous contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(SavePermissionTest, InAReadOnlyFolderTheFileIsWrittenInPlace) {
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(SaveAsUser(3), 0);
  EXPECT_EQ(test::ReadFile(path), std::vector<uint8_t>(3, 0x5A));

  // A failure part-way then cannot leave the old file: the error says the
  // file is incomplete.
  EXPECT_EQ(SaveAsUser(100000, "'" + path + "' is incomplete", true, 4096), 1);
  EXPECT_EQ(test::ReadFile(path).size(), 4096u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
  ::chmod(dir.path().c_str(), 0755);
}

// Any name the file system takes is a name the save takes: the temporary
// name is cut short beside a long one.
TEST(SaveToFile, NamesUpToTheLongestTheFolderTakes) {
  test::TempDir dir;
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 10);
  std::string accented;  // two-byte characters, so that a cut could fall inside one
  while (accented.size() + 2 <= static_cast<size_t>(nameMax)) accented += "\xC3\xA9";
  for (const std::string& name : {std::string(static_cast<size_t>(nameMax), 'n'), accented}) {
    SCOPED_TRACE(name.size());
    const std::string path = dir.File(name);
    ImageOf({1, 2, 3}).SaveToFile(path);
    EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
    ImageOf({4}).SaveToFile(path);  // and replaced again
    EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{4}));
  }
  EXPECT_EQ(dir.Names().size(), 2u);
}

// Whether this process holds a file of `folder` open that has no name
// there: the unnamed temporary file of a save under way.
bool HoldsUnnamedFileIn(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* list = ::opendir(fds.c_str());
  if (!list) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(list)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<size_t>(n));
    if (text.rfind(folder + "/", 0) == 0 && text.find(" (deleted)") != std::string::npos) found = true;
  }
  ::closedir(list);
  return found;
}

// Whether the folder's file system takes unnamed files.
bool TakesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Saves of 8 MiB over and over, in a child, until a signal ends it.
pid_t SaveWithoutEnd(const std::string& path, bool unnamed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    detail::SetUnnamedTemporaryFiles(unnamed);
    const TBuffer image = ImageOf(std::vector<uint8_t>(8 << 20, 0x11));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) image.SaveToFile(path);
    ::_exit(0);
  }
  return pid;
}

// A save that Ctrl-C or SIGTERM ends leaves no temporary file, and the
// signal still ends the program: the named temporary file goes with the
// signal, an unnamed one has no name to leave.
TEST(SaveToFile, ASignalDuringTheSaveLeavesNoTemporaryFile) {
  for (bool unnamed : {true, false}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (unnamed ? ", unnamed" : ", named"));
      test::TempDir dir;
      if (unnamed && !TakesUnnamedFiles(dir.path())) GTEST_SKIP() << "no unnamed files in " << dir.path();
      const std::string path = dir.File("big.bin");
      test::WriteFile(path, "old");
      const pid_t pid = SaveWithoutEnd(path, unnamed);
      ASSERT_GT(pid, 0);
      // The signal comes as soon as a temporary file shows, named or not.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool sent = false;
      while (!sent && std::chrono::steady_clock::now() < until) {
        bool during = HoldsUnnamedFileIn(pid, dir.path());
        for (const std::string& name : dir.Names()) during = during || name.find(".part-") != std::string::npos;
        if (during) sent = ::kill(pid, sig) == 0;
      }
      int status = 0;
      if (!sent) ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(sent);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.bin"});
      const std::vector<uint8_t> kept = test::ReadFile(path);
      EXPECT_TRUE(kept == std::vector<uint8_t>({'o', 'l', 'd'}) || kept == std::vector<uint8_t>(8 << 20, 0x11));
    }
  }
}

// A kill, which no program can catch, in the middle of a save: where the
// folder takes unnamed files, the file being written has no name yet, so
// the kill leaves nothing behind, and the old file stands. The saving
// process is stopped, seen to be writing its unnamed file, and then killed,
// for new files and for files replaced.
TEST(SaveToFile, AKillDuringTheSaveLeavesNoTemporaryFileWhereFilesCanBeUnnamed) {
  test::TempDir dir;
  if (!TakesUnnamedFiles(dir.path())) GTEST_SKIP() << "no unnamed files in " << dir.path();
  for (bool replace : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(replace ? "replaced" : "new") + ", round " + std::to_string(round));
      const std::string path = dir.File("big.bin");
      std::remove(path.c_str());
      if (replace) test::WriteFile(path, "old");
      const pid_t pid = SaveWithoutEnd(path, true);
      ASSERT_GT(pid, 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool killed = false;
      // Later rounds let a few saves go by first.
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
      while (!killed && std::chrono::steady_clock::now() < until) {
        if (!HoldsUnnamedFileIn(pid, dir.path())) continue;
        ::kill(pid, SIGSTOP);
        // Stopped: is it still writing the unnamed file?
        for (int wait = 0; wait < 100 && !killed; ++wait) {
          std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
          std::string line;
          std::getline(stat, line);
          const size_t close = line.rfind(')');
          if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') {
            if (HoldsUnnamedFileIn(pid, dir.path())) killed = ::kill(pid, SIGKILL) == 0;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!killed) ::kill(pid, SIGCONT);
      }
      int status = 0;
      if (!killed) ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(killed);
      for (const std::string& name : dir.Names()) EXPECT_EQ(name, "big.bin");
      if (replace || test::FileExists(path)) {
        const std::vector<uint8_t> kept = test::ReadFile(path);
        EXPECT_TRUE(kept == std::vector<uint8_t>({'o', 'l', 'd'}) || kept == std::vector<uint8_t>(8 << 20, 0x11))
            << kept.size();
      }
    }
  }
}

// Where the system takes unnamed files, no temporary name shows during a
// save of a new file; the named way (other file systems) gives the same
// results.
TEST(SaveToFile, TheNamedWayWhereFilesCannotBeUnnamed) {
  detail::SetUnnamedTemporaryFiles(false);
  test::TempDir dir;
  const std::string path = dir.File("a.bin");
  ImageOf({1, 2, 3}).SaveToFile(path);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ImageOf({4, 5}).SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{4, 5}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.bin"});
  detail::SetUnnamedTemporaryFiles(true);
}

}  // namespace
}  // namespace morvane
