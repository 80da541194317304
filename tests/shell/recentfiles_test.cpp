// The recent-files list in [Olders]: its order, what drops out, entries
// whose file has gone, letter case, and relative entries.
#include "shell/recentfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/profile.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

unsigned long ThisProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

class RecentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("morvane-recent-" + std::to_string(ThisProcessId()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(program_ = root_ / "program");
    fs::create_directories(elsewhere_ = root_ / "elsewhere");
    ini_ = program_ / "Morvane.ini";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file in the program's folder; its stored form is its name.
  std::string File(const std::string& name) {
    std::ofstream(program_ / name) << name;
    return name;
  }
  void SetSlots(const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_TRUE(WriteProfileString(kRecentSection, std::to_string(i + 1), values[i], ini_));
  }
  std::vector<std::string> Slots() const {
    std::vector<std::string> out;
    RecentFiles list(ini_, program_);
    for (int n = 1; n <= kRecentSlots && !list.Slot(n).empty(); ++n) out.push_back(list.Slot(n));
    return out;
  }
  std::vector<std::string> Files(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(File("f" + std::to_string(i) + ".bin"));
    return out;
  }

  fs::path root_, program_, elsewhere_, ini_;
};

TEST_F(RecentFilesTest, NewNamesGoToTheHeadAndTheOldestDropsOut) {
  const std::vector<std::string> f = Files(1, 9);
  const struct {
    const char* what;
    std::vector<std::string> before;
    std::string added;
    std::vector<std::string> after;
  } cases[] = {
      {"first file", {}, f[0], {f[0]}},
      {"slot 5 to the top", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]}, f[4],
       {f[4], f[0], f[1], f[2], f[3], f[5], f[6], f[7]}},
      {"a ninth file", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]}, f[8],
       {f[8], f[0], f[1], f[2], f[3], f[4], f[5], f[6]}},
      {"slot 8 of a full list", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]}, f[7],
       {f[7], f[0], f[1], f[2], f[3], f[4], f[5], f[6]}},
      {"the head again", {f[0], f[1]}, f[0], {f[0], f[1]}},
  };
  for (const auto& c : cases) {
    fs::remove(ini_);
    SetSlots(c.before);
    RecentFiles(ini_, program_).Add((program_ / c.added).string());
    EXPECT_EQ(Slots(), c.after) << c.what;
  }
}

TEST_F(RecentFilesTest, NamesDifferingOnlyInCaseAreOneEntry) {
  File("FW.BIN");
  File("other.bin");
  SetSlots({"other.bin", "FW.BIN"});
  RecentFiles(ini_, program_).Add((program_ / "fw.bin").string());
  EXPECT_EQ(Slots(), (std::vector<std::string>{"fw.bin", "other.bin"}));
  EXPECT_TRUE(SameFileName("a/Fw.Bin", "A/FW.BIN"));
  EXPECT_FALSE(SameFileName("fw.bin", "fw.bin.bak"));
}

TEST_F(RecentFilesTest, EntriesAreRelativeInsideTheProgramFolderOnly) {
  RecentFiles list(ini_, program_);
  fs::create_directories(program_ / "images");
  EXPECT_EQ(list.StoredForm((program_ / "images" / "a.bin").string()), (fs::path("images") / "a.bin").string());
  EXPECT_EQ(list.StoredForm((program_ / "images" / ".." / "b.bin").string()), "b.bin");
  EXPECT_EQ(list.StoredForm((elsewhere_ / "c.bin").string()), (elsewhere_ / "c.bin").string());
  // A folder whose name only starts like the program's is elsewhere.
  EXPECT_EQ(list.StoredForm((root_ / "program2" / "d.bin").string()), (root_ / "program2" / "d.bin").string());
  // A relative name is taken from the current folder.
  EXPECT_EQ(RecentFiles::Expanded("x.bin"), (fs::current_path() / "x.bin").string());
  EXPECT_EQ(list.Resolve("images/a.bin"), program_ / "images" / "a.bin");
  EXPECT_EQ(list.Resolve((elsewhere_ / "c.bin").string()), elsewhere_ / "c.bin");
}

TEST_F(RecentFilesTest, EntriesWhoseFileHasGoneAreCompactedAway) {
  const std::string outside = (elsewhere_ / "kept.bin").string();
  std::ofstream(outside) << "x";
  SetSlots({File("a.bin"), "gone.bin", outside, "also-gone.bin", File("d.bin")});
  ASSERT_TRUE(WriteProfileString(kRecentSection, "9", "", ini_));
  RecentFiles list(ini_, program_);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a.bin", outside, "d.bin"}));
  EXPECT_EQ(Slots(), (std::vector<std::string>{"a.bin", outside, "d.bin"}));
  EXPECT_EQ(list.Slot(4), "");
  EXPECT_EQ(list.Slot(9), "");
}

TEST_F(RecentFilesTest, AListThatCannotBeWrittenStaysAsItWas) {
  // The list's file lies under a plain file, so it can never be written.
  std::ofstream(root_ / "plain") << "x";
  const fs::path ini = root_ / "plain" / "Morvane.ini";
  RecentFiles list(ini, program_);
  list.Add((program_ / File("a.bin")).string());
  EXPECT_EQ(list.Slot(1), "");
  EXPECT_TRUE(list.Entries().empty());
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With the system-wide file in use, the list goes to the user's file, made
// from the system-wide one at the first change; the system-wide file is
// never written, and the list is read from the user's file from then on.
TEST_F(RecentFilesTest, ChangesGoToTheUsersFileNeverToTheSystemWideOne) {
  const fs::path system = root_ / "etc" / "morvane" / "Morvane.ini";
  const fs::path user = root_ / "home" / ".config" / "morvane" / "Morvane.ini";
  fs::create_directories(system.parent_path());
  const std::string shipped = "[DEVICE]\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n\n[Olders]\n1=shipped.bin\n";
  std::ofstream(system, std::ios::binary) << shipped;
  File("shipped.bin");

  RecentFiles list(system, program_, user);
  EXPECT_EQ(list.Entries(), std::vector<std::string>{"shipped.bin"}) << "read from the file in use";
  EXPECT_FALSE(fs::exists(user)) << "reading makes nothing";

  list.Add((program_ / File("a.bin")).string());
  EXPECT_EQ(Contents(system), shipped);
  ASSERT_TRUE(fs::exists(user));
  EXPECT_NE(Contents(user).find("SIM-512K=0xBF01,0xFF,0,0,0x7FFFF"), std::string::npos) << "a copy of the file in use";
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a.bin", "shipped.bin"}));

  list.Add((program_ / File("b.bin")).string());
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"b.bin", "a.bin", "shipped.bin"}));
  EXPECT_EQ(Contents(system), shipped);

  // Compacting a list whose file has gone is a change too.
  fs::remove(program_ / "a.bin");
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"b.bin", "shipped.bin"}));
  EXPECT_EQ(RecentFiles(user, program_).Entries(), (std::vector<std::string>{"b.bin", "shipped.bin"}));
  EXPECT_EQ(Contents(system), shipped);

  // With nowhere to write (no user's file), the list is shown and never changed.
  RecentFiles nowhere(system, program_, fs::path());
  nowhere.Add((program_ / File("c.bin")).string());
  EXPECT_EQ(nowhere.Entries(), std::vector<std::string>{"shipped.bin"});
  EXPECT_EQ(Contents(system), shipped);
}

}  // namespace
}  // namespace morvane
