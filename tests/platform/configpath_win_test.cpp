#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/configpath.h"
#include "tests/platform/win_child.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(ConfigFilePathWindows, IsMorvaneIniNextToTheExecutable) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const fs::path exe(std::wstring(self, n));

  EXPECT_EQ(ExecutableDir(), exe.parent_path());
  EXPECT_TRUE(ExecutableDir().is_absolute());
  EXPECT_EQ(ConfigFilePath(), exe.parent_path() / "Morvane.ini");
  EXPECT_EQ(ConfigFilePath().filename(), "Morvane.ini");
}

// Started by its bare name from another folder, the program still finds the
// file beside itself, where the command-line rule would name a file of the
// current folder (or, for the private-profile calls, of the Windows folder).
TEST(ConfigFilePathWindows, DoesNotDependOnHowTheProgramWasStarted) {
  const fs::path helper = test::ProgramBesideThisOne("platform_win_helper.exe");
  test::ChildProcess::Options options;
  options.workingDir = fs::temp_directory_path();
  options.fullProgramPath = false;
  test::ChildProcess child(helper, {"configpath"}, options);
  ASSERT_TRUE(child.Started());
  child.CloseInput();
  const std::string dir = child.ReadLine();
  const std::string config = child.ReadLine();
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(fs::path(dir), helper.parent_path());
  EXPECT_EQ(fs::path(config), helper.parent_path() / "Morvane.ini");
}

}  // namespace
}  // namespace morvane
