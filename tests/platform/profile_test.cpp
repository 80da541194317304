/*
 * Tests the behaviour of the profile functions that every platform shares, all through the
 * fixture's private file. It covers string reads with defaults, buffer limits and quotes, integer
 * parsing, key lists in file order, writes read back, refused writes that leave the file
 * unchanged, and failed writes that create nothing. Each read opens the file afresh, and a missing
 * file, or a folder in its place, gives the defaults.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/profile_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::IntCase;
using test::ProfileTest;
using test::StringCase;

// Buffer sizes behave like a C buffer with room for a terminating NUL: size 10 keeps 9 characters,
// sizes 1 and 0 keep none, and the same cut applies to the default. A matched pair of quotes is
// removed before the cut, so "\"0123456789\"" with size 5 gives "0123".
const StringCase kStringCases[] = {
    {"plain value", "[I2C]\nSlaveAddress=7C\n", "I2C", "SlaveAddress", "7E", 10, "7C"},
    {"names without regard to case", "[i2c]\nslaveaddress=7c\n", "I2C", "SLAVEADDRESS", "7E", 10,
     "7c"},
    {"blanks around names and value", "  [ I2C ]  \n \t SlaveAddress \t=  7C \t\n", "I2C",
     "SlaveAddress", "7E", 10, "7C"},
    {"missing key gives the default", "[I2C]\nWAIT=3\n", "I2C", "SlaveAddress", "7E", 10, "7E"},
    {"missing section gives the default", "[DEVICE]\nSlaveAddress=10\n", "I2C", "SlaveAddress",
     "7E", 10, "7E"},
    {"key of another section is not seen", "[DEVICE]\nSlaveAddress=10\n[I2C]\nWAIT=1\n", "I2C",
     "SlaveAddress", "7E", 10, "7E"},
    {"trailing spaces of the default dropped", "", "I2C", "SlaveAddress", "7E  ", 10, "7E"},
    {"leading blanks of the default kept", "", "I2C", "SlaveAddress", " 7E", 10, " 7E"},
    {"ten-character buffer keeps nine", "[I2C]\nSlaveAddress=0123456789ABC\n", "I2C",
     "SlaveAddress", "7E", 10, "012345678"},
    {"buffer limit applies to the default", "", "I2C", "SlaveAddress", "0123456789ABC", 10,
     "012345678"},
    {"buffer of one gives nothing", "[I2C]\nSlaveAddress=7C\n", "I2C", "SlaveAddress", "7E", 1, ""},
    {"buffer of zero gives nothing", "[I2C]\nSlaveAddress=7C\n", "I2C", "SlaveAddress", "7E", 0,
     ""},
    {"empty value is not missing", "[I2C]\nSlaveAddress=\n", "I2C", "SlaveAddress", "7E", 10, ""},
    {"double quotes dropped", "[A]\nk=\" a b \"\n", "A", "k", "", 64, " a b "},
    {"single quotes dropped", "[A]\nk='ab'\n", "A", "k", "", 64, "ab"},
    {"unmatched quote kept", "[A]\nk=\"ab\n", "A", "k", "", 64, "\"ab"},
    {"mixed quotes kept", "[A]\nk=\"ab'\n", "A", "k", "", 64, "\"ab'"},
    {"a lone quote kept", "[A]\nk=\"\n", "A", "k", "", 64, "\""},
    {"quotes dropped before the buffer limit", "[A]\nk=\"0123456789\"\n", "A", "k", "", 5, "0123"},
    {"first of two equal keys wins", "[I2C]\nWAIT=1\nwait=2\n", "I2C", "WAIT", "", 10, "1"},
    {"comment line is no key", "[I2C]\n;SlaveAddress=10\n  ; WAIT=4\n", "I2C", "SlaveAddress",
     "7E", 10, "7E"},
    {"semicolon inside a value is kept", "[A]\nk=1 ; note\n", "A", "k", "", 64, "1 ; note"},
    {"value may hold '='", "[A]\nk=a=b\n", "A", "k", "", 64, "a=b"},
    {"line without '=' is no key", "[A]\nk\n", "A", "k", "none", 64, "none"},
    {"key before any section is not in one", "k=1\n[A]\n", "A", "k", "none", 64, "none"},
    {"CRLF line ends", "[I2C]\r\nSlaveAddress=7C\r\n", "I2C", "SlaveAddress", "7E", 10, "7C"},
    {"last line without line end", "[I2C]\nSlaveAddress=7C", "I2C", "SlaveAddress", "7E", 10,
     "7C"},
    {"header text after ']' ignored", "[I2C] old\nSlaveAddress=84\n", "I2C", "SlaveAddress", "7E",
     10, "84"},
};

TEST_F(ProfileTest, ReadStringCases) { ExpectStringCases(kStringCases); }

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(ReadProfileString("I2C", "SlaveAddress", "7E", 10, file_), "7E");
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 0, file_), 0u);
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 5, file_), 5u);
  EXPECT_TRUE(ReadProfileKeys("DEVICE", file_).empty());
  // A folder where the file should be reads like a missing file.
  EXPECT_EQ(ReadProfileString("I2C", "SlaveAddress", "7E", 10, dir_), "7E");
}

// Put rewrites the file between the two reads, so a result kept from the first read would fail the
// second check.
TEST_F(ProfileTest, EachReadSeesTheFileAsItIsNow) {
  Put("[I2C]\nWAIT=1\n");
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 0, file_), 1u);
  Put("[I2C]\nWAIT=2\n");
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 0, file_), 2u);
}


// The expected results follow this parse: skip blanks, take an optional sign, then read decimal
// digits or a 0x hex prefix, and stop at the first other character. Results are 32-bit unsigned,
// so "-3" gives 0xFFFFFFFD and "4294967296" wraps to 0. "0x" and "0xG", which have no hex digit,
// and "$10" all give 0.
const IntCase kIntCases[] = {
    {"3", 3},
    {"  42  ", 42},
    {"007", 7},
    {"+7", 7},
    {"-3", 0xFFFFFFFDu},
    {"12abc", 12},
    {"3 4", 3},
    {"1.5", 1},
    {"abc", 0},
    {"-", 0},
    {"0x1F", 31},
    {"0x", 0},
    {"0xG", 0},
    {"$10", 0},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0},  // wraps like the 32-bit result
};

TEST_F(ProfileTest, ReadIntCases) { ExpectIntCases(kIntCases); }

// The file has [I2C] but no WAIT, so each read gives its own default. A default of -1 comes back
// as the 32-bit 0xFFFFFFFF.
TEST_F(ProfileTest, ReadIntDefaultOnlyForMissingKey) {
  Put("[I2C]\nSlaveAddress=7E\n");
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 0, file_), 0u);
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 3, file_), 3u);
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", -1, file_), 0xFFFFFFFFu);
  EXPECT_EQ(ReadProfileInt("i2c", "wait", 3, file_), 3u);
}

// Only name=value lines inside [DEVICE] count, so the comment, the blank line and "not a key" are
// skipped. The blanks around "alpha" are dropped, and ALPHA repeats alpha without regard to case,
// so it is not listed again.
TEST_F(ProfileTest, KeysInFileOrder) {
  Put(
      "; supported devices\n"
      "[DEVICE]\n"
      "Zeta=0x00BF 0x7F 0 1 0x7FFFF\n"
      "\n"
      "alpha = 0x00C2 0x7F 1 0 0x3FFFF\n"
      ";Hidden=0x0001\n"
      "not a key\n"
      "ALPHA=0x0002\n"
      "[I2C]\n"
      "WAIT=0\n");
  EXPECT_EQ(ReadProfileKeys("DEVICE", file_), (std::vector<std::string>{"Zeta", "alpha"}));
  EXPECT_EQ(ReadProfileKeys("I2C", file_), (std::vector<std::string>{"WAIT"}));
  EXPECT_TRUE(ReadProfileKeys("Olders", file_).empty());
}

// Keys 1, 2, 3 and 9 go to a section not yet in the file. Backslashes, spaces and slashes come
// back unchanged, the empty value still counts as a key, and the DEVICE value is left as it was.
TEST_F(ProfileTest, WrittenValuesReadBack) {
  Put("[DEVICE]\nA=0x00BF 0x7F 0 1 0x7FFFF\n");
  const char* names[] = {"D:\\fw\\one.bin", "two.hex", "sub dir/three.bin"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteProfileString("Olders", std::to_string(i + 1), names[i], file_));
  }
  ASSERT_TRUE(WriteProfileString("Olders", "9", "", file_));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadProfileString("Olders", std::to_string(i + 1), "", 260, file_), names[i]);
  }
  EXPECT_EQ(ReadProfileKeys("Olders", file_), (std::vector<std::string>{"1", "2", "3", "9"}));
  EXPECT_EQ(ReadProfileString("DEVICE", "A", "", 260, file_), "0x00BF 0x7F 0 1 0x7FFFF");
}

// Each refused write would split into other lines or read as a header, comment or different key.
// That covers line breaks, '=' or a leading '[' or ';' in a key, an empty or blank key, ']' in a
// section name, and an empty section name. The file must be unchanged byte for byte after each
// attempt.
TEST_F(ProfileTest, WriteRefusesWhatWouldBreakLinesApart) {
  const std::string before = "[Olders]\n1=a\n";
  struct Bad {
    const char* section;
    const char* key;
    const char* value;
  } const bad[] = {
      {"Olders", "1", "a\n[I2C]\nWAIT=99"}, {"Olders", "1", "a\rb"},  {"Olders", "k=v", "a"},
      {"Olders", "[I2C]", "a"},             {"Olders", ";c", "a"},    {"Olders", "", "a"},
      {"Olders", "  ", "a"},                {"Old]ers", "1", "a"},    {"", "1", "a"},
      {"Olders\n[I2C]", "1", "a"},          {"Olders", "1\n2", "a"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.section) + " / " + b.key + " / " + b.value);
    Put(before);
    EXPECT_FALSE(WriteProfileString(b.section, b.key, b.value, file_));
    EXPECT_EQ(Get(), before);
  }
}

TEST_F(ProfileTest, WriteFailureLeavesEverythingAsItWas) {
  // A folder that does not exist: nothing is created.
  EXPECT_FALSE(WriteProfileString("Olders", "1", "a", dir_ / "missing" / "Morvane.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // A name that is a folder, not a file: it is not replaced.
  fs::create_directory(file_);
  EXPECT_FALSE(WriteProfileString("Olders", "1", "a", file_));
  EXPECT_TRUE(fs::is_directory(file_));
  // Only the folder named Morvane.ini is left in dir_, so the failed write put no other file
  // beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Morvane.ini"});
}

}  // namespace
}  // namespace morvane
