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

}  // namespace
}  // namespace morvane
