// The image buffer: a new image, binary loading, the file types, reset for
// reading, reading past the image, and the hex-dump lines.
#include "image/buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/image/test_files.h"

namespace morvane {
namespace {

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A TBuffer that has not been loaded has Length 0 but already holds 64 KiB of 0xFF in Data, so
// Data's size alone does not tell whether anything was loaded.
TEST(TBuffer, NewImageIsEmptyWith64KiBOf0xFF) {
  TBuffer image("fw.bin", kBinaryFile);
  EXPECT_EQ(image.Length, 0);
  EXPECT_EQ(image.FileName, "fw.bin");
  EXPECT_EQ(image.FileType, kBinaryFile);
  ASSERT_EQ(image.Data.size(), 0x10000u);
  for (uint8_t b : image.Data) ASSERT_EQ(b, 0xFF);

  // HexDump replaces the vector's contents rather than appending: the stale entry is dropped, and
  // an image of Length 0 gives no lines at all.
  std::vector<std::string> lines{"old text"};
  image.HexDump(lines);
  EXPECT_TRUE(lines.empty());
}

TEST(TBuffer, BinaryLoadsExactlyTheFileBytes) {
  test::TempDir dir;
  // Sizes 0, 1 and 100000 cover an empty file, a single byte and a file larger than the default 64
  // KiB Data, so Load must shrink or grow Data to exactly the file's size; seeding by size gives
  // each file different bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string path = dir.File("fw" + std::to_string(size) + ".bin");
    test::WriteFile(path, bytes);
    TBuffer image(path, kBinaryFile);
    image.Load();
    EXPECT_EQ(image.Length, static_cast<int32_t>(size));
    EXPECT_EQ(image.Data, bytes);
  }
}

TEST(TBuffer, BinaryPastSixteenMebibytesIsTooLarge) {
  test::TempDir dir;
  const std::string exact = dir.File("exact.bin");
  const std::string over = dir.File("over.bin");
  test::WriteFile(exact, "");
  test::WriteFile(over, "");
  // resize_file makes files of exactly kMaxImageSize and one byte more without writing their
  // contents, so the limit is tested at its edge on both sides.
  std::filesystem::resize_file(exact, kMaxImageSize);
  std::filesystem::resize_file(over, kMaxImageSize + 1);

  TBuffer fits(exact, kBinaryFile);
  fits.Load();
  EXPECT_EQ(fits.Length, static_cast<int32_t>(kMaxImageSize));

  TBuffer tooLarge(over, kBinaryFile);
  try {
    tooLarge.Load();
    FAIL() << "Load did not throw";
  } catch (const Bad_FileType& error) {
    EXPECT_EQ(error.Reason(), LoadFailure::TooLarge);
    EXPECT_STREQ(error.what(), "too large");
  }
  // Length stays 0 and Data's capacity stays under 1 MiB after the refusal, so the size is checked
  // before room for the file's bytes is allocated.
  EXPECT_EQ(tooLarge.Length, 0);
  EXPECT_LT(tooLarge.Data.capacity(), size_t{1} << 20);
}

TEST(TBuffer, BinaryThatCannotBeOpened) {
  test::TempDir dir;
  TBuffer missing(dir.File("missing.bin"), kBinaryFile);
  EXPECT_THROW(missing.Load(), FileOpenError);
  // A directory path throws FileOpenError too, rather than loading as zero bytes.
  TBuffer folder(dir.path(), kBinaryFile);
  EXPECT_THROW(folder.Load(), FileOpenError);
}

TEST(TBuffer, UnknownFileTypeThrowsAndLeavesImage) {
  test::TempDir dir;
  const std::string path = dir.File("fw.bin");
  test::WriteFile(path, "abc");
  // 7 is not one of the file type constants; Load throws UnknownFileType and leaves Length 0 and
  // the default 64 KiB Data untouched.
  TBuffer image(path, 7);
  try {
    image.Load();
    FAIL() << "Load did not throw";
  } catch (const Bad_FileType& error) {
    EXPECT_EQ(error.Reason(), LoadFailure::UnknownFileType);
  }
  EXPECT_EQ(image.Length, 0);
  EXPECT_EQ(image.Data.size(), 0x10000u);
}

TEST(TBuffer, ResetForRead) {
  test::TempDir dir;
  const std::string path = dir.File("fw.bin");
  test::WriteFile(path, RandomBytes(0x80000, 1));
  TBuffer image(path, kBinaryFile);
  image.Load();

  // ResetForRead(n) sets Length to n and makes Data exactly n bytes of 0xFF, whatever Load put
  // there before.
  image.ResetForRead(0x80000);  // the loaded bytes are gone
  EXPECT_EQ(image.Length, 0x80000);
  ASSERT_EQ(image.Data.size(), 0x80000u);
  for (uint8_t b : image.Data) ASSERT_EQ(b, 0xFF);

  image.ResetForRead(16);
  EXPECT_EQ(image.Length, 16);
  EXPECT_EQ(image.Data, std::vector<uint8_t>(16, 0xFF));

  // Resetting to the size Data already has still refills it: the 0x12 written at 999 is 0xFF again
  // after the second call.
  image.ResetForRead(1000);  // refilled, not only grown
  image[999] = 0x12;
  image.ResetForRead(1000);
  EXPECT_EQ(image.ByteAt(999), 0xFF);

  // Zero and a negative size both give Length 0 and an empty Data, not a negative Length.
  for (int32_t m : {0, -5}) {
    image.ResetForRead(m);
    EXPECT_EQ(image.Length, 0);
    EXPECT_TRUE(image.Data.empty());
  }
}

// The addresses a source gave: none for a new image, all of a binary file
// and of an image made for a read, none after a failed load.
TEST(TBuffer, ExtentsFollowTheSource) {
  test::TempDir dir;
  TBuffer image(dir.File("fw.bin"), kBinaryFile);
  EXPECT_TRUE(image.Extents.empty());

  test::WriteFile(image.FileName, RandomBytes(100, 2));
  image.Load();
  EXPECT_EQ(image.Extents, (std::vector<AddressRange>{{0, 100}}));
  // An empty binary file leaves no extents at all, not a range from 0 to 0.
  test::WriteFile(image.FileName, "");
  image.Load();
  EXPECT_TRUE(image.Extents.empty());

  image.ResetForRead(16);
  EXPECT_EQ(image.Extents, (std::vector<AddressRange>{{0, 16}}));
  image.ResetForRead(0);
  EXPECT_TRUE(image.Extents.empty());

  image.ResetForRead(16);
  image.FileType = kIntelHexFile;
  // Loading this file as Intel HEX fails on its checksum, and the failure also clears the extents
  // left by ResetForRead(16).
  test::WriteFile(image.FileName, ":0400000001020304F3\n:00000001FF\n");  // a wrong checksum
  EXPECT_THROW(image.Load(), Bad_FileType);
  EXPECT_TRUE(image.Extents.empty());
}

TEST(TBuffer, ByteAtCounts0xFFPastLength) {
  TBuffer image("buffer", kBinaryFile);
  image.ResetForRead(4);
  image[3] = 0x00;
  // ByteAt answers 0xFF for every address at or past Length, even where Data holds other bytes,
  // and for addresses far past Data's end.
  image.Data.resize(8, 0x55);  // bytes in Data past Length are no part of the image
  EXPECT_EQ(image.ByteAt(3), 0x00);
  EXPECT_EQ(image.ByteAt(4), 0xFF);
  EXPECT_EQ(image.ByteAt(7), 0xFF);
  EXPECT_EQ(image.ByteAt(0xFFFFFFFF), 0xFF);
}

struct DumpCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
};

// Lets gtest print a case by its name instead of dumping its byte vectors.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class HexDumpTest : public testing::TestWithParam<DumpCase> {};

TEST_P(HexDumpTest, Lines) {
  const DumpCase& c = GetParam();
  TBuffer image("buffer", kBinaryFile);
  // ResetForRead sizes Data to the case's bytes first, so the copy stays inside Data.
  image.ResetForRead(static_cast<int32_t>(c.bytes.size()));
  std::copy(c.bytes.begin(), c.bytes.end(), image.Data.begin());
  std::vector<std::string> lines{"replaced"};
  image.HexDump(lines);
  EXPECT_EQ(lines, c.lines);
}

// Both ends are included: Range(0x30, 0x3F) gives 16 bytes.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> bytes;
  for (int b = from; b <= to; ++b) bytes.push_back(static_cast<uint8_t>(b));
  return bytes;
}

// Each line is an 8-digit address, a colon and a space, then "XX " per byte with three spaces for
// each byte the line lacks (3 bytes leave 13 slots, 39 spaces), then the characters; bytes 0x20 to
// 0x7F show as themselves, others as dots, and a short last line is not padded after them.
INSTANTIATE_TEST_SUITE_P(
    HexDumpExamples, HexDumpTest,
    testing::Values(
        DumpCase{"SixteenDigits", Range(0x30, 0x3F),
                 {"00000000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 0123456789:;<=>?"}},
        DumpCase{"ShortLastLine", {0x41, 0x42, 0x00}, {"00000000: 41 42 00 " + std::string(39, ' ') + "AB."}},
        DumpCase{"PrintableRange", {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF},
                 {"00000000: 1F 20 7E 7F 80 FF " + std::string(30, ' ') + ". ~\x7F.."}},
        DumpCase{"SeventeenBytes", Range(0x40, 0x50),
                 {"00000000: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFGHIJKLMNO",
                  "00000010: 50 " + std::string(45, ' ') + "P"}},
        DumpCase{"Empty", {}, {}}),
    [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

// 0x80000 bytes make 0x80000 / 16 = 32768 full lines of 10 + 48 + 16 = 74 characters, and the one
// byte set at the very end shows in the last line.
TEST(HexDump, HalfMebibyteImage) {
  TBuffer image("buffer", kBinaryFile);
  image.ResetForRead(0x80000);
  image[0x7FFFF] = 0x41;
  std::vector<std::string> lines;
  image.HexDump(lines);
  ASSERT_EQ(lines.size(), 32768u);
  for (const std::string& line : lines) ASSERT_EQ(line.size(), 74u);
  EXPECT_EQ(lines.back(), "0007FFF0: " + [] {
    std::string groups;
    for (int i = 0; i < 15; ++i) groups += "FF ";
    return groups + "41 ";
  }() + "...............A");
}

}  // namespace
}  // namespace morvane
