// The calls after Windows XP and 7, found at run time, and what the older
// systems do instead: both ways give the same result here (wine has the
// newer calls), so the way the 32-bit programs take on XP is tested too.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/configpath.h"
#include "platform/win_compat.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// One way of setting or clearing the delete-on-close mark on a handle. The name also becomes the
// test's suffix and part of its folder name.
struct DeleteOnCloseWay {
  const char* name;
  bool (*mark)(HANDLE, bool);
};

class DeleteOnClose : public ::testing::TestWithParam<DeleteOnCloseWay> {
 protected:
  void SetUp() override {
    // The process id and the way's name keep both ways, and test programs running side by side,
    // out of each other's folder.
    dir_ = fs::temp_directory_path() / ("morvane-compat-" + std::to_string(GetCurrentProcessId()) + "-" + GetParam().name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  HANDLE Create(const fs::path& file) {
    // CREATE_NEW fails on a file left behind. DELETE access is what marking needs, as the next
    // test shows.
    return CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  fs::path dir_;
};

TEST_P(DeleteOnClose, AMarkedFileGoesWithItsHandleAnUnmarkedOneStays) {
  const fs::path marked = dir_ / "marked.bin", unmarked = dir_ / "unmarked.bin";
  const HANDLE first = Create(marked);
  const HANDLE second = Create(unmarked);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetParam().mark(first, true));
  EXPECT_TRUE(GetParam().mark(second, true));
  // The second file is marked and then unmarked, so it proves that passing false really takes the
  // mark off, not merely that it was never set.
  EXPECT_TRUE(GetParam().mark(second, false));  // the mark taken off again
  // With share mode 0 this is the only handle on the file, so closing it is what removes the
  // marked file.
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_TRUE(fs::exists(unmarked));
}

TEST_P(DeleteOnClose, AHandleWithoutDeleteAccessIsRefusedWithTheSystemsError) {
  const fs::path file = dir_ / "plain.bin";
  std::ofstream(file) << "x";
  // Opened without DELETE access, so marking must be refused.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Clearing the error first means the ERROR_ACCESS_DENIED checked below can only have come from
  // the mark call itself.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(GetParam().mark(handle, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(handle);
  EXPECT_TRUE(fs::exists(file));
}

// The third argument turns each parameter's name into the test name's suffix, so those names must
// stay valid test-name characters.
INSTANTIATE_TEST_SUITE_P(Ways, DeleteOnClose,
                         ::testing::Values(DeleteOnCloseWay{"SetFileInformationByHandle", win::SetDeleteOnClose},
                                           DeleteOnCloseWay{"NtSetInformationFile", win::fallback::SetDeleteOnClose}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramOfProcess, BothWaysNameThisProgramAndNothingForAProcessThatIsNot) {
  std::wstring self(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the count of characters copied, so the string is cut to the path
  // itself.
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  // When there is no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole
  // string is kept. Both ways are expected to give the bare file name.
  const std::wstring name = self.substr(self.find_last_of(L"\\/") + 1);
  EXPECT_EQ(win::ProgramOfProcess(GetCurrentProcessId()), name);
  EXPECT_EQ(win::fallback::ProgramOfProcess(GetCurrentProcessId()), name);
  // Process ids are multiples of 4: this one is none.
  EXPECT_EQ(win::ProgramOfProcess(0xFFFFFFF1), L"");
  EXPECT_EQ(win::fallback::ProgramOfProcess(0xFFFFFFF1), L"");
}

// The 32-bit count extended to 64 bits: each case is a sequence of readings
// of the 32-bit count and the 64-bit counts they give.
struct TickCase {
  const char* what;
  std::vector<uint32_t> readings;
  std::vector<uint64_t> counts;
};

TEST(ExtendTickCount, CountsWrapsAndTakesEarlierReadingsAsEarlier) {
  const TickCase cases[] = {
      {"the first reading as it is", {0xC0000000u}, {0xC0000000ull}},
      {"forward", {1000, 2000, 2000, 0x7FFFFFFF}, {1000, 2000, 2000, 0x7FFFFFFFull}},
      {"across a wrap", {0xFFFFFF00u, 0x00000100u}, {0xFFFFFF00ull, 0x100000100ull}},
      {"across two wraps", {0xF0000000u, 0x60000000u, 0xD0000000u, 0x40000000u},
       {0xF0000000ull, 0x160000000ull, 0x1D0000000ull, 0x240000000ull}},
      {"half the range ahead is taken as behind", {0x90000000u, 0x10000000u}, {0x90000000ull, 0x10000000ull}},
      {"an earlier reading after a wrap stays before it", {0xFFFFFF00u, 0x00000100u, 0xFFFFFFF0u, 0x00000200u},
       {0xFFFFFF00ull, 0x100000100ull, 0xFFFFFFF0ull, 0x100000200ull}},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh count for each case, so the first reading of every case is taken as it is. Across a
    // wrap, 0xFFFFFF00 then 0x100 is 0x200 ahead, giving 0x100000100.
    std::atomic<uint64_t> last{0};
    for (std::size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_EQ(win::fallback::ExtendTickCount(c.readings[i], last), c.counts[i]) << "reading " << i;
  }
}

TEST(TickCount64, BothWaysFollowTheSystemsCount) {
  // The system's count is read before the two others, so both must be at least this value.
  const uint64_t system = GetTickCount();
  for (const uint64_t count : {win::TickCount64(), win::fallback::TickCount64()}) {
    EXPECT_GE(count, system);
    // Under a second apart means neither way has counted a wrap that the system has not.
    EXPECT_LT(count - system, 1000u);
  }
}

}  // namespace
}  // namespace morvane
