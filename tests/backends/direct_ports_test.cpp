// The "ports" adapter: which ports it opens, which it touches, how it gives
// them back, and what it says when the permission is missing.
#include "chiplink/backends/direct_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/image/test_files.h"

#include "chiplink/backends/port_table.h"
#include "fake_system_calls.h"

namespace morvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeSystemCalls;

TEST(DirectPorts, OpensExactlyTheFourteenPortsOfTheTable) {
  FakeSystemCalls calls;
  std::string error;
  auto ports = DirectPorts::Open(calls, &error);
  ASSERT_TRUE(ports) << error;
  EXPECT_THAT(calls.log, ElementsAre("ioperm 0x278 2 1", "ioperm 0x378 2 1", "ioperm 0x3BC 2 1",
                                     "ioperm 0x2BC 2 1", "ioperm 0x3C4 2 1", "ioperm 0x3D4 2 1",
                                     "ioperm 0x3CE 2 1"));
  std::set<unsigned> covered;
  for (uint16_t base : kPortTable) covered.insert({base, base + 1u});
  EXPECT_EQ(covered, (std::set<unsigned>{0x278, 0x279, 0x378, 0x379, 0x3BC, 0x3BD, 0x2BC, 0x2BD,
                                         0x3C4, 0x3C5, 0x3D4, 0x3D5, 0x3CE, 0x3CF}));
}

TEST(DirectPorts, TouchesOnlyTheFourteenPorts) {
  FakeSystemCalls calls;
  calls.reader = [](uint16_t port) { return static_cast<uint8_t>(port & 0x7F); };
  auto ports = DirectPorts::Open(calls, nullptr);
  ASSERT_TRUE(ports);
  calls.log.clear();

  std::vector<std::string> expected;
  for (unsigned port = 0; port <= 0xFFFF; ++port) {
    uint16_t p = static_cast<uint16_t>(port);
    uint8_t value = ports->In(p);
    ports->Out(p, 0xA5);
    if (InPortTable(p)) {
      EXPECT_EQ(value, p & 0x7F) << testing::Hex(port);
      expected.push_back("in " + testing::Hex(port) + " -> " + testing::Hex(p & 0x7F));
      expected.push_back("out " + testing::Hex(port) + " 0xA5");
    } else {
      EXPECT_EQ(value, kFloatingBus) << testing::Hex(port);
    }
  }
  EXPECT_EQ(calls.log, expected);
  EXPECT_EQ(expected.size(), 28u);
}

TEST(DirectPorts, GivesThePortsBackWhenDestroyed) {
  FakeSystemCalls calls;
  auto ports = DirectPorts::Open(calls, nullptr);
  ASSERT_TRUE(ports);
  calls.log.clear();
  ports.reset();
  EXPECT_THAT(calls.log, ElementsAre("ioperm 0x278 2 0", "ioperm 0x378 2 0", "ioperm 0x3BC 2 0",
                                     "ioperm 0x2BC 2 0", "ioperm 0x3C4 2 0", "ioperm 0x3D4 2 0",
                                     "ioperm 0x3CE 2 0"));
}

TEST(DirectPorts, AFailureHalfWayClosesWhatWasOpenedAndTouchesNoPort) {
  FakeSystemCalls calls;
  calls.failures["ioperm 0x3BC"] = EPERM;
  std::string error;
  EXPECT_FALSE(DirectPorts::Open(calls, &error));
  EXPECT_THAT(calls.LogWithout("open /sys"),
              ElementsAre("ioperm 0x278 2 1", "ioperm 0x378 2 1", "ioperm 0x3BC 2 1",
                          "ioperm 0x278 2 0", "ioperm 0x378 2 0",
                          "probe 0x278 not held"));  // nor handed down
  EXPECT_THAT(error, HasSubstr("no permission"));
}

// The fourteen ports, as morvane-ports leaves them to the program.
std::set<uint16_t> AllPorts() {
  std::set<uint16_t> ports;
  for (uint16_t base : kPortTable) ports.insert({base, static_cast<uint16_t>(base + 1)});
  return ports;
}

// The process holds the ports without asking (the launcher opened them, or
// the process that started this one passed them on): they are used as they
// are, nothing is asked and nothing withdrawn.
TEST(DirectPorts, UsesPortsItHoldsWithoutAskingAgain) {
  const struct {
    const char* name;
    const char* variable;  // null: not set
  } cases[] = {
      {"the program morvane-ports became", "4242"},
      {"a program that one forked", "4241"},
      {"ports handed down without the variable", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemCalls calls;
    calls.failures["ioperm"] = EPERM;  // the launcher dropped the capability
    if (c.variable) calls.environment[kPortsGrantedVariable] = c.variable;
    calls.pid = 4242;
    calls.held = AllPorts();
    calls.reader = [](uint16_t) { return uint8_t{0x78}; };
    std::string error;
    auto ports = DirectPorts::Open(calls, &error);
    ASSERT_TRUE(ports) << error;
    EXPECT_EQ(ports->In(0x379), 0x78);
    ports->Out(0x378, 0xFC);
    ports.reset();
    // Besides the probes: the one ioperm tried when no variable said the
    // ports are open, then the accesses; nothing withdrawn.
    std::vector<std::string> expected;
    if (!c.variable) expected.push_back("ioperm 0x278 2 1");
    expected.insert(expected.end(), {"in 0x379 -> 0x78", "out 0x378 0xFC"});
    EXPECT_EQ(calls.LogWithout("probe"), expected);
  }
}

// A variable that says the ports are open when this process does not hold
// them (set by hand, or inherited by a program started without them) gives
// the clear message, never a fault at the first port access.
TEST(DirectPorts, AGrantThisProcessDoesNotHoldIsRefusedWithTheMessage) {
  for (const char* value : {"4242", "4241", "abc"}) {
    SCOPED_TRACE(value);
    FakeSystemCalls calls;
    calls.pid = 4242;
    calls.environment[kPortsGrantedVariable] = value;
    calls.failures["ioperm"] = EPERM;
    calls.held = {0x278, 0x279, 0x378};  // not all of them
    std::string error;
    EXPECT_FALSE(DirectPorts::Open(calls, &error));
    EXPECT_THAT(error, HasSubstr("no permission to use them"));
    EXPECT_THAT(error, HasSubstr("MORVANE_PORTS_GRANTED is set, but this process does not hold the ports"));
    for (const auto& line : calls.log) {
      EXPECT_NE(line.rfind("in ", 0), 0u) << line;
      EXPECT_NE(line.rfind("out ", 0), 0u) << line;
    }
  }
}

// The probe itself on this machine: a port this test process never opened
// is not held, and asking does not end the process.
TEST(DirectPorts, TheRealProbeSurvivesAPortThatIsNotHeld) {
  EXPECT_FALSE(RealSystemCalls().PortAccessible(0x378));
  EXPECT_FALSE(HoldsPortTable(RealSystemCalls()));
}

// The same end to end, as an ordinary user with a forged variable naming
// it: the clear message instead of the fault.
TEST(DirectPorts, AForgedGrantGivesTheMessageNotAFault) {
  test::RunSetup user;
  user.unprivileged = true;
  const int result = test::RunInChild(user, [] {
    ::setenv(kPortsGrantedVariable, std::to_string(::getpid()).c_str(), 1);
    std::string error;
    if (DirectPorts::Open(RealSystemCalls(), &error)) return 2;  // would have needed the ports
    return error.find("does not hold the ports") != std::string::npos ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
}

struct PermissionCase {
  const char* name;
  int error;
  const char* lockdown;  // contents of the kernel's lockdown file, null when absent
  uid_t euid;
  std::vector<std::string> says;
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class DirectPortsFailure : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(DirectPortsFailure, SaysWhatHappenedAndHowToGetThePorts) {
  const PermissionCase& c = GetParam();
  FakeSystemCalls calls;
  calls.failures["ioperm"] = c.error;
  calls.euid = c.euid;
  if (c.lockdown) calls.files["/sys/kernel/security/lockdown"] = c.lockdown;
  std::string error;
  EXPECT_FALSE(DirectPorts::Open(calls, &error));
  EXPECT_THAT(error, HasSubstr("Cannot open the I/O ports of the bus: "));
  for (const auto& part : c.says) EXPECT_THAT(error, HasSubstr(part));
  // Nothing was probed.
  for (const auto& line : calls.log) EXPECT_EQ(line.rfind("in ", 0), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DirectPortsFailure,
    ::testing::Values(
        PermissionCase{"NotRoot", EPERM, nullptr, 1000,
                       {"not root and lacks CAP_SYS_RAWIO", "Run it as root",
                        "sudo setcap cap_sys_rawio+ep morvane-ports", "morvane-ports PROGRAM",
                        "Adapter=ppdev"}},
        PermissionCase{"NotRootNoLockdown", EPERM, "[none] integrity confidentiality\n", 1000,
                       {"not root and lacks CAP_SYS_RAWIO"}},
        PermissionCase{"Lockdown", EPERM, "none [integrity] confidentiality\n", 0,
                       {"kernel is in lockdown (\"integrity\")", "even to root",
                        "Boot without lockdown", "Adapter=ppdev"}},
        PermissionCase{"LockdownConfidentiality", EPERM, "none integrity [confidentiality]\n",
                       1000, {"lockdown (\"confidentiality\")"}},
        PermissionCase{"RootWithoutCapability", EPERM, "[none] integrity confidentiality\n", 0,
                       {"runs as root but lacks the capability CAP_SYS_RAWIO", "container",
                        "Adapter=ppdev"}},
        PermissionCase{"NoSystemCall", ENOSYS, nullptr, 0,
                       {"direct port access is not available here (ioperm: Function not implemented)",
                        "x86 processor", "Adapter=ppdev"}},
        PermissionCase{"Unsupported", EINVAL, nullptr, 1000, {"direct port access is not available here"}},
        PermissionCase{"Other", EIO, nullptr, 0, {"ioperm failed (Input/output error)."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane
