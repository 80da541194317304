// morvane-cli in a folder whose name is outside any legacy code page
// ("テスト"), with its Morvane.ini beside it, as a technician copies it:
// the configuration beside the program is found and read ([I2C], [SIM] and
// [DEVICE]), the simulated flash file and the saved file may lie there, and
// the program's messages name such files readably (UTF-8 on a pipe or file;
// the console gets the same text through the wide calls).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/utf8.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::string kCli = MORVANE_CLI_PATH;
const std::string kTest = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // テスト

class UnicodeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/" + kTest;
    fs::create_directory(PathFromUtf8(folder_));
    program_ = folder_ + "/" + Utf8FromPath(PathFromUtf8(kCli).filename());
    fs::copy_file(PathFromUtf8(kCli), PathFromUtf8(program_));
    // The chip answers at 60 only, which no search tries: it is found only
    // when [I2C] is read. Its flash id is that of the one device entry.
    test::WriteFile(folder_ + "/Morvane.ini",
                    "[I2C]\r\nWAIT=0\r\nSlaveAddress=60\r\nAdapter=sim\r\n"
                    "[SIM]\r\nAddress=60\r\nFlashId=0xBF02\r\nFlashSize=0x40000\r\n"
                    "[DEVICE]\r\nSIM-256K=0xBF02,0x7F,1,0,0x3FFFF\r\n");
  }

  // The program as a user starts it: no configuration named by the
  // environment and none of the user's, so the file beside it is the one.
  test::RunResult Run(const std::vector<std::string>& args) {
    test::RunSetup setup;
    setup.environment = {"MORVANE_CONFIG=", "XDG_CONFIG_HOME=" + dir_.path() + "/config", "HOME=" + dir_.path()};
    return test::RunProgram(program_, args, setup);
  }

  test::TempDir dir_;
  std::string folder_, program_;
};

TEST_F(UnicodeNames, TheConfigurationBesideTheProgramIsFoundAndRead) {
  const test::RunResult info = Run({"info"});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Slave address:  60"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Flash id:       BF02"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Device:         SIM-256K"), std::string::npos) << info.out;
}

TEST_F(UnicodeNames, FilesThereAreReadAndWrittenAndNamedReadably) {
  const std::string flash = folder_ + "/" + kTest + ".flash";
  const std::string back = folder_ + "/" + kTest + "-back.bin";
  const test::RunResult read = Run({"--sim", "FlashFile=" + flash, "read", back});
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_NE(read.err.find("Saved 262144 bytes to " + back), std::string::npos) << read.err;
  ASSERT_TRUE(test::FileExists(back));
  EXPECT_EQ(test::ReadFile(back), std::vector<uint8_t>(0x40000, 0xFF));
  EXPECT_EQ(test::ReadFile(flash).size(), 0x40000u);

  const test::RunResult missing = Run({"--config", folder_ + "/none.ini", "info"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_NE(missing.err.find("'" + folder_ + "/none.ini' does not exist"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace morvane
