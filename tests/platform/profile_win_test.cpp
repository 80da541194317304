#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/platform/process_name.h"
#include "tests/platform/profile_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ProfileTest;

// On Windows the profile functions are the system's private-profile calls.
// How a write lays out the lines it does not change (line ends, blank lines,
// the blanks around '=') is the system's affair; what the program relies on
// is the order of sections, keys and comments, and each key's value. This is
// the file reduced to that: its lines without line ends and blank lines,
// with the blanks around a key's '=' dropped.
std::vector<std::string> Layout(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    const auto eq = line.find('=');
    if (eq != std::string::npos && line.front() != ';' && line.front() != '[') {
      std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      name.erase(name.find_last_not_of(" \t") + 1);
      value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                         ? value.size()
                         : value.find_first_not_of(" \t"));
      line = name + "=" + value;
    }
    lines.push_back(line);
  }
  return lines;
}

struct LayoutCase {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  std::vector<std::string> after;
};

// The recent-files list is written key by key: each write changes one value
// in its place or adds one key, and leaves everything else in its order.
const LayoutCase kWriteCases[] = {
    {"existing key changes its value in its place",
     "; recent files\n[Olders]\n1=a.bin\n\n2=b.hex\n3=c.hex\n[I2C]\nWAIT=0\n", "Olders", "2",
     "d.bin", {"; recent files", "[Olders]", "1=a.bin", "2=d.bin", "3=c.hex", "[I2C]", "WAIT=0"}},
    {"names match without regard to case; their spelling stays", "[olders]\nLast = a.bin\n",
     "OLDERS", "LAST", "b.bin", {"[olders]", "Last=b.bin"}},
    {"empty value written", "[Olders]\n9=x\n", "Olders", "9", "", {"[Olders]", "9="}},
    {"only the first of two equal keys changes", "[Olders]\n1=a\n1=b\n", "Olders", "1", "c",
     {"[Olders]", "1=c", "1=b"}},
    {"new key after the last key of its section", "[Olders]\n1=a\n[I2C]\nWAIT=0\n", "Olders", "2",
     "b", {"[Olders]", "1=a", "2=b", "[I2C]", "WAIT=0"}},
    {"new section at the end of the file", "; devices\n[DEVICE]\nA=0x00BF\n[I2C]\nWAIT=0\n",
     "Olders", "1", "a", {"; devices", "[DEVICE]", "A=0x00BF", "[I2C]", "WAIT=0", "[Olders]", "1=a"}},
    {"CRLF file", "[I2C]\r\nWAIT=0\r\n[Olders]\r\n1=a\r\n", "Olders", "1", "b",
     {"[I2C]", "WAIT=0", "[Olders]", "1=b"}},
    {"empty file", "", "Olders", "1", "a", {"[Olders]", "1=a"}},
};

TEST_F(ProfileTest, SystemWritesInPlaceKeepingTheFileOrder) {
  for (const LayoutCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    Put(c.before);
    ASSERT_TRUE(WriteProfileString(c.section, c.key, c.value, file_));
    EXPECT_EQ(Layout(Get()), c.after) << Get();
    EXPECT_EQ(ReadProfileString(c.section, c.key, "none", 260, file_), c.value);
  }
}

TEST_F(ProfileTest, SystemCreatesAMissingFile) {
  ASSERT_TRUE(WriteProfileString("Olders", "1", "D:\\fw\\one.bin", file_));
  ASSERT_TRUE(WriteProfileString("Olders", "2", "two.hex", file_));
  EXPECT_EQ(Layout(Get()), (std::vector<std::string>{"[Olders]", "1=D:\\fw\\one.bin", "2=two.hex"}));
}

// The system calls end each text at a NUL byte: a value that holds one
// would be written cut short, so it is refused.
TEST_F(ProfileTest, SystemWriteRefusesNulBytes) {
  Put("[Olders]\n1=a\n");
  EXPECT_FALSE(WriteProfileString("Olders", "1", std::string_view("b\0c", 3), file_));
  EXPECT_FALSE(WriteProfileString("Olders", std::string_view("2\0", 2), "b", file_));
  EXPECT_FALSE(WriteProfileString(std::string_view("Old\0ers", 7), "1", "b", file_));
  EXPECT_EQ(Get(), "[Olders]\n1=a\n");
}

// The key list of a long section comes whole, however long it is.
TEST_F(ProfileTest, SystemListsEveryKeyOfALongSection) {
  std::string content = "[DEVICE]\n";
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back("Device" + std::to_string(i));
    content += names.back() + "=0x" + std::to_string(1000 + i) + " 0x7F 0 1 0x7FFFF\n";
  }
  Put(content + "[I2C]\nWAIT=0\n");
  EXPECT_EQ(ReadProfileKeys("DEVICE", file_), names);
}

// A file name without a folder names a file of the current folder, as
// everywhere else in the program; the system calls alone would look for it
// in the Windows folder.
TEST_F(ProfileTest, NameWithoutFolderIsInTheCurrentFolder) {
  const std::string bare = test::UniqueName("MorvaneTest", "bare") + ".ini";
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  const bool written = WriteProfileString("Olders", "1", "a.bin", bare);
  const std::string read = ReadProfileString("Olders", "1", "none", 64, bare);
  fs::current_path(previous);

  EXPECT_TRUE(written);
  EXPECT_EQ(read, "a.bin");
  EXPECT_TRUE(fs::exists(dir_ / bare));
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  EXPECT_FALSE(fs::exists(fs::path(windows) / bare));
}

// A folder whose name is outside the ANSI code page (and a key and value
// that are not): the file is read and written all the same.
TEST_F(ProfileTest, NameOutsideTheAnsiCodePageIsReadAndWritten) {
  const fs::path folder = dir_ / fs::path(L"\u30c6\u30b9\u30c8\u4e2d\u6587");
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path file = folder / "Morvane.ini";
  {
    std::ofstream(file) << "[I2C]\nWAIT=3\nSlaveAddress=7C\n";
  }
  EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 0, file), 3u);
  EXPECT_EQ(ReadProfileString("I2C", "SlaveAddress", "7E", 10, file), "7C");
  EXPECT_EQ(ReadProfileKeys("I2C", file), (std::vector<std::string>{"WAIT", "SlaveAddress"}));
  EXPECT_TRUE(WriteProfileString("Olders", "1", "a.bin", file));
  EXPECT_EQ(ReadProfileString("Olders", "1", "none", 64, file), "a.bin");
}

}  // namespace
}  // namespace morvane
