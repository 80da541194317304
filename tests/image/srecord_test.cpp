// The S-record reader: good files of every record type and layout, every
// kind of bad record with the line it is found on, and the reader fed in
// pieces of any size.
#include "image/srecord.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/buffer.h"
#include "image/source.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::SRecord;
using test::SRecordWithChecksum;

// An S0 header at address 0 with the data 'f','w'; it is not counted as a data record, so in
// S5CountMatches a header plus two data records is matched by a count of 2.
const std::string kHeader = SRecord(0, 0, {'f', 'w'});
// An S9 end record with a start address of 0 and no data.
const std::string kEnd9 = SRecord(9, 0, {});

// Every record gets `end` after it, the last one too; a text without a final line end is built by
// hand, as in NoLineEndAfterTheEndRecord.
std::string Lines(const std::vector<std::string>& records, const std::string& end = "\n") {
  std::string text;
  for (const std::string& r : records) text += r + end;
  return text;
}

// `length` is one past the highest address written (S1WithS9: bytes at 0x10 to 0x12 give 0x13);
// `extents` are merged half-open ranges; `bytes` are spot checks by address, where 0xFF marks an
// address no record wrote.
struct GoodCase {
  const char* name;
  std::string text;
  int32_t length;
  std::vector<AddressRange> extents;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
};

// S3WithS7 ends exactly at 16 MiB (0xFFFFFE + 2 = 0x1000000) and loads, unlike
// AcrossSixteenMebibytes. In LaterRecordWinsAndExtentsMerge, 0x21..0x23 overwrite 0x20's record
// and stretch its range to 0x24, while 0x10 and 0x11 join into {0x10, 0x12}.
std::vector<GoodCase> GoodCases() {
  return {
      {"S1WithS9", Lines({kHeader, SRecord(1, 0x0010, {1, 2, 3}), kEnd9}), 0x13, {{0x10, 0x13}},
       {{0x10, 1}, {0x12, 3}, {0x0F, 0xFF}}},
      {"S2WithS8", Lines({SRecord(2, 0x123456, {0xAA, 0xBB}), SRecord(8, 0x123456, {})}), 0x123458,
       {{0x123456, 0x123458}}, {{0x123456, 0xAA}, {0x123457, 0xBB}}},
      {"S3WithS7", Lines({SRecord(3, 0x00FFFFFE, {7, 8}), SRecord(7, 0x100, {})}), 0x1000000,
       {{0xFFFFFE, 0x1000000}}, {{0xFFFFFF, 8}}},
      {"MixedDataTypes", Lines({SRecord(1, 0x0000, {1}), SRecord(2, 0x000001, {2}), SRecord(3, 0x2, {3}), kEnd9}), 3,
       {{0, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"LowerCaseDigitsCrLfBlankLinesAndTrailingBlanks", "\r\nS1050000abcd82  \r\n\r\n\t\nS9030000fc\r\n", 2, {{0, 2}},
       {{0, 0xAB}, {1, 0xCD}}},
      {"NoLineEndAfterTheEndRecord", SRecord(1, 0, {5}) + "\n" + kEnd9, 1, {{0, 1}}, {{0, 5}}},
      {"S5CountMatches", Lines({kHeader, SRecord(1, 0, {1}), SRecord(1, 8, {2}), SRecord(5, 2, {}), kEnd9}), 9,
       {{0, 1}, {8, 9}}, {{8, 2}}},
      {"S6CountMatches", Lines({SRecord(1, 4, {1}), SRecord(6, 1, {}), kEnd9}), 5, {{4, 5}}, {{4, 1}}},
      // Written without a start address: the matching count is the last record.
      {"EndsAfterAMatchingCount", Lines({kHeader, SRecord(1, 0, {1, 2}), SRecord(5, 1, {})}), 2, {{0, 2}}, {}},
      {"ADataRecordWithoutDataCounts", Lines({SRecord(1, 0, {}), SRecord(1, 3, {9}), SRecord(5, 2, {}), kEnd9}), 4,
       {{3, 4}}, {{3, 9}}},
      {"LaterRecordWinsAndExtentsMerge",
       Lines({SRecord(1, 0x20, {1, 2, 3}), SRecord(1, 0x10, {4}), SRecord(1, 0x21, {5, 6, 7}), SRecord(1, 0x11, {8}),
              kEnd9}),
       0x24, {{0x10, 0x12}, {0x20, 0x24}}, {{0x20, 1}, {0x21, 5}, {0x23, 7}, {0x11, 8}}},
      {"OnlyAnEndRecord", Lines({kHeader, kEnd9}), 0, {}, {}},
      {"NothingReadAfterTheEnd", Lines({SRecord(1, 0, {1}), kEnd9, "garbage", SRecord(1, 0x100, {2})}), 1, {{0, 1}},
       {{0x100, 0xFF}}},
  };
}

// Found by googletest through the argument's namespace, so a failure prints the case name rather
// than the raw bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class SRecordGoodTest : public testing::TestWithParam<GoodCase> {};

TEST_P(SRecordGoodTest, LoadsTheRecordsData) {
  const GoodCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.File("fw.s19");
  test::WriteFile(path, c.text);
  TBuffer image(path, kSRecordFile);
  ASSERT_NO_THROW(image.Load());
  EXPECT_EQ(image.Length, c.length);
  // Data may hold more than Length bytes, so only a lower bound is checked.
  EXPECT_GE(image.Data.size(), static_cast<size_t>(c.length));
  EXPECT_EQ(image.Extents, c.extents);
  for (const auto& [address, value] : c.bytes) EXPECT_EQ(image.ByteAt(address), value) << "at 0x" << std::hex << address;
}

// The case name becomes the test's name, so each name in GoodCases must be unique and made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(SRecords, SRecordGoodTest, testing::ValuesIn(GoodCases()),
                         [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

struct BadCase {
  const char* name;
  std::string text;
  LoadFailure reason;
  unsigned line;  // 0: not known (the end of the file)
};

std::vector<BadCase> BadCases() {
  const std::string data = SRecord(1, 0, {1, 2});
  return {
      {"DataChecksum", Lines({kHeader, SRecordWithChecksum(1, 0, {1, 2}, "00"), kEnd9}), LoadFailure::ChecksumError, 2},
      {"HeaderChecksum", Lines({SRecordWithChecksum(0, 0, {'x'}, "12"), data, kEnd9}), LoadFailure::ChecksumError, 1},
      {"CountRecordChecksum", Lines({data, SRecordWithChecksum(5, 1, {}, "FF"), kEnd9}), LoadFailure::ChecksumError, 2},
      {"EndRecordChecksum", Lines({data, SRecordWithChecksum(9, 0, {}, "FD")}), LoadFailure::ChecksumError, 2},
      {"ReservedS4", Lines({data, SRecord(4, 0, {1}), kEnd9}), LoadFailure::BadRecord, 2},
      {"NotHexadecimal", Lines({data, "S1050000G1020A", kEnd9}), LoadFailure::BadRecord, 2},
      {"CountLargerThanTheLine", Lines({"S1060000010207", kEnd9}), LoadFailure::BadRecord, 1},
      {"CountSmallerThanTheLine", Lines({"S1040000010207", kEnd9}), LoadFailure::BadRecord, 1},
      {"OddNumberOfDigits", Lines({"S10500000102F", kEnd9}), LoadFailure::BadRecord, 1},
      {"CountTooSmallForTheAddress", Lines({"S102FFFE", kEnd9}), LoadFailure::BadRecord, 1},
      {"NoTypeDigit", Lines({data, "SX050000010207", kEnd9}), LoadFailure::BadRecord, 2},
      {"TypeOnly", Lines({data, "S1", kEnd9}), LoadFailure::BadRecord, 2},
      {"OtherTextOnALine", Lines({data, "; comment", kEnd9}), LoadFailure::BadRecord, 2},
      {"LeadingBlank", Lines({" " + data, kEnd9}), LoadFailure::BadRecord, 1},
      {"IntelHexRecord", Lines({":0400000001020304F2", kEnd9}), LoadFailure::BadRecord, 1},
      {"CountRecordWithData", Lines({data, SRecord(5, 1, {0}), kEnd9}), LoadFailure::BadRecord, 2},
      {"EndRecordWithData", Lines({data, SRecord(9, 0, {0})}), LoadFailure::BadRecord, 2},
      {"LineLongerThanAnyRecord", Lines({data, "S1" + std::string(2000, '0'), kEnd9}), LoadFailure::BadRecord, 2},
      {"BinaryBytes", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), LoadFailure::BadRecord, 1},
      {"S5CountTooLow", Lines({data, data, SRecord(5, 1, {}), kEnd9}), LoadFailure::CountMismatch, 3},
      {"S5CountTooHigh", Lines({data, SRecord(5, 2, {}), kEnd9}), LoadFailure::CountMismatch, 2},
      {"S6CountWrong", Lines({data, SRecord(6, 0x10001, {}), kEnd9}), LoadFailure::CountMismatch, 2},
      {"EmptyFile", "", LoadFailure::NoEndOfFile, 0},
      {"HeaderOnly", Lines({kHeader}), LoadFailure::NoEndOfFile, 0},
      {"NoEndRecord", Lines({kHeader, data}), LoadFailure::NoEndOfFile, 0},
      // A count followed by more data vouches for nothing.
      {"DataAfterTheLastCount", Lines({data, SRecord(5, 1, {}), data}), LoadFailure::NoEndOfFile, 0},
      {"CutInsideTheLastRecord", Lines({data}) + kEnd9.substr(0, 6), LoadFailure::BadRecord, 2},
      {"PastSixteenMebibytes", Lines({SRecord(3, 0x01000000, {1}), SRecord(7, 0, {})}), LoadFailure::TooLarge, 1},
      {"AcrossSixteenMebibytes", Lines({SRecord(2, 0xFFFFFF, {1, 2}), SRecord(8, 0, {})}), LoadFailure::TooLarge, 1},
      {"FourGibibyteAddress", Lines({SRecord(3, 0xFFFFFFFF, {1, 2}), SRecord(7, 0, {})}), LoadFailure::TooLarge, 1},
  };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SRecordBadTest : public testing::TestWithParam<BadCase> {};

TEST_P(SRecordBadTest, FailsWithItsReasonAndLine) {
  const BadCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.File("fw.s19");
  test::WriteFile(path, c.text);
  TBuffer image(path, kSRecordFile);
  try {
    image.Load();
    FAIL() << "Load did not throw";
  } catch (const Bad_FileType& error) {
    // Reason and Line come from the exception itself, not from parsing its text.
    EXPECT_EQ(error.Reason(), c.reason) << error.what();
    EXPECT_EQ(error.Line(), c.line);
  }
  // A failed load leaves an empty image, and even the 4 GiB address of FourGibibyteAddress must
  // not grow Data past kMaxImageSize.
  EXPECT_EQ(image.Length, 0);
  EXPECT_TRUE(image.Extents.empty());
  EXPECT_LE(image.Data.size(), size_t{kMaxImageSize});
}

INSTANTIATE_TEST_SUITE_P(SRecords, SRecordBadTest, testing::ValuesIn(BadCases()),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A random image as S-records of random types and lengths, with count
// records, blank lines and both line ends.
std::string RandomSRecordText(std::mt19937& rng) {
  // Random text always starts with a header, so the count record below must not count it.
  std::string text = SRecord(0, 0, {'r'}) + "\n";
  const int records = 1 + static_cast<int>(rng() % 60);
  for (int r = 0; r < records; ++r) {
    const int type = 1 + static_cast<int>(rng() % 3);
    // An address below limit - 40 plus at most 39 data bytes keeps each record's last byte below
    // the type's limit, so no random record reaches the 16 MiB bound.
    const uint32_t limit = type == 1 ? 0xFFFF : 0xFFFFFF;
    const uint32_t address = static_cast<uint32_t>(rng()) % (limit - 40);
    std::vector<uint8_t> data(rng() % 40);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    text += SRecord(type, address, data) + (rng() % 4 == 0 ? "\r\n" : "\n");
    if (rng() % 10 == 0) text += "\n";
  }
  // The S5 count equals the number of data records written; header and blank lines add nothing to
  // it.
  text += SRecord(5, static_cast<uint32_t>(records), {}) + "\n" + SRecord(9, 0, {}) + "\n";
  return text;
}

TEST(SRecordReader, AnyPiecesGiveTheSameImage) {
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(4242);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomSRecordText(rng);
    TBuffer whole("whole", kSRecordFile);
    // Both buffers start from cleared Data, so the whole feed and the piecewise feed begin alike.
    whole.Data.clear();
    SRecordReader one(whole);
    // One Feed of the whole text already reaches the S9 record and so returns a result at once.
    ASSERT_EQ(one.Feed(text.data(), text.size()), SRecordResult::Success) << text;

    TBuffer pieces("pieces", kSRecordFile);
    pieces.Data.clear();
    SRecordReader reader(pieces);
    std::optional<SRecordResult> result;
    // Pieces of 1 to 700 bytes; the loop stops at the first Feed that returns a result, and stays
    // empty while the reader still needs input.
    for (size_t pos = 0; !result && pos < text.size();) {
      const size_t piece = std::min<size_t>(text.size() - pos, 1 + rng() % 700);
      result = reader.Feed(text.data() + pos, piece);
      pos += piece;
    }
    // When no Feed gave a result, Finish reports on the input as it ended.
    ASSERT_EQ(result ? *result : reader.Finish(), SRecordResult::Success);
    ASSERT_EQ(pieces.Length, whole.Length);
    ASSERT_EQ(pieces.Extents, whole.Extents);
    // Only the first Length bytes are compared, as Data may extend beyond them.
    ASSERT_TRUE(std::equal(whole.Data.begin(), whole.Data.begin() + whole.Length, pieces.Data.begin()));
  }
}

// A good byte 0xAB at address 0 followed by a record with a bad checksum: the load throws, and
// byte 0 reads back as 0xFF, so nothing read before the error is kept.
TEST(SRecordReader, FailedLoadAfterGoodRecordsLeavesAnEmptyImage) {
  test::TempDir dir;
  const std::string path = dir.File("broken.srec");
  test::WriteFile(path, Lines({SRecord(1, 0, {0xAB}), SRecordWithChecksum(1, 1, {0xCD}, "00"), kEnd9}));
  TBuffer image(path, kSRecordFile);
  EXPECT_THROW(image.Load(), Bad_FileType);
  EXPECT_EQ(image.Length, 0);
  EXPECT_EQ(image.ByteAt(0), 0xFF);
}

}  // namespace
}  // namespace morvane
