#include "platform/configsearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Every place of the search in a folder of the test's own: the two named
// files, the user's file under XDG_CONFIG_HOME and under the home folder,
// the system-wide file and the program's folder.
class ConfigSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("morvane-configsearch-" + std::to_string(random()));
      if (fs::create_directory(candidate)) root_ = candidate;
    }
    ASSERT_FALSE(root_.empty());
    inputs_.home = root_ / "home";
    inputs_.systemDir = root_ / "etc" / "morvane";
    inputs_.programDir = root_ / "bin";
    fs::create_directories(inputs_.programDir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Option() const { return root_ / "option.ini"; }
  fs::path Variable() const { return root_ / "variable.ini"; }
  fs::path Xdg() const { return root_ / "xdg"; }
  fs::path XdgFile() const { return Xdg() / "morvane" / "Morvane.ini"; }
  fs::path HomeFile() const { return root_ / "home" / ".config" / "morvane" / "Morvane.ini"; }
  fs::path SystemFile() const { return inputs_.systemDir / "Morvane.ini"; }
  fs::path BesideFile() const { return inputs_.programDir / "Morvane.ini"; }

  fs::path root_;
  ConfigInputs inputs_;
};

// Each place wins over every place after it, whatever those hold; the
// places after the named ones count only when their file exists.
TEST_F(ConfigSearchTest, EachPlaceWinsOverTheOnesAfterIt) {
  struct Case {
    const char* what;
    bool option, variable;         // given (the file need not exist)
    bool user, system, beside;     // the file exists
    ConfigPlace expected;
  };
  const Case cases[] = {
      {"--config over everything", true, true, true, true, true, ConfigPlace::kOption},
      {"--config even when its file is missing", true, false, true, true, true, ConfigPlace::kOption},
      {"MORVANE_CONFIG over the files", false, true, true, true, true, ConfigPlace::kVariable},
      {"the user's file over the system's", false, false, true, true, true, ConfigPlace::kUser},
      {"the system's over the program's folder", false, false, false, true, true, ConfigPlace::kSystem},
      {"the program's folder last", false, false, false, false, true, ConfigPlace::kProgramFolder},
      {"a missing user's file is passed over", false, false, false, true, false, ConfigPlace::kSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const fs::path& file : {Option(), Variable(), HomeFile(), SystemFile(), BesideFile()}) fs::remove(file, ec);
    if (c.user) Write(HomeFile(), "user");
    if (c.system) Write(SystemFile(), "system");
    if (c.beside) Write(BesideFile(), "beside");
    ConfigInputs inputs = inputs_;
    if (c.option) inputs.option = Option();
    if (c.variable) inputs.variable = Variable().string();

    const ConfigChoice choice = ChooseConfigFile(inputs);

    EXPECT_EQ(choice.place, c.expected);
    const fs::path expected[] = {Option(), Variable(), HomeFile(), SystemFile(), BesideFile()};
    EXPECT_EQ(choice.file, expected[static_cast<int>(c.expected)]);
    EXPECT_EQ(choice.found, fs::exists(choice.file));
    EXPECT_FALSE(choice.reason.empty());
    ASSERT_EQ(choice.places.size(), 5u);  // every place is listed, in order
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(choice.places[i].place), i);
    EXPECT_EQ(choice.places[2].exists, c.user);
    EXPECT_EQ(choice.places[4].exists, c.beside);
  }
}

TEST_F(ConfigSearchTest, NoFileAnywhereLeavesTheProgramsFolderMissing) {
  const ConfigChoice choice = ChooseConfigFile(inputs_);
  EXPECT_EQ(choice.place, ConfigPlace::kProgramFolder);
  EXPECT_EQ(choice.file, BesideFile());
  EXPECT_FALSE(choice.found);
  EXPECT_EQ(choice.reason, "no configuration file exists in any of the places searched");
}

// What counts as given and as a file.
TEST_F(ConfigSearchTest, EmptyAndRelativeSettingsAndFoldersDoNotCount) {
  Write(HomeFile(), "home");
  Write(XdgFile(), "xdg");
  Write(BesideFile(), "beside");

  ConfigInputs inputs = inputs_;
  inputs.variable = "";  // set but empty: not given
  inputs.xdgConfigHome = Xdg().string();
  EXPECT_EQ(ChooseConfigFile(inputs).file, XdgFile()) << "XDG_CONFIG_HOME replaces ~/.config";

  inputs.xdgConfigHome = "relative/xdg";  // not a base folder: as if unset
  EXPECT_EQ(ChooseConfigFile(inputs).file, HomeFile());
  inputs.xdgConfigHome = "";
  EXPECT_EQ(ChooseConfigFile(inputs).file, HomeFile());

  inputs.xdgConfigHome.reset();
  inputs.home.clear();  // no home folder: no user's file at all
  const ConfigChoice homeless = ChooseConfigFile(inputs);
  EXPECT_EQ(homeless.file, BesideFile());
  EXPECT_TRUE(homeless.places[2].file.empty());

  fs::remove(BesideFile());
  fs::create_directories(SystemFile());  // a folder of that name is no file
  const ConfigChoice folder = ChooseConfigFile(inputs);
  EXPECT_EQ(folder.place, ConfigPlace::kProgramFolder);
  EXPECT_FALSE(folder.found);
}

// Changes go to the file in use, but never into the system-wide file.
TEST_F(ConfigSearchTest, ChangesGoToTheUsersFileInsteadOfTheSystemWideOne) {
  Write(SystemFile(), "system");
  Write(BesideFile(), "beside");

  const ConfigChoice system = ChooseConfigFile(inputs_);
  ASSERT_EQ(system.place, ConfigPlace::kSystem);
  EXPECT_EQ(system.writeFile, HomeFile());

  ConfigInputs named = inputs_;
  named.option = inputs_.systemDir / "." / "Morvane.ini";  // the system file under another spelling
  EXPECT_EQ(ChooseConfigFile(named).writeFile, HomeFile());
  named.option.clear();
  named.variable = SystemFile().string();
  EXPECT_EQ(ChooseConfigFile(named).writeFile, HomeFile());

  ConfigInputs homeless = inputs_;
  homeless.home.clear();
  EXPECT_TRUE(ChooseConfigFile(homeless).writeFile.empty()) << "nowhere to write";

  Write(HomeFile(), "user");
  EXPECT_EQ(ChooseConfigFile(inputs_).writeFile, HomeFile());
  ConfigInputs option = inputs_;
  option.option = Option();
  EXPECT_EQ(ChooseConfigFile(option).writeFile, Option());
  fs::remove(HomeFile());
  fs::remove(SystemFile());
  EXPECT_EQ(ChooseConfigFile(inputs_).writeFile, BesideFile());
}

TEST(ConfigSearch, SystemFolderFollowsTheInstallPrefix) {
  struct Case {
    const char* programDir;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/bin", "/etc/morvane"},           // the package
      {"/usr/bin/", "/etc/morvane"},
      {"/usr/local/bin", "/usr/local/etc/morvane"},
      {"/opt/morvane/bin", "/opt/morvane/etc/morvane"},
      {"/opt/morvane/sub/../bin", "/opt/morvane/etc/morvane"},
      {"/bin", "/etc/morvane"},
      {"/home/u/morvane", ""},                // not in a bin folder: no install
      {"bin", ""},                            // not a full path
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programDir);
#ifdef _WIN32
    EXPECT_EQ(SystemConfigDirFor(c.programDir), fs::path()) << "no full path without a drive";
#else
    EXPECT_EQ(SystemConfigDirFor(c.programDir), fs::path(c.expected));
#endif
  }
}

TEST(ConfigSearch, UsersFile) {
  EXPECT_EQ(UserConfigFile(std::nullopt, "/home/u"), fs::path("/home/u/.config/morvane/Morvane.ini"));
  EXPECT_EQ(UserConfigFile(std::nullopt, ""), fs::path());
#ifndef _WIN32
  EXPECT_EQ(UserConfigFile("/x", "/home/u"), fs::path("/x/morvane/Morvane.ini"));
  EXPECT_EQ(UserConfigFile("x", ""), fs::path());
#endif
}

TEST_F(ConfigSearchTest, DataFilesBesideTheProgramOrInTheSharedFolder) {
  const fs::path shared = root_ / "share" / "morvane" / "Morvane.html";
  EXPECT_EQ(ProgramDataFile(inputs_.programDir, "Morvane.html"), inputs_.programDir / "Morvane.html")
      << "neither: the first place, for the message";
  Write(shared, "installed");
  EXPECT_EQ(ProgramDataFile(inputs_.programDir, "Morvane.html"), shared);
  Write(inputs_.programDir / "Morvane.html", "build");
  EXPECT_EQ(ProgramDataFile(inputs_.programDir, "Morvane.html"), inputs_.programDir / "Morvane.html");
}

TEST_F(ConfigSearchTest, TheFirstChangeCopiesTheFileInUse) {
  Write(SystemFile(), "[DEVICE]\nA=1\n");

  std::string error;
  ASSERT_TRUE(PrepareConfigForWriting(SystemFile(), HomeFile(), &error)) << error;
  EXPECT_EQ(Read(HomeFile()), "[DEVICE]\nA=1\n");
#ifndef _WIN32
  // The folders made for it are the user's alone; the file is the user's to write.
  EXPECT_EQ(fs::status(HomeFile().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "home" / ".config").permissions(), fs::perms::owner_all);
  EXPECT_NE(fs::status(HomeFile()).permissions() & fs::perms::owner_write, fs::perms::none);
#endif
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(HomeFile().parent_path()), {}),
            std::vector<fs::path>{HomeFile()})
      << "no partial copy left";

  // Once there, it is left as it is: it holds the user's changes.
  Write(HomeFile(), "mine");
  Write(SystemFile(), "[DEVICE]\nB=2\n");
  ASSERT_TRUE(PrepareConfigForWriting(SystemFile(), HomeFile(), &error)) << error;
  EXPECT_EQ(Read(HomeFile()), "mine");
  EXPECT_EQ(Read(SystemFile()), "[DEVICE]\nB=2\n");

  // Without a file to copy only the folder is made; the change makes the file.
  const fs::path fresh = root_ / "fresh" / "morvane" / "Morvane.ini";
  ASSERT_TRUE(PrepareConfigForWriting(root_ / "none.ini", fresh, &error)) << error;
  EXPECT_TRUE(fs::is_directory(fresh.parent_path()));
  EXPECT_FALSE(fs::exists(fresh));

  // A folder that cannot be made: false, and why.
  Write(root_ / "plain", "a file, not a folder");
  EXPECT_FALSE(PrepareConfigForWriting(SystemFile(), root_ / "plain" / "morvane" / "Morvane.ini", &error));
  EXPECT_NE(error.find("Cannot make the folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace morvane
