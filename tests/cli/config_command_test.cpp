// Which configuration file morvane-cli uses: the program copied into an
// install of the test's own (<prefix>/bin, with <prefix>/etc/morvane for the
// system-wide file) and run with a home folder of the test's own, so that
// every place of the search is the test's. `config` tells the file and why;
// `info` on the simulated chip shows that the commands use that same file
// (each file names the chip's device differently).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/test_files.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A configuration whose one device entry matches the simulated chip, under
// the given name.
std::string Config(const std::string& device) {
  // Only the device name differs between files, so the Device line printed by `info` shows which
  // file was read.
  return "[I2C]\nAdapter=sim\n[DEVICE]\n" + device + "=0xBF01,0xFF,0,0,0x7FFFF\n";
}

class ConfigCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is copied into prefix/bin, so its own folder, and the prefix/etc/morvane
    // searched from it, lie inside the temporary folder.
    fs::create_directories(bin_);
    cli_ = (bin_ / fs::path(MORVANE_CLI_PATH).filename()).string();
    fs::copy_file(MORVANE_CLI_PATH, cli_);
  }

  // morvane-cli of the test's install, with the test's home folder and the
  // variable (empty: not set).
  RunResult Cli(const std::vector<std::string>& args, const std::string& variable = "") {
    test::RunSetup setup;
    // XDG_CONFIG_HOME is set but empty, so the user's file is searched under HOME/.config, which
    // is where user_ points.
    setup.environment = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=", "MORVANE_CONFIG=" + variable};
    return test::RunProgram(cli_, args, setup);
  }
  static void Put(const fs::path& file, const std::string& device) {
    // Creates any missing parent folders first, since each place is a separate path below the
    // temporary folder.
    fs::create_directories(file.parent_path());
    test::WriteFile(file.string(), Config(device));
  }

  test::TempDir dir_;
  // These members are initialised in declaration order from dir_, so dir_ must stay declared
  // before them.
  const fs::path prefix_ = fs::path(dir_.path()) / "prefix";
  const fs::path bin_ = prefix_ / "bin";
  const fs::path home_ = fs::path(dir_.path()) / "home";
  const fs::path user_ = home_ / ".config" / "morvane" / "Morvane.ini";
  const fs::path system_ = prefix_ / "etc" / "morvane" / "Morvane.ini";
  const fs::path beside_ = bin_ / "Morvane.ini";
  const fs::path named_ = fs::path(dir_.path()) / "named.ini";
  std::string cli_;
};

#ifndef _WIN32
// Cases run from the strongest place to the weakest, and the removals add up: the user's file goes
// before the system-wide case, the system-wide file before the beside case. The --config case sets
// the variable to a nonexistent none.ini to show --config wins.
TEST_F(ConfigCommandTest, EachPlaceWinsOverTheOnesAfterIt) {
  Put(beside_, "BESIDE");
  Put(system_, "SYSTEM");
  Put(user_, "USER");
  Put(named_, "NAMED");
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string variable;
    fs::path file;
    std::string reason;
    std::string device;
  } cases[] = {
      {"--config", {"--config", named_.string()}, (home_ / "none.ini").string(), named_, "named by --config", "NAMED"},
      {"MORVANE_CONFIG", {}, named_.string(), named_, "named by the variable MORVANE_CONFIG", "NAMED"},
      {"the user's file", {}, "", user_, "the user's own file, the first place that holds one", "USER"},
      {"the system-wide file", {}, "", system_, "the system-wide file: the user has no file of their own", "SYSTEM"},
      {"beside the program", {}, "", beside_,
       "the file beside the program: neither a user's nor a system-wide file exists", "BESIDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file == system_) fs::remove(user_);
    if (c.file == beside_) fs::remove(system_);

    std::vector<std::string> args = c.options;
    args.push_back("config");
    const RunResult config = Cli(args, c.variable);
    EXPECT_EQ(config.status, 0) << config.err;
    EXPECT_TRUE(Contains(config.out, "Configuration file: " + c.file.string() + "\n")) << config.out;
    EXPECT_TRUE(Contains(config.out, "Chosen because:     " + c.reason + "\n")) << config.out;
    // config lists each searched place, beside-the-program included, whichever file is chosen.
    EXPECT_TRUE(Contains(config.out, "  beside program  " + beside_.string())) << config.out;

    args = c.options;
    args.push_back("info");
    const RunResult info = Cli(args, c.variable);
    EXPECT_EQ(info.status, 0) << info.err;
    // info must show the device name from the same file that config reported.
    EXPECT_TRUE(Contains(info.out, "Device:         " + c.device + "\n")) << info.out;
  }
}

// With only a system-wide file, config names the user's file as where changes go and creates
// nothing. Once the user's file exists, changes go to the file in use.
TEST_F(ConfigCommandTest, ChangesOfTheSystemWideFileGoToTheUsersFile) {
  Put(system_, "SYSTEM");
  const RunResult r = Cli({"config"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Changes go to:      " + user_.string() +
                                  " (made from the file in use at the first change)\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "  system-wide     " + system_.string())) << r.out;
  EXPECT_FALSE(fs::exists(user_)) << "telling makes nothing";

  Put(user_, "USER");
  const RunResult own = Cli({"config"});
  EXPECT_TRUE(Contains(own.out, "Changes go to:      the same file\n")) << own.out;
}

// With no file anywhere, config exits with 4, still names the beside-the-program path, and lists
// every place, with MORVANE_CONFIG shown as not set.
TEST_F(ConfigCommandTest, NoFileAnywhere) {
  const RunResult r = Cli({"config"});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(Contains(r.out, "Configuration file: " + beside_.string() + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "no configuration file exists in any of the places searched")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  MORVANE_CONFIG  not set\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  user's file     " + user_.string())) << r.out;
  EXPECT_EQ(r.err,
            "No device configuration file found!\n"
            "morvane-cli: name the configuration file with --config or MORVANE_CONFIG\n");

  // info fails with status 4 as well and names the missing beside-the-program file.
  const RunResult info = Cli({"info"});
  EXPECT_EQ(info.status, 4);
  EXPECT_TRUE(Contains(info.err, "No device configuration file found!\nmorvane-cli: '" + beside_.string() +
                                     "' does not exist"))
      << info.err;
}
#else
// Windows keeps the file beside the program: MORVANE_CONFIG is no place there.
TEST_F(ConfigCommandTest, WindowsKeepsTheFileBesideTheProgram) {
  // MORVANE_CONFIG names an existing file, yet the file beside the program is chosen and the
  // variable is never mentioned. --config still takes effect.
  Put(beside_, "BESIDE");
  Put(named_, "NAMED");
  const RunResult r = Cli({"config"}, named_.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Configuration file: " + beside_.string() + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Chosen because:     the file beside the program\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "MORVANE_CONFIG")) << r.out;
  const RunResult info = Cli({"info"}, named_.string());
  EXPECT_TRUE(Contains(info.out, "Device:         BESIDE\n")) << info.out;

  const RunResult named = Cli({"--config", named_.string(), "config"});
  EXPECT_TRUE(Contains(named.out, "Chosen because:     named by --config\n")) << named.out;
}
#endif

}  // namespace
}  // namespace morvane
