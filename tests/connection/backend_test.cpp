// The program's choice of what carries the bus: the Adapter setting and its
// overrides, the bus marker that goes with each bus, the simulator's
// settings, clock, flash file and trace, and the debugger-output switch.
#include "connection/backend.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chiplink/discovery.h"
#include "chiplink/linkstate.h"
#include "platform/clock.h"
#include "platform/debugout.h"
#include "platform/env.h"
#include "sim/machine.h"
#include "tests/image/test_files.h"
#include "tests/support/fakes.h"

namespace morvane {
namespace {

using testing::DebugCapture;
using testing::FakeLinkUi;
using testing::ProcessExit;

// Sets (or, with null, removes) a variable of this process's environment.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// Sets an environment variable for the test's lifetime (this process only).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name), previous_(GetEnv(name)) {
    SetVariable(name, value);
  }
  ~ScopedVariable() { SetVariable(name_, previous_ ? previous_->c_str() : nullptr); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The C library's text for a file that is a folder where a file is opened.
#ifdef _WIN32
constexpr char kFolderReason[] = "Permission denied";
#else
constexpr char kFolderReason[] = "Is a directory";
#endif

class BackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseBusMarker();
    ResetLinkState();
  }
  std::string Config(const std::string& text) {
    const std::string file = dir.File("Morvane.ini");
    test::WriteFile(file, text);
    return file;
  }
  BackendOptions Options(const std::string& configText = "[I2C]\n") {
    BackendOptions options;
    options.configFile = Config(configText);
    return options;
  }
  test::TempDir dir;
  ScopedVariable noAdapter{"MORVANE_ADAPTER", nullptr};
  ScopedVariable noDebug{"MORVANE_DEBUG", nullptr};
};

// The front end's choice wins over MORVANE_ADAPTER, which wins over the
// file; without any, the simulator. Every real adapter is the one bus of the
// machine, its marker a lock file in /run/lock where the system has them.
TEST_F(BackendTest, TheAdapterAndItsMarker) {
  const struct {
    const char* option;
    const char* variable;
    const char* file;
    std::string adapter;
    bool simulated;
    std::string marker;
  } cases[] = {
      {nullptr, nullptr, nullptr, "sim", true, ""},
      {nullptr, nullptr, "ports", "ports", false, "VELQObject"},
      {nullptr, "ppdev", "ports", "ppdev", false, "VELQObject"},
      {"ppdev:/dev/parport1", "ports", "ports", "ppdev:/dev/parport1", false, "VELQObject"},
      {" SIM ", "ports", nullptr, " SIM ", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapter);
    ScopedVariable variable("MORVANE_ADAPTER", c.variable);
    BackendOptions options = Options(c.file ? std::string("[I2C]\nAdapter=") + c.file + "\n" : "[I2C]\n");
    if (c.option) options.adapter = c.option;
    const Backend backend(options);  // opens nothing: no port is touched here
    EXPECT_EQ(backend.Adapter(), c.adapter);
    EXPECT_EQ(backend.Name(), c.adapter);
    EXPECT_EQ(backend.Simulated(), c.simulated);
    EXPECT_EQ(backend.MarkerName(), c.marker);
    EXPECT_EQ(backend.MarkerLockFolder(), c.simulated ? std::filesystem::path() : std::filesystem::path("/run/lock"));
  }
}

// A simulated chip in a file is a bus of its own, named by the file itself:
// every name of the same file meets, hard links included, other files do
// not. A file not made yet is named by its real path.
TEST_F(BackendTest, ASimulatedFlashFileMarksItsOwnBus) {
  const std::string flash = dir.File("flash.bin");
  const std::string missing = SimulatedBusMarker(flash);
  EXPECT_EQ(missing.rfind("VELQObject.sim.", 0), 0u) << missing;
  EXPECT_EQ(missing.size(), 31u);

  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  for (const std::string& same : {dir.File("sub/../flash.bin"), dir.path() + "//./flash.bin"})
    EXPECT_EQ(SimulatedBusMarker(same), missing) << same;
  EXPECT_NE(SimulatedBusMarker(dir.File("other.bin")), missing);
#ifdef _WIN32
  // Windows file names ignore case, and either slash separates them.
  std::string upper = dir.File("FLASH.BIN");
  for (char& c : upper) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(SimulatedBusMarker(upper), missing) << upper;
#else
  EXPECT_NE(SimulatedBusMarker(dir.File("FLASH.BIN")), missing);  // Linux names are exact
#endif

  test::WriteFile(flash, "x");
  const std::string marker = SimulatedBusMarker(flash);
  EXPECT_EQ(marker.size(), 31u);
  EXPECT_EQ(SimulatedBusMarker(dir.File("sub/../flash.bin")), marker);
  test::WriteFile(dir.File("other.bin"), "x");
  EXPECT_NE(SimulatedBusMarker(dir.File("other.bin")), marker);
  std::error_code ec;
  std::filesystem::create_hard_link(flash, dir.File("hard.bin"), ec);
  if (!ec) {
    EXPECT_EQ(SimulatedBusMarker(dir.File("hard.bin")), marker);
  }
#ifndef _WIN32  // symbolic links, which Windows grants only to some users
  ASSERT_EQ(::symlink("flash.bin", dir.File("link.bin").c_str()), 0);
  EXPECT_EQ(SimulatedBusMarker(dir.File("link.bin")), marker);
  BackendOptions options = Options("[I2C]\n[SIM]\nFlashFile=" + dir.File("link.bin") + "\n");
  EXPECT_EQ(Backend(options).MarkerName(), marker);
#endif
}

#ifndef _WIN32
// Two copies of the program on one simulated flash file: the second is
// refused however it names the file and whatever network namespace it runs
// in, and told who holds the bus. Once the first has ended, it runs.
TEST_F(BackendTest, TwoCopiesOnOneFlashFileTheSecondIsRefused) {
  const bool namespaces = test::RunProgram("unshare", {"-n", "true"}).status == 0;
  const std::string flash = dir.File("flash.bin");
  const std::string holderConfig = Config("[I2C]\n[SIM]\nFlashFile=" + flash + "\n");
  test::RunningProgram holder(MORVANE_BACKEND_HELPER, {holderConfig});
  ASSERT_TRUE(holder.WaitFor("held\n")) << holder.output;
  ASSERT_EQ(::link(flash.c_str(), dir.File("hard.bin").c_str()), 0);
  const std::string hardConfig = dir.File("hard.ini");
  test::WriteFile(hardConfig, "[I2C]\n[SIM]\nFlashFile=" + dir.File("hard.bin") + "\n");

  const std::string refusal = "Can not connect VELQ via I2C.\nThe bus is held by another process (process " +
                              std::to_string(holder.pid()) + ", connection_back); wait until it ends, or end it.";
  const struct {
    const char* name;
    std::string config;
    bool ownNetwork;
  } cases[] = {
      {"the same name", holderConfig, false},
      {"a hard link", hardConfig, false},
      {"a network namespace of its own", holderConfig, true},
      {"a hard link in a network namespace of its own", hardConfig, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ownNetwork && !namespaces) {
      std::printf("Skipped \"%s\": \"unshare -n\" cannot make a network namespace here (it needs root).\n", c.name);
      continue;
    }
    const test::RunResult second = c.ownNetwork ? test::RunProgram("unshare", {"-n", MORVANE_BACKEND_HELPER, c.config})
                                                : test::RunProgram(MORVANE_BACKEND_HELPER, {c.config});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find(refusal), std::string::npos) << second.err;
  }
  EXPECT_TRUE(holder.Alive());
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0) << holder.output;

  const test::RunResult after = test::RunProgram(MORVANE_BACKEND_HELPER, {hardConfig});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "held\n");
}
#endif

TEST_F(BackendTest, SettingsThatCannotHoldAreRefusedBeforeAnythingOpens) {
  const struct {
    const char* name;
    std::string config;
    const char* variable;
    std::string trace;
    BackendError::Kind kind;
    std::string says;
  } cases[] = {
      {"file", "[SIM]\nPort=zz\n", nullptr, "", BackendError::Kind::kSetting, "Simulator setting: Port: \"zz\""},
      {"variable", "", "lots", "", BackendError::Kind::kSetting, "Simulator setting: Stretch: \"lots\""},
      {"trace folder", "", nullptr, dir.File("no/bus.vcd"), BackendError::Kind::kOutputFile,
       "Cannot write the trace file '" + dir.File("no/bus.vcd") + "': No such file or directory."},
      {"trace onto a folder", "", nullptr, dir.path(), BackendError::Kind::kOutputFile, kFolderReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable variable("MORVANE_SIM_STRETCH", c.variable);
    BackendOptions options = Options(c.config);
    options.traceFile = c.trace;
    try {
      Backend backend(options);
      ADD_FAILURE() << "taken";
    } catch (const BackendError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(CheckSimSetting("Port", "3D4"), "");
  EXPECT_NE(CheckSimSetting("Port", "zz"), "");
  EXPECT_NE(CheckSimSetting("NoSuchKey", "1"), "");
}

// The debugger output reaches standard error only when asked for; a sink
// that listens (a test's, the stand-in of a debugger) always hears it.
TEST_F(BackendTest, DebugOutputOnlyWhenAsked) {
  const struct {
    std::optional<bool> option;
    const char* variable;
    bool shown;
  } cases[] = {
      {std::nullopt, nullptr, false}, {std::nullopt, "1", true}, {std::nullopt, "0", false},
      {true, nullptr, true},          {false, "1", false},
  };
  for (const auto& c : cases) {
    ScopedVariable variable("MORVANE_DEBUG", c.variable);
    BackendOptions options = Options();
    options.debug = c.option;
    ::testing::internal::CaptureStderr();
    {
      const Backend backend(options);
      EXPECT_EQ(backend.DebugOutputShown(), c.shown);
      DebugOutput("Set FE register.");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.shown ? "Set FE register.\n" : "");
  }
  DebugCapture listening;
  { const Backend quiet(Options()); DebugOutput("Set FE register."); }
  EXPECT_EQ(listening.Count("Set FE register."), 1);
}

// The whole way: the link started on the simulated chip, the flash kept in
// its file, the clock the simulator's while it runs, and a second start on
// the same file refused before it opens anything.
TEST_F(BackendTest, RunsTheLinkOnTheSimulatorAndKeepsItsFlash) {
  FakeLinkUi ui;
  const std::string flash = dir.File("flash.bin");
  BackendOptions options = Options("[I2C]\n[SIM]\nFlashFile=" + flash + "\n");
  Backend backend(options);
  backend.StartLink();
  ASSERT_NE(backend.Simulator(), nullptr);
  EXPECT_NE(ChipId, 0u);
  EXPECT_TRUE(BusMarker.IsOpen());
  const uint32_t before = TickCount();
  backend.Simulator()->AdvanceMicros(5000);
  EXPECT_EQ(TickCount() - before, 5u);

  {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    backend.Simulator()->SetFlash(0x10, bytes);
  }
  // A second start in this process is refused and leaves the running link
  // alone (another process is refused by the marker: the CLI tests).
  {
    Backend second(options);
    EXPECT_THROW(second.StartLink(), ProcessExit);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Can not connect VELQ via I2C.\nThe bus is held by this program already.");
    EXPECT_TRUE(BusMarker.IsOpen());
    EXPECT_EQ(second.StopLink(), "");
  }

  EXPECT_EQ(backend.StopLink(), "");
  EXPECT_EQ(backend.Simulator(), nullptr);
  EXPECT_EQ(test::ReadFile(flash)[0x11], 2);
  EXPECT_FALSE(BusMarker.IsOpen());
  EXPECT_EQ(backend.StopLink(), "");
}

// What the bus could not keep when the link stops reaches the caller: the
// flash that its file no longer takes, the trace that cannot be written.
TEST_F(BackendTest, StoppingSaysWhatWasNotKept) {
  FakeLinkUi ui;
  const std::string flash = dir.File("flash.bin");
  const std::string trace = dir.File("bus.vcd");
  BackendOptions options = Options("[I2C]\n[SIM]\nFlashFile=" + flash + "\n");
  options.traceFile = trace;
  {
    Backend backend(options);
    backend.StartLink();
    EXPECT_EQ(backend.StopLink(), "");
    EXPECT_NE(test::ReadText(trace).find("$timescale 1 us $end"), std::string::npos);
  }
  Backend backend(options);
  backend.StartLink();
  const std::vector<uint8_t> bytes = {7};
  backend.Simulator()->SetFlash(0, bytes);
  // Both files become folders while the link runs.
  for (const std::string& file : {flash, trace}) {
    std::filesystem::rename(file, file + ".old");
    std::filesystem::create_directory(file);
  }
  const std::string lost = backend.StopLink();
  EXPECT_NE(lost.find("The trace was not written: Cannot write the file \"" + trace + "\""), std::string::npos)
      << lost;
  EXPECT_NE(lost.find("The simulated flash was not kept: Cannot write the simulated flash file \"" + flash +
                      "\": " + kFolderReason + "."),
            std::string::npos)
      << lost;
}

}  // namespace
}  // namespace morvane
