// SaveToFile: exactly Length bytes, or the Intel HEX text of the held bytes,
// an existing file replaced, and nothing left over beside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/buffer.h"
#include "image/intel_hex.h"
#include "tests/image/image_of.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::ImageOf;

TEST(SaveToFile, WritesLengthBytesOnly) {
  test::TempDir dir;
  const std::string hex = dir.File("fw.hex");
  test::WriteFile(hex, ":0400000001020304F2\n:00000001FF\n");
  TBuffer image(hex, kIntelHexFile);
  image.Load();
  image.Data.resize(0x10000, 0xFF);  // Data larger than Length, as after a load with gaps
  image.SaveToFile(dir.File("fw.bin"));
  EXPECT_EQ(test::ReadFile(dir.File("fw.bin")), (std::vector<uint8_t>{1, 2, 3, 4}));

  TBuffer empty("buffer", kBinaryFile);
  empty.SaveToFile(dir.File("empty.bin"));
  EXPECT_TRUE(test::ReadFile(dir.File("empty.bin")).empty());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"empty.bin", "fw.bin", "fw.hex"}));  // nothing left over
}

// A save prepared before the work: a name that cannot be written is refused
// then, with SaveToFile's text and nothing made; a good one is left as it is
// until the result is saved.
TEST(SaveTarget, RefusesBeforeTheWorkAndSavesAfterIt) {
  test::TempDir dir;
  const std::string missing = dir.File("none/out.bin");
  try {
    SaveTarget target(missing);
    ADD_FAILURE() << "a file in a missing folder was taken";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(error.what(), CannotSave(missing));
  }
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, "old");
  SaveTarget target(path);
  EXPECT_EQ(test::ReadText(path), "old");
  target.Save(ImageOf({1, 2, 3}));
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST(SaveToFile, ReplacesExistingFileLeavingNothingBeside) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  test::WriteFile(path, std::string(1000, 'x'));
  ImageOf({9, 8, 7}).SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST(SaveToFile, FileThatCannotBeCreatedSaysWhyAndLeavesNothing) {
  test::TempDir dir;
  const std::string path = dir.File("no-such-folder/out.bin");
  try {
    ImageOf({1}).SaveToFile(path);
    FAIL() << "SaveToFile did not throw";
  } catch (const FileCreateError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot create '" + path + "': " + test::MissingFolderText());
    EXPECT_FALSE(error.Incomplete());
  }
  EXPECT_EQ(CannotSave(path), "cannot create '" + path + "': " + test::MissingFolderText());
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveToFile, IntelHexIsTheHeldBytesSavedTheSameSafeWay) {
  test::TempDir dir;
  const std::string hex = dir.File("fw.hex");
  test::WriteFile(hex, ":0400000001020304F2\n:020000040001F9\n" + test::HexRecord(0, 0x10, {0x55}) + "\n:00000001FF\n");
  TBuffer image(hex, kIntelHexFile);
  image.Load();
  const std::string out = dir.File("out.hex");
  test::WriteFile(out, std::string(1000, 'x'));
  image.SaveToFile(out, kIntelHexFile);
  EXPECT_EQ(test::ReadText(out), IntelHexText(image));
  EXPECT_NE(test::ReadText(out).find(test::HexRecord(0, 0x10, {0x55})), std::string::npos);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fw.hex", "out.hex"}));

  image.SaveToFile(dir.File("out.bin"), kBinaryFile);
  EXPECT_EQ(test::ReadFile(dir.File("out.bin")).size(), 0x10011u);

  // S-records are read, never written.
  EXPECT_THROW(image.SaveToFile(dir.File("out.s19"), kSRecordFile), std::invalid_argument);
  EXPECT_FALSE(test::FileExists(dir.File("out.s19")));
}

}  // namespace
}  // namespace morvane
