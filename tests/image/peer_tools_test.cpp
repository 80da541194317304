// The readers and the writer against independent tools. Random images with
// gaps are made into Intel HEX files by binutils' objcopy and by srecord's
// srec_cat (extended segment and extended linear addresses, several record
// lengths, start address records) and into S-records by both (S1, S2 and
// S3 data, headers, counts, every end record or none), loaded, and compared
// byte for byte with the binary the same tool makes of the same file. The
// Intel HEX writer's text is compared character for character with
// srec_cat's of the same image, and read back by both tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/buffer.h"
#include "image/formats.h"
#include "image/intel_hex.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

struct Region {
  uint32_t start;
  std::vector<uint8_t> bytes;
};

// count regions inside [0, limit), each 1 .. maxSize bytes, in address
// order with a gap of at least one byte between neighbours.
std::vector<Region> RandomRegions(std::mt19937& rng, int count, uint32_t limit, uint32_t maxSize) {
  std::vector<uint32_t> starts;
  for (int i = 0; i < count; ++i) starts.push_back(static_cast<uint32_t>(rng() % (limit - maxSize)));
  std::sort(starts.begin(), starts.end());
  std::vector<Region> regions;
  uint32_t free = 0;
  for (uint32_t start : starts) {
    start = std::max(start, free);
    const uint32_t size = 1 + static_cast<uint32_t>(rng() % maxSize);
    if (start + size >= limit) break;
    Region region{start, std::vector<uint8_t>(size)};
    for (uint8_t& b : region.bytes) b = static_cast<uint8_t>(rng());
    regions.push_back(std::move(region));
    free = start + size + 1 + static_cast<uint32_t>(rng() % 300);
  }
  return regions;
}

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

void RunTool(const std::string& program, const std::vector<std::string>& args) {
  const test::RunResult r = test::RunProgram(program, args);
  ASSERT_EQ(r.status, 0) << program << " failed: " << r.err;
}

// Loads path with the image layer as fileType and compares it with the
// tool's binary (which starts at address `first`), the bytes before `first`
// being 0xFF.
void ExpectSameImage(const std::string& path, const std::string& binPath, uint32_t first,
                     uint32_t fileType = kIntelHexFile) {
  std::vector<uint8_t> expected(first, 0xFF);
  const std::vector<uint8_t> tool = test::ReadFile(binPath);
  expected.insert(expected.end(), tool.begin(), tool.end());

  TBuffer image(path, fileType);
  ASSERT_NO_THROW(image.Load()) << path;
  ASSERT_EQ(image.Length, static_cast<int32_t>(expected.size()));
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.Data.begin()));
}

// The held extents of the regions: they never touch, so each is one.
std::vector<AddressRange> ExtentsOf(const std::vector<Region>& regions) {
  std::vector<AddressRange> extents;
  for (const Region& r : regions) extents.push_back({r.start, r.start + static_cast<uint32_t>(r.bytes.size())});
  return extents;
}

bool HasRecordType(const std::string& hexText, const std::string& type) {
  std::istringstream lines(hexText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() >= 9 && line[0] == ':' && line.substr(7, 2) == type) return true;
  }
  return false;
}

struct Layout {
  const char* name;
  uint32_t limit;    // regions lie below this address
  uint32_t maxSize;  // bytes per region at most
  const char* extendedType;  // the extended-address record the file must hold
};

// Below 1 MiB objcopy writes extended segment addresses, above it extended
// linear ones.
constexpr Layout kObjcopyLayouts[] = {
    {"Segment", 0x100000, 40000, "02"},
    {"Linear", 0x1000000, 40000, "04"},
};

TEST(PeerObjcopy, SameImageAsObjcopy) {
  if (!test::HaveProgram("objcopy")) GTEST_SKIP() << "objcopy not installed (Debian package binutils)";
  std::mt19937 rng(4711);
  for (const Layout& layout : kObjcopyLayouts) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(layout.name) + " round " + std::to_string(round));
      test::TempDir dir;
      std::vector<Region> regions = RandomRegions(rng, 2 + round, layout.limit, layout.maxSize);
      // One region above 64 KiB, so that an extended-address record is needed.
      if (regions.back().start < 0x10000) regions.push_back({0x10000 + 0x123, {0x5A, 0xA5, 0x00}});
      ASSERT_FALSE(regions.empty());

      // The first region is objcopy's input file; the others are added as
      // loadable sections at their addresses.
      std::vector<std::string> args{"-I", "binary", "-O", "ihex", "--change-section-address",
                                    ".data=" + Hex(regions[0].start)};
      for (size_t k = 0; k < regions.size(); ++k) {
        const std::string file = dir.File("r" + std::to_string(k) + ".bin");
        test::WriteFile(file, regions[k].bytes);
        if (k == 0) continue;
        const std::string section = ".r" + std::to_string(k);
        args.insert(args.end(), {"--add-section", section + "=" + file, "--set-section-flags",
                                 section + "=alloc,load,contents", "--change-section-address",
                                 section + "=" + Hex(regions[k].start)});
      }
      if (round % 2 == 1) args.insert(args.end(), {"--set-start", Hex(0x1234 + round)});
      const std::string hex = dir.File("image.hex");
      args.insert(args.end(), {dir.File("r0.bin"), hex});
      RunTool("objcopy", args);

      const std::string text = test::ReadText(hex);
      EXPECT_TRUE(HasRecordType(text, layout.extendedType)) << text.substr(0, 400);
      if (round % 2 == 1) {
        EXPECT_TRUE(HasRecordType(text, "03") || HasRecordType(text, "05"));
      }

      const std::string bin = dir.File("objcopy.bin");
      RunTool("objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", hex, bin});
      ExpectSameImage(hex, bin, regions[0].start);

      // The same image as objcopy's S-records: a header, S2 or S3 data and
      // the end record that goes with them.
      const std::string srec = dir.File("image.srec");
      RunTool("objcopy", {"-I", "ihex", "-O", "srec", hex, srec});
      EXPECT_EQ(FileTypeOf(srec), kSRecordFile);
      ExpectSameImage(srec, bin, regions[0].start, kSRecordFile);
    }
  }
}

struct SrecCase {
  const char* name;
  uint32_t limit;
  bool segmented;     // -address-length=3: extended segment addresses
  int blockSize;      // data bytes per record
  bool startAddress;  // with an execution start address record
};

constexpr SrecCase kSrecCases[] = {
    {"LinearBlock16", 0x1000000, false, 16, false},
    {"LinearBlock1", 0x400000, false, 1, true},
    {"LinearBlock255", 0x1000000, false, 255, true},
    {"LinearBlock33", 0x200000, false, 33, false},
    {"SegmentBlock16", 0x100000, true, 16, true},
    {"SegmentBlock7", 0x100000, true, 7, false},
    {"SegmentBlock255", 0x100000, true, 255, false},
};

TEST(PeerSrecCat, SameImageAsSrecCat) {
  if (!test::HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat not installed (Debian package srecord)";
  std::mt19937 rng(1213);
  for (const SrecCase& c : kSrecCases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      test::TempDir dir;
      std::vector<Region> regions = RandomRegions(rng, 2 + 2 * round, c.limit, c.blockSize == 1 ? 3000 : 30000);
      if (regions.back().start < 0x10000) regions.push_back({0x10000 + 0x321, {0x11, 0x22, 0x33}});

      std::vector<std::string> args;
      for (size_t k = 0; k < regions.size(); ++k) {
        const std::string file = dir.File("r" + std::to_string(k) + ".bin");
        test::WriteFile(file, regions[k].bytes);
        args.insert(args.end(), {file, "-binary", "-offset", Hex(regions[k].start)});
      }
      const std::string hex = dir.File("image.hex");
      args.insert(args.end(), {"-o", hex, "-intel", "-Output_Block_Size=" + std::to_string(c.blockSize)});
      if (c.segmented) args.push_back("-address-length=3");
      if (c.startAddress) args.push_back("-Execution_Start_Address=" + Hex(0x4321));
      RunTool("srec_cat", args);

      const std::string text = test::ReadText(hex);
      EXPECT_TRUE(HasRecordType(text, c.segmented ? "02" : "04")) << text.substr(0, 400);
      if (c.startAddress) {
        EXPECT_TRUE(HasRecordType(text, c.segmented ? "03" : "05")) << text.substr(0, 400);
      }

      const uint32_t end = regions.back().start + static_cast<uint32_t>(regions.back().bytes.size());
      const std::string bin = dir.File("srec.bin");
      RunTool("srec_cat", {hex, "-intel", "-fill", "0xFF", "0", Hex(end), "-o", bin, "-binary"});
      ExpectSameImage(hex, bin, 0);
    }
  }
}

struct SRecordLayout {
  const char* name;
  uint32_t limit;
  int addressLength;  // srec_cat's -address-length: 2 (S1), 3 (S2), 4 (S3)
  int blockSize;
  bool header;
  bool count;          // S5, or S6 past 65,535 records
  bool startAddress;   // an end record S9, S8 or S7; without one the count ends the file
  const char* mustHold;  // a record type the file must hold
};

constexpr SRecordLayout kSRecordLayouts[] = {
    {"S1WithS9", 0x10000, 2, 16, true, true, true, "S9"},
    {"S2WithS8", 0x1000000, 3, 32, true, true, true, "S8"},
    {"S3WithS7", 0x1000000, 4, 250, false, false, true, "S7"},  // the longest S3 record
    {"S3EndingWithItsCount", 0x400000, 4, 16, true, true, false, "S5"},
    {"S2BlockOfOneCountedInS6", 0x200000, 3, 1, false, true, true, "S6"},
    {"S1Block7NoHeaderNoCount", 0x10000, 2, 7, false, false, true, "S9"},
};

TEST(PeerSrecCat, ReadsSRecordsAsSrecCatDoes) {
  if (!test::HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat not installed (Debian package srecord)";
  std::mt19937 rng(3131);
  for (const SRecordLayout& layout : kSRecordLayouts) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(layout.name) + " round " + std::to_string(round));
      test::TempDir dir;
      std::vector<Region> regions = RandomRegions(rng, 3 + round, layout.limit, layout.limit == 0x10000 ? 4000 : 30000);
      ASSERT_FALSE(regions.empty());
      if (layout.blockSize == 1) {
        // More than 65,535 records, which only S6 can count.
        const uint32_t after = regions.back().start + static_cast<uint32_t>(regions.back().bytes.size()) + 16;
        Region big{after, std::vector<uint8_t>(70000)};
        for (uint8_t& b : big.bytes) b = static_cast<uint8_t>(rng());
        regions.push_back(std::move(big));
      }

      std::vector<std::string> args;
      for (size_t k = 0; k < regions.size(); ++k) {
        const std::string file = dir.File("r" + std::to_string(k) + ".bin");
        test::WriteFile(file, regions[k].bytes);
        args.insert(args.end(), {file, "-binary", "-offset", Hex(regions[k].start)});
      }
      const std::string srec = dir.File("image.srec");
      args.insert(args.end(), {"-o", srec, "-motorola", "-address-length=" + std::to_string(layout.addressLength),
                               "-Output_Block_Size=" + std::to_string(layout.blockSize)});
      if (!layout.header) args.push_back("-disable=header");
      args.push_back(layout.count ? "-enable=data-count" : "-disable=data-count");
      if (layout.startAddress) args.push_back("-execution-start-address=" + Hex(0x1234));
      RunTool("srec_cat", args);

      const std::string text = test::ReadText(srec);
      EXPECT_NE(text.find("\n" + std::string(layout.mustHold)), std::string::npos) << text.substr(0, 400);
      EXPECT_EQ(text.rfind("S0", 0) == 0, layout.header);
      EXPECT_EQ(FileTypeOf(srec), kSRecordFile);

      const uint32_t end = regions.back().start + static_cast<uint32_t>(regions.back().bytes.size());
      const std::string bin = dir.File("srec.bin");
      RunTool("srec_cat", {srec, "-motorola", "-fill", "0xFF", "0", Hex(end), "-o", bin, "-binary"});
      ExpectSameImage(srec, bin, 0, kSRecordFile);

      TBuffer image(srec, kSRecordFile);
      image.Load();
      EXPECT_EQ(image.Extents, ExtentsOf(regions));
    }
  }
}

// An image holding the regions' bytes, and nothing between them.
TBuffer ImageOfRegions(const std::vector<Region>& regions) {
  TBuffer image("buffer", kBinaryFile);
  const uint32_t end = regions.empty() ? 0 : regions.back().start + static_cast<uint32_t>(regions.back().bytes.size());
  image.ResetForRead(static_cast<int32_t>(end));
  for (const Region& r : regions) std::copy(r.bytes.begin(), r.bytes.end(), image.Data.begin() + r.start);
  image.Extents = ExtentsOf(regions);
  return image;
}

struct WriteLayout {
  const char* name;
  std::vector<Region> fixed;  // regions of every round
  uint32_t limit;             // random regions below this address
  uint32_t maxSize;
  int random;                 // how many random regions
};

std::vector<uint8_t> Filled(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 13);
  return bytes;
}

std::vector<WriteLayout> WriteLayouts() {
  return {
      {"OneByte", {{0x0, {0x42}}}, 0, 0, 0},
      {"UnalignedShortRuns", {{0x3, Filled(5, 1)}, {0x9, Filled(30, 2)}, {0x101, Filled(1, 3)}}, 0, 0, 0},
      {"AcrossSixtyFourKiBBoundaries", {{0xFFF5, Filled(40, 4)}, {0x2FFFF, Filled(2, 5)}}, 0, 0, 0},
      {"OnlyHighAddresses", {{0x9A0000, Filled(17, 6)}, {0xFFFFF0, Filled(16, 7)}}, 0, 0, 0},
      {"RandomBelowOneMiB", {}, 0x100000, 20000, 6},
      {"RandomAcrossSixteenMiB", {}, 0x1000000, 70000, 8},
      {"RandomSmallPieces", {}, 0x20000, 40, 40},
  };
}

TEST(PeerSrecCat, IntelHexWrittenAsSrecCatWritesIt) {
  if (!test::HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat not installed (Debian package srecord)";
  const bool haveObjcopy = test::HaveProgram("objcopy");
  std::mt19937 rng(5858);
  for (const WriteLayout& layout : WriteLayouts()) {
    for (int round = 0; round < (layout.random ? 3 : 1); ++round) {
      SCOPED_TRACE(std::string(layout.name) + " round " + std::to_string(round));
      test::TempDir dir;
      std::vector<Region> regions = layout.fixed;
      if (layout.random) regions = RandomRegions(rng, layout.random, layout.limit, layout.maxSize);
      ASSERT_FALSE(regions.empty());
      const TBuffer image = ImageOfRegions(regions);
      const std::string mine = dir.File("mine.hex");
      image.SaveToFile(mine, kIntelHexFile);

      // srec_cat's text of the same bytes: 16-byte records aligned to 16,
      // extended linear addresses.
      std::vector<std::string> args;
      for (size_t k = 0; k < regions.size(); ++k) {
        const std::string file = dir.File("r" + std::to_string(k) + ".bin");
        test::WriteFile(file, regions[k].bytes);
        args.insert(args.end(), {file, "-binary", "-offset", Hex(regions[k].start)});
      }
      const std::string theirs = dir.File("srec_cat.hex");
      args.insert(args.end(), {"-o", theirs, "-intel", "-Output_Block_Size=16", "-Output_Block_Alignment"});
      RunTool("srec_cat", args);
      EXPECT_EQ(test::ReadText(mine), test::ReadText(theirs));

      // Both tools read the file back into the image.
      const uint32_t end = static_cast<uint32_t>(image.Length);
      const std::string bin = dir.File("back.bin");
      RunTool("srec_cat", {mine, "-intel", "-fill", "0xFF", "0", Hex(end), "-o", bin, "-binary"});
      EXPECT_TRUE(test::ReadFile(bin) == std::vector<uint8_t>(image.Data.begin(), image.Data.begin() + end));
      if (haveObjcopy) {
        const std::string objcopyBin = dir.File("objcopy.bin");
        RunTool("objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", mine, objcopyBin});
        const uint32_t first = regions[0].start;
        EXPECT_TRUE(test::ReadFile(objcopyBin) ==
                    std::vector<uint8_t>(image.Data.begin() + first, image.Data.begin() + end));
      }
    }
  }
}

}  // namespace
}  // namespace morvane
