// SaveToFile and loading on Windows: an existing file replaced, a failed
// save reported without leaving a half-written file under the name, and
// files loaded while other programs have them open. Failures carry the
// system's own text for the error.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "image/buffer.h"
#include "platform/win_error.h"
#include "tests/image/image_of.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::ImageOf;

TEST(SaveToFileWindows, FileOrFolderThatCannotBeCreated) {
  test::TempDir dir;
  const std::string path = dir.File("no-such-folder/out.bin");
  try {
    ImageOf({1}).SaveToFile(path);
    FAIL() << "SaveToFile did not throw";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot create '" + path + "': " + WindowsErrorText(ERROR_PATH_NOT_FOUND));
  }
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
