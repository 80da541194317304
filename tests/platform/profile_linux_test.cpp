/*
 * Tests the parts of the Linux profile functions that their own parser and line-by-line writer
 * decide. These are reads that merge a section appearing twice, integer parsing of empty,
 * upper-case hex and quoted values, and where a write puts a changed value, a new key or a new
 * section. Each write case also checks the folder afterwards, and separate tests cover a missing
 * file, kept permissions and a write through a symbolic link.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/platform/profile_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::IntCase;
using test::ProfileTest;
using test::StringCase;

// The Linux profile functions read the file with a parser of their own and
// write it line by line, every other line byte for byte as it was.

const StringCase kLinuxStringCases[] = {
    {"trailing blanks of the default dropped", "", "I2C", "SlaveAddress", "7E  \t", 10, "7E"},
    {"section appearing twice read as one", "[I2C]\nWAIT=1\n[X]\nk=0\n[I2C]\nSlaveAddress=84\n",
     "I2C", "SlaveAddress", "7E", 10, "84"},
};

// The second case shows that sections are merged by name: [X] between the two [I2C] headers does
// not hide SlaveAddress=84 from the read.
TEST_F(ProfileTest, LinuxReadStringCases) { ExpectStringCases(kLinuxStringCases); }

// The hex prefix is taken without regard to case, so "0X1f" reads as 0x1f = 31.
const IntCase kLinuxIntCases[] = {
    {"", 0},
    {"0X1f", 31},
    {"\"5\"", 0},  // quotes are not digits
};

TEST_F(ProfileTest, LinuxReadIntCases) {
  ExpectIntCases(kLinuxIntCases);
  // This repeats the empty case with a default of 3 instead of 9, so the 0 cannot come from the
  // default.
  Put("[I2C]\nWAIT=\n");
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 3, file_), 0u);  // present, so no default
}

TEST_F(ProfileTest, KeysOfASectionAppearingTwice) {
  Put("[DEVICE]\nZeta=0x00BF\n[I2C]\nWAIT=0\n[device]\nMid=0x0003\nzeta=0x0001\n");
  // [device] matches DEVICE without regard to case, so Mid is listed. zeta is the same key as Zeta
  // and is not listed twice, and the order is that of first appearance.
  EXPECT_EQ(ReadProfileKeys("DEVICE", file_), (std::vector<std::string>{"Zeta", "Mid"}));
}

// One write: the file before it, the key written, and the exact bytes expected after it.
struct WriteCase {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A new key lands after the last key of the section's last block that has keys, or straight after
// the header when it has none, so blank lines and comments that follow stay below it. A missing
// section goes at the end after one blank line, unless the file already ends in one; an empty file
// gets no blank line.
const WriteCase kWriteCases[] = {
    {"existing key changes only its value",
     "; recent files\n[Olders]\n1=a.bin\n\n2=b.hex\n[I2C]\nWAIT=0\n", "Olders", "2", "c.bin",
     "; recent files\n[Olders]\n1=a.bin\n\n2=c.bin\n[I2C]\nWAIT=0\n"},
    {"blanks before the value and the key's spelling kept", "[olders]\n  1 =  a.bin  \n", "Olders",
     "1", "b.bin", "[olders]\n  1 =  b.bin\n"},
    {"empty value written", "[Olders]\n9=x\n", "Olders", "9", "", "[Olders]\n9=\n"},
    {"only the first of two equal keys changes", "[Olders]\n1=a\n1=b\n", "Olders", "1", "c",
     "[Olders]\n1=c\n1=b\n"},
    {"new key after the last key of its section",
     "[Olders]\n1=a\n\n; the link\n[I2C]\nWAIT=0\n", "Olders", "2", "b",
     "[Olders]\n1=a\n2=b\n\n; the link\n[I2C]\nWAIT=0\n"},
    {"new key in a section without keys", "[Olders]\n\n[I2C]\n", "Olders", "1", "a",
     "[Olders]\n1=a\n\n[I2C]\n"},
    {"new key after a last line without line end", "[Olders]\n1=a", "Olders", "2", "b",
     "[Olders]\n1=a\n2=b\n"},
    {"new section at the end of the file", "[I2C]\nWAIT=0\n", "Olders", "1", "a",
     "[I2C]\nWAIT=0\n\n[Olders]\n1=a\n"},
    {"new section after a blank last line", "[I2C]\nWAIT=0\n\n", "Olders", "1", "a",
     "[I2C]\nWAIT=0\n\n[Olders]\n1=a\n"},
    {"new section after a last line without line end", "[I2C]\nWAIT=0", "Olders", "1", "a",
     "[I2C]\nWAIT=0\n\n[Olders]\n1=a\n"},
    {"empty file", "", "Olders", "1", "a", "[Olders]\n1=a\n"},
    {"CRLF file keeps CRLF", "[I2C]\r\nWAIT=0\r\n[Olders]\r\n1=a\r\n", "Olders", "2", "b",
     "[I2C]\r\nWAIT=0\r\n[Olders]\r\n1=a\r\n2=b\r\n"},
    {"mixed line ends kept line by line", "[Olders]\r\n1=a\n2=b\r\n", "Olders", "1", "c",
     "[Olders]\r\n1=c\n2=b\r\n"},
    {"commented-out key is not the key", "[Olders]\n;1=old\n", "Olders", "1", "a",
     "[Olders]\n1=a\n;1=old\n"},
    {"new key goes to the section seen last with keys",
     "[Olders]\n1=a\n[I2C]\nWAIT=0\n[Olders]\n2=b\n", "Olders", "3", "c",
     "[Olders]\n1=a\n[I2C]\nWAIT=0\n[Olders]\n2=b\n3=c\n"},
};

TEST_F(ProfileTest, WriteCases) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    Put(c.before);
    ASSERT_TRUE(WriteProfileString(c.section, c.key, c.value, file_));
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Morvane.ini"}) << "temporary file left";
  }
}

TEST_F(ProfileTest, WriteCreatesMissingFile) {
  ASSERT_TRUE(WriteProfileString("Olders", "1", "fw.bin", file_));
  EXPECT_EQ(Get(), "[Olders]\n1=fw.bin\n");
  EXPECT_EQ(ReadProfileString("Olders", "1", "", 260, file_), "fw.bin");
}

// The file is replaced through a temporary file: it keeps what the file
// system keeps apart from its content.
TEST_F(ProfileTest, WriteKeepsPermissions) {
  Put("[Olders]\n1=a\n");
  // These bits give no group write and nothing for others, so a replacement created with ordinary
  // default bits would fail the check.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(WriteProfileString("Olders", "1", "b", file_));
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileTest, WriteThroughSymbolicLinkChangesTheTarget) {
  const fs::path real = dir_ / "real.ini";
  {
    std::ofstream(real) << "[Olders]\n1=a\n";
  }
  // file_ becomes a link to real.ini. After the write it must still be a link, and the new value
  // must be in real.ini, so the write changed the target and not the link.
  fs::create_symlink(real, file_);
  ASSERT_TRUE(WriteProfileString("Olders", "1", "b", file_));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadProfileString("Olders", "1", "", 64, real), "b");
}

}  // namespace
}  // namespace morvane
