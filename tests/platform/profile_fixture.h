#pragma once
// The fixture of the profile tests: a private folder for one profile file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace morvane::test {

namespace fs = std::filesystem;

// A read of a key as a string, and what it gives.
struct StringCase {
  const char* what;
  const char* content;
  const char* section;
  const char* key;
  const char* defaultValue;
  std::size_t bufferSize;
  const char* expected;
};

// A key's value read as an integer (with the default 9), and what it gives.
struct IntCase {
  const char* value;
  uint32_t expected;
};

// Each test gets a folder of its own holding at most one profile file.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name nobody else has: creating the folder fails when it exists.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("morvane-profile-" + std::to_string(random()));
      if (fs::create_directory(candidate)) dir_ = candidate;
    }
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ / "Morvane.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& content) {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Each case: its content as the file, then the read it names.
  void ExpectStringCases(std::span<const StringCase> cases) {
    for (const StringCase& c : cases) {
      SCOPED_TRACE(c.what);
      Put(c.content);
      EXPECT_EQ(ReadProfileString(c.section, c.key, c.defaultValue, c.bufferSize, file_),
                c.expected);
    }
  }
  // Each case: the file with WAIT set to its value, read with a default of 9.
  void ExpectIntCases(std::span<const IntCase> cases) {
    for (const IntCase& c : cases) {
      SCOPED_TRACE(std::string("value \"") + c.value + "\"");
      Put(std::string("[I2C]\nWAIT=") + c.value + "\n");
      EXPECT_EQ(ReadProfileInt("I2C", "WAIT", 9, file_), c.expected);
    }
  }

  fs::path dir_;
  fs::path file_;
};

}  // namespace morvane::test
