/*
 * Checks on Linux that ExecutableDir and ConfigFilePath follow the link /proc/self/exe, and that
 * ProgramConfigInputs gathers the given option, MORVANE_CONFIG, XDG_CONFIG_HOME, HOME and the
 * executable's folder into one ConfigInputs. ScopedVariable sets or unsets each variable for one
 * block and puts the old state back at its end, so each block sees only the environment it sets.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/configpath.h"
#include "platform/configsearch.h"

namespace morvane {
namespace {

TEST(ConfigFilePath, IsMorvaneIniNextToTheExecutable) {
  char self[4096];
  // readlink writes no terminating NUL, so the path is built from the n bytes it reports.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::filesystem::path exe(std::string(self, static_cast<std::size_t>(n)));

  EXPECT_EQ(ExecutableDir(), exe.parent_path());
  EXPECT_TRUE(ExecutableDir().is_absolute());
  EXPECT_EQ(ConfigFilePath(), exe.parent_path() / "Morvane.ini");
  EXPECT_EQ(ConfigFilePath().filename(), "Morvane.ini");  // the case as shipped
}

// Sets a variable for the test's lifetime (unset with nullopt), then puts
// back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into old_ before setenv or unsetenv changes the environment.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProgramConfigInputs, TakesTheEnvironmentHomeAndTheExecutablesFolder) {
  {
    ScopedVariable variable("MORVANE_CONFIG", "/v/Morvane.ini");
    ScopedVariable xdg("XDG_CONFIG_HOME", "/x");
    ScopedVariable home("HOME", "/h");
    const ConfigInputs inputs = ProgramConfigInputs("/o.ini");
    EXPECT_EQ(inputs.option, std::filesystem::path("/o.ini"));
    EXPECT_EQ(inputs.variable, "/v/Morvane.ini");
    EXPECT_EQ(inputs.xdgConfigHome, "/x");
    EXPECT_EQ(inputs.home, std::filesystem::path("/h"));
    EXPECT_EQ(inputs.programDir, ExecutableDir());
    // The system folder is derived from the executable's folder, not read from the environment.
    EXPECT_EQ(inputs.systemDir, SystemConfigDirFor(ExecutableDir()));
  }
  {
    // Without HOME the user database names the home folder.
    ScopedVariable variable("MORVANE_CONFIG", std::nullopt);
    ScopedVariable xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedVariable home("HOME", std::nullopt);
    // With no argument the option stays an empty path.
    const ConfigInputs inputs = ProgramConfigInputs();
    EXPECT_TRUE(inputs.option.empty());
    EXPECT_EQ(inputs.variable, std::nullopt);
    EXPECT_EQ(inputs.xdgConfigHome, std::nullopt);
    // Only absoluteness is checked, since the folder differs from one account to another.
    EXPECT_TRUE(inputs.home.is_absolute()) << inputs.home;
  }
}

}  // namespace
}  // namespace morvane
