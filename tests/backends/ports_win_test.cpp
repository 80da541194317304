// The "ports" adapter on Windows: the ports are open to the program because
// Ventrel opened them before it started, or they are not, and the program
// says so instead of crashing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "chiplink/backends/direct_ports.h"
#include "chiplink/backends/hardware_ports.h"
#include "chiplink/backends/port_table.h"
#include "chiplink/backends/system_calls.h"
#include "platform/configpath.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Port instructions that never reach the machine: the ports Ventrel opened
// are `held`; every call is logged.
class FakePorts : public SystemCalls {
 public:
  std::set<uint16_t> held;
  std::vector<std::string> log;

  uint8_t In(uint16_t port) override {
    log.push_back("in " + std::to_string(port));
    return static_cast<uint8_t>(port & 0x7F);
  }
  void Out(uint16_t port, uint8_t value) override {
    log.push_back("out " + std::to_string(port) + " " + std::to_string(value));
  }
  bool PortAccessible(uint16_t port) override {
    log.push_back("probe " + std::to_string(port));
    return held.count(port) != 0;
  }
  void HoldTheTable() {
    for (uint16_t base : kPortTable) held.insert({base, static_cast<uint16_t>(base + 1)});
  }
};

TEST(PortsWindows, OpenWhenVentrelOpenedTheTableAndTouchOnlyIt) {
  FakePorts calls;
  calls.HoldTheTable();
  std::string error;
  auto ports = OpenHardwarePorts(" Ports ", calls, &error);
  ASSERT_TRUE(ports) << error;
  EXPECT_EQ(error, "");
  calls.log.clear();

  EXPECT_EQ(ports->In(0x379), 0x79);
  ports->Out(0x378, 0xFC);
  EXPECT_EQ(ports->In(0x3C5), 0x45);
  EXPECT_EQ(ports->In(0x80), kFloatingBus);  // not in the table: never touched
  ports->Out(0x80, 1);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"in 889", "out 888 252", "in 965"}));
}

// Any port of the table that the process does not hold means Ventrel did
// not open the ports to it: the message says what to do, and no port
// instruction but the probes ran.
TEST(PortsWindows, APortNotHeldSaysVentrelMustRunBeforeTheProgram) {
  for (uint16_t missing : {uint16_t{0x278}, uint16_t{0x379}, uint16_t{0x3CF}}) {
    SCOPED_TRACE(missing);
    FakePorts calls;
    calls.HoldTheTable();
    calls.held.erase(missing);
    std::string error;
    EXPECT_FALSE(OpenHardwarePorts("ports", calls, &error));
    EXPECT_EQ(error, NoPortAccessText());
    for (const std::string& entry : calls.log) EXPECT_EQ(entry.rfind("probe ", 0), 0u) << entry;
  }
  // What to do: on 32-bit Windows, start Ventrel before the program; on
  // 64-bit Windows, where no driver opens the ports, nothing of the kind.
  const std::string text = NoPortAccessText();
  BOOL wow64 = FALSE;
#if defined(_WIN64)
  wow64 = TRUE;
#else
  IsWow64Process(GetCurrentProcess(), &wow64);
#endif
  if (wow64) {
    EXPECT_EQ(text.find("This process may not use the I/O ports of the bus, and on this 64-bit Windows"), 0u);
    for (const char* part : {"32-bit Windows only", "Adapter=sim"}) EXPECT_THAT(text, HasSubstr(part));
    EXPECT_THAT(text, Not(HasSubstr("sc start")));
  } else {
    for (const char* part : {"Ventrel", "sc start Ventrel", "docs/driver.md", "before this program starts"})
      EXPECT_THAT(text, HasSubstr(part));
  }
}

TEST(PortsWindows, OnlyThePortsAdapterOpensHere) {
  const struct {
    const char* adapter;
    const char* says;
  } cases[] = {
      {"sim", ""},
      {"ppdev", "Adapter=ppdev is Linux's parallel-port driver"},
      {"ppdev:/dev/parport1", "Adapter=ppdev is Linux's parallel-port driver"},
      {"lpt1", "Unknown adapter \"lpt1\". The adapters are: sim (the simulated chip) and ports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapter);
    FakePorts calls;
    std::string error = "left over";
    EXPECT_FALSE(OpenHardwarePorts(c.adapter, calls, &error));
    EXPECT_EQ(error.substr(0, std::string(c.says).size()), c.says) << error;
    EXPECT_TRUE(calls.log.empty());
  }
}

// This process does not hold the ports (no Ventrel here): the real probe's
// read faults, and the fault is caught.
TEST(PortsWindows, TheRealProbeSurvivesTheFaultOfAPortNotHeld) {
  EXPECT_FALSE(RealSystemCalls().PortAccessible(0x378));
  EXPECT_FALSE(RealSystemCalls().PortAccessible(0x3D5));
  std::string error;
  EXPECT_FALSE(OpenHardwarePorts("ports", &error));
  EXPECT_EQ(error, NoPortAccessText());
}

// A port access that faults anyway ends the program with exit code 1 and
// the message, on standard error or (without one) in a message box; never
// with a crash, which is what it would be unguarded.
TEST(PortsWindows, AFaultingPortAccessEndsTheProgramWithTheMessage) {
  const std::string helper = (ExecutableDir() / "port_fault_helper.exe").string();
  test::RunResult r = test::RunProgram(helper, {"guarded"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "VELQ I2C Error: A port instruction faulted.\n" + NoPortAccessText() + "\n");

  test::RunSetup noStreams;
  noStreams.noStreams = true;
  EXPECT_EQ(test::RunProgram(helper, {"guarded"}, noStreams).status, 1);

  r = test::RunProgram(helper, {"unguarded"});
  EXPECT_EQ(static_cast<DWORD>(r.status), static_cast<DWORD>(EXCEPTION_PRIV_INSTRUCTION));
}

}  // namespace
}  // namespace morvane
