// SaveToFile and loading on Windows: an existing file replaced, a
// write-protected one refused, a failed or interrupted save reported
// without leaving a half-written or temporary file behind, names as long
// as the folder takes, and files loaded while other programs have them
// open. Failures carry the system's own text for the error.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/buffer.h"
#include "platform/configpath.h"
#include "platform/utf8.h"
#include "platform/win_error.h"
#include "tests/image/image_of.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::ImageOf;

TEST(SaveToFileWindows, AFolderIsNoFile) {
  test::TempDir dir;
  try {
    ImageOf({1}).SaveToFile(dir.path());
    FAIL() << "SaveToFile did not throw";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot create '" + dir.path() + "': it is a folder, not a file");
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveToFileWindows, DeviceIsWrittenInPlace) { ImageOf({1, 2, 3}).SaveToFile("NUL"); }

// Another program holds the file open and lets nobody replace it: the save
// fails with the system's reason, the file stays as it was, and no
// temporary file is left beside it.
TEST(SaveToFileWindows, FailedSaveLeavesExistingFileIntact) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, "previous contents");
  const HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  bool threw = false;
  try {
    ImageOf(std::vector<uint8_t>(100000, 0xA5)).SaveToFile(path);
  } catch (const FileCreateError& error) {
    threw = true;
    EXPECT_NE(std::string(error.what()).find("cannot write '" + path + "': "), std::string::npos)
        << error.what();
  }
  CloseHandle(holder);
  EXPECT_TRUE(threw);
  EXPECT_EQ(test::ReadText(path), "previous contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

// A file with the read-only attribute is refused, although its folder
// would take a new file in its place, and stays as it was.
TEST(SaveToFileWindows, AWriteProtectedFileIsRefusedAndKept) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, "previous contents");
  test::WriteProtect(path);
  try {
    ImageOf({1, 2, 3}).SaveToFile(path);
    ADD_FAILURE() << "SaveToFile did not throw";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write '" + path + "': " + WindowsErrorText(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(error.Incomplete());
  }
  EXPECT_EQ(CannotSave(path), "cannot write '" + path + "': " + WindowsErrorText(ERROR_ACCESS_DENIED));
  test::WriteProtect(path, false);
  EXPECT_EQ(test::ReadText(path), "previous contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST(SaveToFileWindows, CannotSaveTellsBeforehandAndCreatesNothing) {
  test::TempDir dir;
  EXPECT_EQ(CannotSave(dir.File("new.bin")), "");
  test::WriteFile(dir.File("old.bin"), "x");
  EXPECT_EQ(CannotSave(dir.File("old.bin")), "");
  EXPECT_EQ(CannotSave(dir.File("none/new.bin")),
            "cannot create '" + dir.File("none/new.bin") + "': " + WindowsErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CannotSave(dir.path()), "cannot create '" + dir.path() + "': it is a folder, not a file");
  EXPECT_EQ(CannotSave("NUL"), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"old.bin"});
}

// However the program ends in the middle of a save (Ctrl-C, the console
// closed, killed), the system takes the temporary file with it: nothing but
// the saved file is left in the folder. Ctrl-C and the closed console end it
// with the status it set for them (130, as morvane-cli does), never with 0
// as if the save had succeeded. They come
// as soon as the temporary file shows; the kill once it has grown, past
// the moment between its creation and its mark, which only a kill can
// catch.
TEST(SaveToFileWindows, AProgramEndedMidSaveLeavesNoTemporaryFile) {
  const std::string helper = (ExecutableDir() / "image_save_helper.exe").string();
  for (const int end : {SIGINT, SIGTERM, 0}) {
    SCOPED_TRACE(end == SIGINT ? "Ctrl-C" : end == SIGTERM ? "console closed" : "killed");
    test::TempDir dir;
    test::RunningProgram saver(helper, {"loop", dir.File("big.bin")});
    bool saving = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!saving && std::chrono::steady_clock::now() < until) {
      for (const std::string& name : dir.Names()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir.File(name), ec);
        saving = saving || (name.find(".part-") != std::string::npos && (end != 0 || (!ec && size > 0)));
      }
    }
    ASSERT_TRUE(saving);
    if (end == 0) {
      const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(saver.pid()));
      ASSERT_NE(process, nullptr);
      TerminateProcess(process, 9);
      CloseHandle(process);
    } else {
      saver.Signal(end);
    }
    const int status = saver.Wait();
    if (end != 0) {
      EXPECT_EQ(status, 130);
    }
    // The system closes the handles of a program that has ended a moment
    // after its end is seen.
    auto leftOver = [&] {
      std::vector<std::string> names = dir.Names();
      std::erase(names, "big.bin");
      return names;
    };
    for (int i = 0; i < 100 && !leftOver().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(leftOver(), std::vector<std::string>{});
  }
}

// A file that another program holds open without sharing it cannot be
// replaced: the save prepared before the work says so then, with the
// system's reason, rather than after the work. Held with everything shared,
// it is saved over.
TEST(SaveTargetWindows, AFileHeldWithoutSharingIsRefusedBeforeTheWork) {
  test::TempDir dir;
  const std::string path = dir.File("held.bin");
  test::WriteFile(path, "old");
  const std::wstring name = WideFromUtf8(path);
  const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    SaveTarget target(path);
    ADD_FAILURE() << "a file held without sharing was taken";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(error.what(), "cannot write '" + path + "': " + WindowsErrorText(ERROR_SHARING_VIOLATION));
  }
  CloseHandle(held);

  SaveTarget target(path);
  // Held by the target, the file is shared with every reader meanwhile.
  EXPECT_EQ(test::ReadText(path), "old");
  target.Save(ImageOf({4, 5}));
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"held.bin"});
}

// A name as long as a folder takes: the temporary name beside it is cut
// short to fit. (In a folder of a short name at the root of the drive, so
// that the whole path stays within what the "A" calls take.)
TEST(SaveToFileWindows, NamesUpToTheLongestTheFolderTakes) {
  const std::string folder = "C:\\mv" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string path = folder + "\\" + std::string(MAX_PATH - 1 - folder.size() - 1, 'n');
  ImageOf({1, 2, 3}).SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
  ImageOf({4}).SaveToFile(path);  // and replaced again
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{4}));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << "something was left beside the file";
}

// A file that another program has open for writing loads all the same.
TEST(LoadWindows, FileOpenForWritingElsewhere) {
  test::TempDir dir;
  const std::string path = dir.File("fw.bin");
  test::WriteFile(path, "abc");
  const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  TBuffer image(path, kBinaryFile);
  image.Load();
  CloseHandle(writer);
  EXPECT_EQ(image.Length, 3);
  EXPECT_EQ(std::string(image.Data.begin(), image.Data.begin() + 3), "abc");
}

TEST(LoadWindows, MissingFileAndFolderSayWhy) {
  test::TempDir dir;
  TBuffer missing(dir.File("missing.bin"), kBinaryFile);
  try {
    missing.Load();
    FAIL() << "Load did not throw";
  } catch (const FileOpenError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot open '" + dir.File("missing.bin") + "': " + WindowsErrorText(ERROR_FILE_NOT_FOUND));
  }
  TBuffer folder(dir.path(), kIntelHexFile);
  try {
    folder.Load();
    FAIL() << "Load did not throw";
  } catch (const FileOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot open '" + dir.path() + "': it is a folder, not a file");
  }
}

}  // namespace
}  // namespace morvane
