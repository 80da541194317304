// The tests run beside other copies of the program: while one copy holds a
// simulated bus (a long write to a simulated flash file) and another process
// holds the real hardware's bus marker "VELQObject" (on Linux its lock file
// in /run/lock), a representative part of the suite (the chip commands end
// to end, the link's start-up and discovery, the backend) passes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/image/test_files.h"

namespace morvane {
namespace {

TEST(SideBySide, TheSuitePassesWhileOthersHoldABus) {
  test::TempDir dir;
  // Real hardware's bus, held as a copy of the program on real hardware
  // holds it (or already held by someone else on this machine: as good).
  test::RunningProgram hardware(MORVANE_BUSMARKER_HELPER, {"hold", "VELQObject", "/run/lock"});
  ASSERT_TRUE(hardware.WaitFor("\n", 10)) << hardware.output;
  ASSERT_TRUE(hardware.output == "held\n" || hardware.output == "refused\n") << hardware.output;

  // A simulated write that takes minutes (a pause after each line change);
  // once it streams, at low priority, so that it leaves the processor to
  // the tests while it holds its bus.
  const std::string config = dir.File("Morvane.ini");
  test::WriteFile(config, "[I2C]\nAdapter=sim\nWAIT=50\n[DEVICE]\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n");
  test::RunningProgram simulated(MORVANE_CLI_PATH, {"--config", config, "--sim", "FlashFile=" + dir.File("flash.bin"),
                                                    "write", MORVANE_SAMPLE_HEX},
                                   true);
  ASSERT_TRUE(simulated.WaitFor("Downloading...\n", 120)) << simulated.output;
  simulated.LowerPriority();

  for (const char* suite : {MORVANE_CLI_CHIP_TEST, MORVANE_DISCOVERY_TEST, MORVANE_BACKEND_TEST}) {
    SCOPED_TRACE(suite);
    const test::RunResult r = test::RunProgram(suite, {"--gtest_brief=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  // Both held their bus all along.
  EXPECT_TRUE(hardware.Alive());
  EXPECT_TRUE(simulated.Alive());
  EXPECT_EQ(simulated.output.find("Done"), std::string::npos) << simulated.output;
  simulated.Signal(SIGINT);
  EXPECT_EQ(simulated.Wait(), 130);
}

}  // namespace
}  // namespace morvane
