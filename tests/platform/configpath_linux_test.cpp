#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/configpath.h"

namespace morvane {
namespace {

TEST(ConfigFilePath, IsMorvaneIniNextToTheExecutable) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::filesystem::path exe(std::string(self, static_cast<std::size_t>(n)));

  EXPECT_EQ(ExecutableDir(), exe.parent_path());
  EXPECT_TRUE(ExecutableDir().is_absolute());
  EXPECT_EQ(ConfigFilePath(), exe.parent_path() / "Morvane.ini");
  EXPECT_EQ(ConfigFilePath().filename(), "Morvane.ini");  // the case as shipped
}

}  // namespace
}  // namespace morvane
