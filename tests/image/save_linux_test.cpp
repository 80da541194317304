// SaveToFile on Linux: permissions and owners kept, symbolic links followed,
// devices written in place, the user's file permissions respected, names up
// to the folder's limit, and a failed or interrupted save reported without
// leaving a half-written or temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/buffer.h"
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

// A save that Ctrl-C or SIGTERM ends takes its temporary file with it, and
// the signal still ends the program.
TEST(SaveToFile, ASignalDuringTheSaveLeavesNoTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    test::TempDir dir;
    const std::string path = dir.File("big.bin");
    const int status = test::RunInChild({}, [&] {
      // A watcher sends the signal as soon as a temporary file shows; the
      // saves go on until it comes. The watcher takes no such signal itself,
      // so that it reaches the saving thread, as Ctrl-C reaches the program.
      std::thread watcher([&] {
        sigset_t mine;
        sigemptyset(&mine);
        sigaddset(&mine, sig);
        pthread_sigmask(SIG_BLOCK, &mine, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
          for (const std::string& name : dir.Names()) {
            if (name.find(".part-") != std::string::npos) {
              ::kill(::getpid(), sig);
              return;
            }
          }
        }
      });
      watcher.detach();
      const TBuffer image = ImageOf(std::vector<uint8_t>(8 << 20, 0x11));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) image.SaveToFile(path);
      return 0;
    });
    EXPECT_EQ(status, 128 + sig);
    for (const std::string& name : dir.Names()) EXPECT_EQ(name, "big.bin");
  }
}

}  // namespace
}  // namespace morvane
