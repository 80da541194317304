/*
 * Checks GetEnv and EnvironmentWithPrefix against variables made and removed with setenv and
 * unsetenv, telling a set but empty value from an unset one and refusing names no variable can
 * have.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane {
namespace {

TEST(GetEnv, SetEmptyAndUnset) {
  ::setenv("MORVANE_TEST_VALUE", "sim", 1);
  ::setenv("MORVANE_TEST_EMPTY", "", 1);
  ::unsetenv("MORVANE_TEST_UNSET");
  EXPECT_EQ(GetEnv("MORVANE_TEST_VALUE"), "sim");
  EXPECT_EQ(GetEnv("MORVANE_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("MORVANE_TEST_UNSET"), std::nullopt);
  ::unsetenv("MORVANE_TEST_VALUE");
  EXPECT_EQ(GetEnv("MORVANE_TEST_VALUE"), std::nullopt);
  ::unsetenv("MORVANE_TEST_EMPTY");
}

TEST(GetEnv, NamesThatCannotBeVariables) {
  ::setenv("MORVANE_TEST_A", "1", 1);
  EXPECT_EQ(GetEnv(""), std::nullopt);
  EXPECT_EQ(GetEnv("MORVANE_TEST_A=1"), std::nullopt);
  // The view's 16 bytes are MORVANE_TEST_A, a NUL and x; the NUL inside makes it no name.
  EXPECT_EQ(GetEnv(std::string_view("MORVANE_TEST_A\0x", 16)), std::nullopt);
  // Its first 14 bytes spell MORVANE_TEST_A, so the B after the view's end must not be read.
  EXPECT_EQ(GetEnv(std::string_view("MORVANE_TEST_AB", 14)), "1");  // not NUL-terminated view
  ::unsetenv("MORVANE_TEST_A");
}

TEST(EnvironmentWithPrefix, TheRestOfEachMatchingNameWithItsValue) {
  ::setenv("MORVANE_PFX_TEST_Port", "0x278", 1);
  ::setenv("MORVANE_PFX_TEST_Empty", "", 1);
  ::setenv("morvane_pfx_test_lower", "x", 1);  // names are exact on Linux
  const auto found = EnvironmentWithPrefix("MORVANE_PFX_TEST_");
  // Two: the empty value counts, the lower-case name does not.
  EXPECT_EQ(found.size(), 2u);
  for (const auto& [rest, value] : found) {
    // Each key is the name with the prefix cut off.
    if (rest == "Port") EXPECT_EQ(value, "0x278");
    else EXPECT_EQ(rest + "=" + value, "Empty=");
  }
  EXPECT_TRUE(EnvironmentWithPrefix("MORVANE_PFX_NONE_").empty());
  for (const char* name : {"MORVANE_PFX_TEST_Port", "MORVANE_PFX_TEST_Empty", "morvane_pfx_test_lower"}) ::unsetenv(name);
}

}  // namespace
}  // namespace morvane
