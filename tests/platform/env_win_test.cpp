#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"

namespace morvane {
namespace {

// The process's environment as the system keeps it, set by the system call.
TEST(GetEnvWindows, SetEmptyAndUnset) {
  ASSERT_TRUE(SetEnvironmentVariableA("MORVANE_TEST_VALUE", "sim"));
  ASSERT_TRUE(SetEnvironmentVariableA("MORVANE_TEST_EMPTY", ""));
  SetEnvironmentVariableA("MORVANE_TEST_UNSET", nullptr);
  EXPECT_EQ(GetEnv("MORVANE_TEST_VALUE"), "sim");
  EXPECT_EQ(GetEnv("morvane_test_value"), "sim");  // Windows names ignore case
  EXPECT_EQ(GetEnv("MORVANE_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("MORVANE_TEST_UNSET"), std::nullopt);
  SetEnvironmentVariableA("MORVANE_TEST_VALUE", nullptr);
  EXPECT_EQ(GetEnv("MORVANE_TEST_VALUE"), std::nullopt);
  SetEnvironmentVariableA("MORVANE_TEST_EMPTY", nullptr);
}

// Values longer than a first guess come whole.
TEST(GetEnvWindows, LongValue) {
  const std::string value(5000, 'v');
  ASSERT_TRUE(SetEnvironmentVariableA("MORVANE_TEST_LONG", value.c_str()));
  EXPECT_EQ(GetEnv("MORVANE_TEST_LONG"), value);
  SetEnvironmentVariableA("MORVANE_TEST_LONG", nullptr);
}

TEST(GetEnvWindows, NamesThatCannotBeVariables) {
  ASSERT_TRUE(SetEnvironmentVariableA("MORVANE_TEST_A", "1"));
  EXPECT_EQ(GetEnv(""), std::nullopt);
  EXPECT_EQ(GetEnv("MORVANE_TEST_A=1"), std::nullopt);
  EXPECT_EQ(GetEnv(std::string_view("MORVANE_TEST_A\0x", 16)), std::nullopt);
  EXPECT_EQ(GetEnv(std::string_view("MORVANE_TEST_AB", 14)), "1");  // not NUL-terminated view
  SetEnvironmentVariableA("MORVANE_TEST_A", nullptr);
}

// The system's own block, set by the system call; names match the prefix
// without regard to case, as Windows names do.
TEST(EnvironmentWithPrefixWindows, TheRestOfEachMatchingNameWithItsValue) {
  ASSERT_TRUE(SetEnvironmentVariableA("MORVANE_PFX_TEST_Port", "0x278"));
  ASSERT_TRUE(SetEnvironmentVariableA("morvane_pfx_test_Seed", "5"));
  const auto found = EnvironmentWithPrefix("MORVANE_PFX_TEST_");
  ASSERT_EQ(found.size(), 2u);
  for (const auto& [rest, value] : found) EXPECT_TRUE(rest + "=" + value == "Port=0x278" || rest + "=" + value == "Seed=5") << rest;
  EXPECT_TRUE(EnvironmentWithPrefix("MORVANE_PFX_NONE_").empty());
  SetEnvironmentVariableA("MORVANE_PFX_TEST_Port", nullptr);
  SetEnvironmentVariableA("morvane_pfx_test_Seed", nullptr);
}

}  // namespace
}  // namespace morvane
