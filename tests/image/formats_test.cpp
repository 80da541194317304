// Telling a file's type: from its first bytes, from its name where the
// content does not say, and the source that reads ahead for it.
#include "image/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/buffer.h"
#include "image/source.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

// Views the string's characters as bytes without copying, so the span is only valid while the
// string lives.
std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct DetectCase {
  const char* name;
  std::string head;
  uint32_t type;
};

// Detection skips a UTF-8 byte order mark and blank lines, then judges only the first line: a
// colon with an even count of at least ten hex digits is Intel HEX, and an S, a digit and a long
// enough record are S-records; anything else, including no line at all, is binary.
std::vector<DetectCase> DetectCases() {
  const std::string hex = ":0400000001020304F2\n:00000001FF\n";
  const std::string srec = "S00600004844521B\nS1050000ABCD82\nS9030000FC\n";
  return {
      {"IntelHex", hex, kIntelHexFile},
      {"IntelHexCrLfLowerCase", ":0400000001020304f2\r\n:00000001ff\r\n", kIntelHexFile},
      {"IntelHexAfterByteOrderMarkAndBlankLines", "\xEF\xBB\xBF\r\n  \n\t" + hex, kIntelHexFile},
      {"IntelHexEndRecordOnly", ":00000001FF", kIntelHexFile},
      {"IntelHexBlanksAfterTheRecord", ":00000001FF  \t\nrest", kIntelHexFile},
      // The form decides, not the checksum: a damaged file is still Intel
      // HEX, and its reader then says what is wrong.
      {"IntelHexWithABadChecksum", ":0400000001020304F3\n", kIntelHexFile},
      {"ColonAndTooFewDigits", ":000000010\n", kBinaryFile},
      {"ColonAndOddDigits", ":00000001FF0\n", kBinaryFile},
      {"ColonAndOtherCharacters", ":00000001FG\n", kBinaryFile},
      {"SRecords", srec, kSRecordFile},
      {"SRecordDataFirst", "S1050000ABCD82\r\n", kSRecordFile},
      {"SRecordTooShort", "S9030000\n", kBinaryFile},
      {"SAndALetter", "SX030000FC\n", kBinaryFile},
      {"SAndText", "Some text\n", kBinaryFile},
      {"Empty", "", kBinaryFile},
      {"BlanksOnly", " \r\n\n\t", kBinaryFile},
      {"ElfHeader", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16), kBinaryFile},
      {"FirmwareBytes", std::string("\x02\x00\x10\x55\xAA\x00\xFF", 7), kBinaryFile},
      // Records after other text: the first line is what counts.
      {"CommentBeforeTheRecords", "firmware v1.2\n" + hex, kBinaryFile},
      // A head cut inside the first record still tells it.
      {"HeadCutInsideTheRecord", std::string(kDetectLength - 15, '\n') + ":10000000010203", kIntelHexFile},
  };
}

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectTest : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, TellsTheTypeFromTheFirstLine) {
  const DetectCase& c = GetParam();
  // DetectFileType sees only the head's bytes and never a name.
  EXPECT_EQ(DetectFileType(BytesOf(c.head)), c.type);
}

INSTANTIATE_TEST_SUITE_P(Heads, DetectTest, testing::ValuesIn(DetectCases()),
                         [](const testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

TEST(FileTypeOfName, ByTheExtensionInAnyLetterCase) {
  // Only the extension of the last path part counts, in any letter case; a name without one, or
  // whose extension names no text format, gives nullopt.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> names = {
      {"fw.hex", kIntelHexFile},   {"FW.HEX", kIntelHexFile},   {"a/b.c/fw.ihx", kIntelHexFile},
      {"fw.iHex", kIntelHexFile},  {"fw.srec", kSRecordFile},   {"fw.S19", kSRecordFile},
      {"fw.s28", kSRecordFile},    {"fw.s37", kSRecordFile},    {"fw.mot", kSRecordFile},
      {"fw.bin", std::nullopt},    {"fw", std::nullopt},        {"hex", std::nullopt},
      {"dir.hex/fw", std::nullopt}, {"fw.hex.bin", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, type] : names) EXPECT_EQ(FileTypeOfName(name), type) << name;
}

TEST(FileTypeOf, ContentFirstThenTheName) {
  const std::string hex = ":00000001FF\n";
  const std::string srec = "S9030000FC\n";
  const std::string binary("\x01\x02\x03", 3);
  struct Case {
    std::string name;
    std::string content;
    uint32_t type;
  };
  // The content decides when it shows a text format, even against the name (an S-record in fw.hex,
  // Intel HEX in fw.s19); only content that shows none falls back on a text-format name, and
  // otherwise the type is binary.
  const std::vector<Case> cases = {
      {"fw.ihx", hex, kIntelHexFile},    {"fw.txt", hex, kIntelHexFile},   {"fw.bin", hex, kIntelHexFile},
      {"fw.hex", srec, kSRecordFile},    {"fw", srec, kSRecordFile},       {"fw.s19", hex, kIntelHexFile},
      {"fw.bin", binary, kBinaryFile},   {"fw", binary, kBinaryFile},
      // A name that stands for a text format keeps a file that is not one
      // from being taken for raw bytes: it is read as the name says, and fails.
      {"fw.hex", binary, kIntelHexFile}, {"fw.s19", binary, kSRecordFile}, {"fw.HEX", "", kIntelHexFile},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // Each case is checked twice: on a name and bytes in memory, then on a written file, where
    // FileTypeOf reads the head itself.
    EXPECT_EQ(FileTypeOf(c.name, BytesOf(c.content)), c.type) << c.name << " " << c.content;
    const std::string path = dir.File(c.name);
    test::WriteFile(path, c.content);
    EXPECT_EQ(FileTypeOf(path), c.type) << c.name;
  }
  // A missing file throws even though its name alone would give Intel HEX.
  EXPECT_THROW(FileTypeOf(dir.File("missing.hex")), FileOpenError);
}

TEST(ImageSource, ReadsTheHeadOnceThenTheRest) {
  test::TempDir dir;
  // The sizes put the file shorter than, equal to, one past and far past kDetectLength, so the
  // head is sometimes the whole file and sometimes only its start.
  for (const size_t size : {size_t{0}, size_t{10}, kDetectLength, kDetectLength + 1, size_t{100000}}) {
    std::vector<uint8_t> bytes(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a chunk placed at the
    // wrong offset would not match.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = dir.File("f" + std::to_string(size));
    test::WriteFile(path, bytes);

    ImageSource source(path);
    EXPECT_EQ(source.Remaining(), static_cast<long long>(size));
    const std::span<const uint8_t> head = source.Head();
    ASSERT_EQ(head.size(), std::min(size, kDetectLength));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // Taking the head consumes nothing: Read starts again from byte 0, and Remaining still counts
    // the whole file.
    EXPECT_EQ(source.Remaining(), static_cast<long long>(size));  // the head is still to come

    std::vector<uint8_t> all;
    uint8_t chunk[3000];
    // Read returns 0 only at the end; the 3000-byte chunks run across the boundary between the
    // head and the rest of the file.
    for (size_t got; (got = source.Read(chunk, sizeof chunk)) != 0;) all.insert(all.end(), chunk, chunk + got);
    EXPECT_EQ(all, bytes) << size;
    EXPECT_EQ(source.Remaining(), 0);
  }
}

TEST(ImageSource, LoadsWhatItWasOpenedOnAsTheTypeSaysAndKeepsTheName) {
  test::TempDir dir;
  const std::string path = dir.File("fw.txt");
  // The record puts 0x55 at address 0x10, so the image's Length is 0x11; the .txt name shows the
  // type comes from the content.
  test::WriteFile(path, ":01001000559A\n:00000001FF\n");
  ImageSource source(path);
  TBuffer image("shown name", FileTypeOf(path, source.Head()));
  ASSERT_EQ(image.FileType, kIntelHexFile);
  // Load(source) reads the file the source was opened on, so FileName stays the shown name rather
  // than the path.
  image.Load(source);
  EXPECT_EQ(image.Length, 0x11);
  EXPECT_EQ(image.ByteAt(0x10), 0x55);
  EXPECT_EQ(image.FileName, "shown name");
  // The constructor opens the file itself, so a missing file throws before any head is taken.
  EXPECT_THROW(ImageSource(dir.File("missing")), FileOpenError);
}

}  // namespace
}  // namespace morvane
