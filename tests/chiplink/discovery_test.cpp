// Bus discovery, delay calibration, the IAP presence query and link
// start-up, against the simulated machine.
#include "chiplink/discovery.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <fstream>

#include "chiplink/linkstate.h"
#include "chiplink/ports.h"
#include "chiplink/startup.h"
#include "tests/support/fakes.h"
#include "tests/support/i2c_decoder.h"
#include "tests/support/sim_link.h"
#include "flash/sim_ports.h"

namespace morvane {
namespace {

using testing::DecodeI2c;
using testing::FakeClock;
using testing::FakeLinkUi;
using testing::ProcessExit;
using testing::SimLink;
using testing::TraceLevels;
using testing::Transactions;

// Each test process takes a marker name of its own, so that tests running
// side by side (and a real copy of the program) never meet.
std::string TestMarkerName() { return "morvane-test-" + std::to_string(getpid()); }

// Fixture for every discovery test. Each test runs under a marker name tied to this process.
// TearDown closes the marker opened under that name before putting the default name back, so the
// next test starts with no marker held.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBusMarkerName(TestMarkerName()); }
  void TearDown() override {
    CloseBusMarker();
    SetBusMarkerName(std::string(kBusMarkerName));
  }
  // Copies the first FoundCount entries of FoundSlaves into (address, kind) pairs, so that whole
  // result lists compare with EXPECT_EQ and print on failure.
  static std::vector<std::pair<int, int>> Found() {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < FoundCount; ++i) out.emplace_back(FoundSlaves[i].address, FoundSlaves[i].kind);
    return out;
  }
};

// Builds a default simulated machine whose chip answers at the given address instead.
sim::Config ChipAt(uint8_t address) {
  sim::Config config;
  config.address = address;
  return config;
}

// The default configuration has the adapter at port 378 and a kind-0 chip at 7E that reports
// 660301. The last check reads back bit 7 of register 0D on page 02 of the simulated chip after
// discovery.
TEST_F(DiscoveryTest, FindsTheDefaultChipAndIdentifiesIt) {
  SimLink link({}, false);
  SlaveAddress = 0x7E;
  EXPECT_EQ(DiscoverBus(), 0x660301u);
  EXPECT_EQ(BusPort, 0x378);
  EXPECT_EQ(SlaveAddress, 0x7E);
  EXPECT_EQ(SlaveKind, 0);
  EXPECT_EQ(Found(), (std::vector<std::pair<int, int>>{{0x7E, 0}}));
  EXPECT_EQ(ChipVariant, 0x01);
  EXPECT_EQ(IapAnswer, kIapRunning);
  EXPECT_TRUE(BusMarker.IsOpen());
  EXPECT_EQ(link.machine().Register(0x02, 0x0D) & 0x80, 0x80);
}

// The marker is taken first under the same name, so DiscoverBus must stop before its first port
// access. The recording log stays empty, BusPort stays 0 and no marker is left open.
TEST_F(DiscoveryTest, HeldMarkerMeansNoPortAccessAtAll) {
  BusMarkerResult other = AcquireBusMarker(TestMarkerName());
  ASSERT_EQ(other.state, BusMarkerState::Acquired);
  SimLink link({}, false);
  link.ports().SetRecording(true);
  SlaveAddress = 0x7E;
  EXPECT_EQ(DiscoverBus(), 0u);
  EXPECT_TRUE(link.ports().Log().empty());
  EXPECT_EQ(BusPort, 0);
  EXPECT_FALSE(BusMarker.IsOpen());
}

#ifndef _WIN32  // a forked second process; on Windows the command line's tests start real second copies
// The child inherits this process's open marker and link globals. It drops both before it builds
// its own machine and tries again. _exit skips gtest's exit handlers in the child, and its exit
// code reports the result: 0 means it was refused.
TEST_F(DiscoveryTest, ASecondProcessIsRefusedWhileTheFirstHoldsTheBus) {
  SimLink link({}, false);
  SlaveAddress = 0x7E;
  ASSERT_NE(DiscoverBus(), 0u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: its own machine and link, the same marker (and
    // not the copy of this process's marker that the fork handed it).
    CloseBusMarker();
    ResetLinkState();
    SimLink own({}, false);
    SlaveAddress = 0x7E;
    _exit(DiscoverBus() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process got the bus";
}
#endif

// One row per address case. chip is where the simulated chip answers, and secondSlave is one more
// answering address (0 adds none). configured is SlaveAddress before discovery, chosen and kind
// are what it must settle on, and found is the expected list in discovery order.
struct AddressCase {
  const char* name;
  uint8_t chip;
  uint8_t secondSlave;
  uint8_t configured;
  uint8_t chosen;
  uint8_t kind;
  std::vector<std::pair<int, int>> found;
};

class AddressTest : public DiscoveryTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, SettlesTheSlaveAddress) {
  const AddressCase& c = GetParam();
  sim::Config config = ChipAt(c.chip);
  config.secondSlave = c.secondSlave;
  SimLink link(config, false);
  SlaveAddress = c.configured;
  EXPECT_EQ(DiscoverBus(), 0x660301u);
  EXPECT_EQ(SlaveAddress, c.chosen);
  EXPECT_EQ(SlaveKind, c.kind);
  EXPECT_EQ(Found(), c.found);
}

// Worked cases. With 7E configured and only 7C (same kind 0) answering, 7C is taken. With only 86
// (kind 1) answering, no kind-0 address exists, so the first found one is taken. With 40
// configured, it is kept and listed after 7E even though it is not one of the searched addresses.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressTest,
    ::testing::Values(
        AddressCase{"SwitchToAFoundAddressOfTheSameKind", 0x7C, 0, 0x7E, 0x7C, 0, {{0x7C, 0}}},
        AddressCase{"NoFoundAddressOfTheKindTakesTheFirst", 0x86, 0, 0x7E, 0x86, 1, {{0x86, 1}}},
        AddressCase{"ConfiguredCandidateOfAnotherKind", 0x84, 0, 0x84, 0x84, 1, {{0x84, 1}}},
        AddressCase{"ConfiguredNonCandidateAnsweringBesideAFoundOne", 0x40, 0x7E, 0x40, 0x40, 0, {{0x7E, 0}, {0x40, 0}}},
        AddressCase{"NoConfiguredAddressTakesTheFoundOne", 0x7E, 0, 0x00, 0x7E, 0, {{0x7E, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A kind-2 chip at 6C connects with kUnidentifiedChipId. The decoded bus trace must show no
// transaction that begins with any of the identification registers FE, 96, 97, 98 or 0D.
TEST_F(DiscoveryTest, KindTwoChipIsNotIdentifiedButConnects) {
  SimLink link(ChipAt(0x6C), false);
  link.machine().EnableTrace(true);
  SlaveAddress = 0x7E;
  EXPECT_EQ(DiscoverBus(), kUnidentifiedChipId);
  EXPECT_EQ(SlaveAddress, 0x6C);
  EXPECT_EQ(SlaveKind, 2);
  for (const std::string& t : Transactions(DecodeI2c(TraceLevels(link.machine().Trace())))) {
    for (const char* reg : {"FE", "96", "97", "98", "0D"}) EXPECT_NE(t.substr(0, 2), reg) << t;
  }
}

// The first four ports are parallel adapters and the last two are VGA DDC lines. The marker is
// closed after each pass so the next machine's discovery can take it again.
TEST_F(DiscoveryTest, FindsTheAdapterOnEveryPort) {
  for (uint16_t port : {0x378, 0x278, 0x3BC, 0x2BC, 0x3D4, 0x3CE}) {
    sim::Config config;
    config.port = port;
    SimLink link(config, false);
    SlaveAddress = 0x7E;
    EXPECT_EQ(DiscoverBus(), 0x660301u) << std::hex << port;
    EXPECT_EQ(BusPort, port);
    // On a parallel port the upper six bits of LineShadow must all be set. For the two VGA ports
    // the mask is 0, so this check always holds there.
    EXPECT_EQ(LineShadow & (port == 0x3D4 || port == 0x3CE ? 0x00 : 0xFC), port == 0x3D4 || port == 0x3CE ? 0 : 0xFC);
    CloseBusMarker();
  }
}

// A VGA controller whose identification value (E3 here) discovery does not accept. It must fail
// without touching the CRTC index or data ports (3D4/3D5), leave ChipId at 0 and leave no marker
// open.
TEST_F(DiscoveryTest, UnsupportedVgaControllerIsSkippedWithoutLineActivity) {
  sim::Config config;
  config.port = 0x3D4;
  config.vgaId = 0xE3;
  SimLink link(config, false);
  link.ports().SetRecording(true);
  SlaveAddress = 0x7E;
  EXPECT_EQ(DiscoverBus(), 0u);
  EXPECT_EQ(BusPort, 0);
  EXPECT_EQ(ChipId, 0u);
  EXPECT_FALSE(BusMarker.IsOpen());
  for (const PortAccess& a : link.ports().Log()) {
    EXPECT_NE(a.port, 0x3D4);
    EXPECT_NE(a.port, 0x3D5);
  }
  // Only the identification read of the two VGA kinds reached the sequencer.
  int sequencer = 0;
  for (const PortAccess& a : link.ports().Log()) sequencer += a.port == 0x3C4 || a.port == 0x3C5;
  EXPECT_EQ(sequencer, 4);
}

// With no chip present, the failure path must give the marker back as well as leave BusPort at 0.
TEST_F(DiscoveryTest, NoChipAnywhereFailsAndReleasesTheMarker) {
  sim::Config config;
  config.present = false;
  SimLink link(config, false);
  SlaveAddress = 0x7E;
  EXPECT_EQ(DiscoverBus(), 0u);
  EXPECT_EQ(BusPort, 0);
  EXPECT_FALSE(BusMarker.IsOpen());
}

// A discovery that finds no chip says why, in terms a user can act on; one
// that finds it says nothing.
TEST_F(DiscoveryTest, SaysWhyNoChipWasFound) {
  // Each case gives the expected prefix of DiscoveryFailure(). An empty prefix means discovery
  // must succeed, and since any string starts with "", the successful case is also checked for an
  // empty text below.
  const struct {
    const char* name;
    sim::Config config;
    std::string why;
  } cases[] = {
      {"no chip behind the adapter", [] { sim::Config c; c.present = false; return c; }(),
       "The adapter at port 378 answers, but no chip acknowledged any of the slave addresses 7E, 7C, 86, 84, 6C, 82: "
       "check that the board is powered and that the cable sits on its I2C connector."},
      {"a chip that acknowledges nothing", [] { sim::Config c; c.nakRate = 1; return c; }(),
       "The adapter at port 378 answers, but no chip acknowledged"},
      {"the clock held low", [] { sim::Config c; c.sclStuck = true; return c; }(),
       "At port 378 the adapter answers, but its clock line (SCL) stays low when released"},
      {"no adapter where discovery looks", [] { sim::Config c; c.port = 0x999; return c; }(),
       "No adapter answered at the parallel ports 378, 278, 3BC and 2BC, and no VGA controller offers its DDC lines"},
      {"found", sim::Config{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink link(c.config, false);
    SlaveAddress = 0x7E;
    const bool found = DiscoverBus() != 0;
    EXPECT_EQ(found, c.why.empty());
    EXPECT_EQ(DiscoveryFailure().substr(0, c.why.size()), c.why) << DiscoveryFailure();
    if (c.why.empty()) {
      EXPECT_EQ(DiscoveryFailure(), "");
    }
    // Frees the marker so the next case's discovery can acquire it.
    CloseBusMarker();
  }
}

// Every row fits loops = whole counts per microsecond × 10000 / elapsed. For example, 2.5 MHz
// gives 2, and 2 × 10000 / 100 = 200. An elapsed of 0 is read as 1, so 1000 × 10000 / 1 =
// 10,000,000.
TEST(Calibration, TruncatesTheCounterFrequencyToWholeCountsPerMicrosecond) {
  const struct {
    int64_t frequency, elapsed;
    int32_t loops;
  } cases[] = {
      {2'500'000, 100, 200},       // 2 counts per microsecond, not 2.5
      {10'000'000, 1000, 100},
      {999'999, 10, 0},            // below 1 MHz: delays of no length
      {1'000'000'000, 0, 10'000'000},  // a counter that did not move counts as one tick
  };
  for (const auto& c : cases) {
    FakeClock clock;
    clock.SetFrequency(c.frequency);
    clock.SetCounterStep(c.elapsed);
    CalibrateDelay();
    EXPECT_EQ(LoopsPerUnit, c.loops) << c.frequency << " " << c.elapsed;
  }
  // Puts the calibration global back so later tests do not inherit these delays.
  LoopsPerUnit = 0;
}

// The chip never answers the presence query. If the previous answer was 0, the query gives up
// after about 1000 ms; if it was nonzero, after about 10000 ms. Either way the wait must land
// within 100 ms past the limit, and IapAnswer ends at 0.
TEST(IapQueryTest, FirstLimitDependsOnTheLastAnswer) {
  sim::Config config;
  config.iap = false;
  config.resetMicros = 60'000'000;  // nobody resets the board meanwhile
  for (uint8_t previous : {0, 5}) {
    SimLink link(config);
    IapAnswer = previous;
    const uint64_t before = link.machine().NowMicros();
    EXPECT_NE(IapQuery(), kIapRunning);
    const uint64_t waited = (link.machine().NowMicros() - before) / 1000;
    const uint64_t limit = previous ? 10000 : 1000;
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + 100);
    EXPECT_EQ(IapAnswer, 0);
  }
}

// A bus handed to the link by a test: a simulated machine opened on demand,
// and a record of what the link asked of it and in which order.
class TestCarrier final : public BusCarrier {
 public:
  TestCarrier(std::string marker, sim::Config config = {}) : marker_(std::move(marker)), config_(config) {}

  std::string Name() const override { return "test bus"; }
  std::string MarkerName() const override { return marker_; }
  // "open" is logged even when the opening fails. Each successful call builds a fresh machine, and
  // the ports are built on top of that machine.
  PortSpace* OpenPorts(std::string* error) override {
    log.push_back("open");
    if (!openError.empty()) {
      *error = openError;
      return nullptr;
    }
    machine_ = std::make_unique<sim::Machine>(config_);
    ports_ = std::make_unique<SimPorts>(*machine_);
    return ports_.get();
  }
  // Acquiring the marker here only probes it: Held shows this process still owned the bus while
  // its ports were closed. An empty marker name is logged as free without probing. The ports are
  // dropped before the machine they were built on.
  std::string ClosePorts() override {
    // Whether this process still held the bus while its ports were closed.
    const bool held = !marker_.empty() && AcquireBusMarker(marker_).state == BusMarkerState::Held;
    log.push_back(held ? "close, bus held" : "close, bus free");
    ports_.reset();
    machine_.reset();
    return lostAtClose;
  }

  // log records each open and close in order. openError, when not empty, makes OpenPorts fail with
  // that text. lostAtClose is what ClosePorts hands back.
  std::vector<std::string> log;
  std::string openError;
  std::string lostAtClose;

 private:
  std::string marker_;
  sim::Config config_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<SimPorts> ports_;
};

// Start-up through the link object, with a configuration file of the test's own.
class StartupTest : public DiscoveryTest {
 protected:
  // Clears the link state first so that the base TearDown closes the marker with nothing left
  // referring to it.
  void TearDown() override {
    ResetLinkState();
    DiscoveryTest::TearDown();
  }
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before its path is returned.
  std::filesystem::path WriteConfig(const std::string& text) {
    std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / ("morvane-startup-" + std::to_string(getpid()) + ".ini");
    std::ofstream(file) << text;
    return file;
  }
  // By default the file holds only the [I2C] section header, with no settings in it.
  LinkOptions Options(BusCarrier& carrier, const std::string& config = "[I2C]\n") {
    return LinkOptions{WriteConfig(config), &carrier};
  }
  FakeLinkUi ui_;
};

// The address is given in lowercase hex and must read as 7C.
TEST_F(StartupTest, ReadsTheLinkSettingsAndDrivesTheBusItIsGiven) {
  sim::Config chip;
  chip.address = 0x7C;
  TestCarrier carrier(TestMarkerName(), chip);
  carrier.lostAtClose = "the test bus lost something";
  VELQ link(Options(carrier, "[I2C]\nWAIT=3\nSlaveAddress=7c\n"));
  EXPECT_EQ(WaitUnits, 3);
  EXPECT_EQ(SlaveAddress, 0x7C);
  EXPECT_EQ(ChipId, 0x660301u);
  EXPECT_EQ(VELQ::Settings().adapter, "test bus");
  EXPECT_TRUE(BusMarker.IsOpen());

  // The ports are closed while the bus is still held; then it is free, and
  // what the bus could not keep reaches the caller once.
  EXPECT_EQ(link.Shutdown(), "the test bus lost something");
  EXPECT_EQ(carrier.log, (std::vector<std::string>{"open", "close, bus held"}));
  EXPECT_FALSE(BusMarker.IsOpen());
  EXPECT_EQ(CurrentPortSpace(), nullptr);
  // After shutdown the marker name is free again, and the second Shutdown returns an empty string
  // without closing the ports a second time.
  EXPECT_EQ(AcquireBusMarker(TestMarkerName()).state, BusMarkerState::Acquired);
  EXPECT_EQ(link.Shutdown(), "");
  EXPECT_EQ(carrier.log.size(), 2u);
}

// An empty marker name: the link starts and finds the chip without taking any bus marker.
TEST_F(StartupTest, ABusWithoutMarkerNameTakesNone) {
  TestCarrier carrier("");
  VELQ link(Options(carrier));
  EXPECT_NE(ChipId, 0u);
  EXPECT_FALSE(BusMarker.IsOpen());
}

// The constructor must leave by ProcessExit with exit code 1 after one error message. The ports
// were opened and then closed while the marker was still held, and nothing is left open.
TEST_F(StartupTest, NoChipShowsTheConnectionMessageAndExitsWith1) {
  sim::Config nobody;
  nobody.present = false;
  TestCarrier carrier(TestMarkerName(), nobody);
  EXPECT_THROW(VELQ link(Options(carrier)), ProcessExit);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].kind, "error");
  // The one message, and on its second line why.
  EXPECT_EQ(ui_.shown[0].text, "Can not connect VELQ via I2C.\n" + DiscoveryFailure());
  EXPECT_NE(DiscoveryFailure(), "");
  EXPECT_EQ(ui_.shown[0].caption, "VELQ I2C Error");
  EXPECT_EQ(ui_.exits, std::vector{1});
  EXPECT_EQ(CurrentPortSpace(), nullptr);
  EXPECT_EQ(carrier.log, (std::vector<std::string>{"open", "close, bus held"}));
  EXPECT_FALSE(BusMarker.IsOpen());
}

// A refused start-up says why on the line after the one message, and opens
// nothing of the bus.
TEST_F(StartupTest, RefusalsSayWhyAndOpenNothing) {
  // The marker is held under the test's name for all three cases. "held" reuses that name.
  // "unmakeable" uses a 300-character name. "adapter" uses another name, so the marker is acquired
  // but OpenPorts fails; only that case reaches "open", and no close is logged.
  BusMarkerResult holder = AcquireBusMarker(TestMarkerName());
  ASSERT_EQ(holder.state, BusMarkerState::Acquired);
  const struct {
    const char* name;
    std::string marker;
    std::string openError;
    std::string why;
    bool opened;
  } cases[] = {
      {"held", TestMarkerName(),
       "", "The bus is held by another process (process " + std::to_string(getpid()) + ", ", false},
      {"unmakeable", std::string(300, 'x'), "", "The bus marker could not be made: The bus marker name", false},
      {"adapter", TestMarkerName() + ".free", "Cannot open /dev/parport7: it is busy.",
       "Cannot open /dev/parport7: it is busy.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.shown.clear();
    TestCarrier carrier(c.marker);
    carrier.openError = c.openError;
    EXPECT_THROW(VELQ link(Options(carrier)), ProcessExit);
    ASSERT_EQ(ui_.shown.size(), 1u);
    const std::string& text = ui_.shown[0].text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "Can not connect VELQ via I2C.");
    EXPECT_EQ(text.substr(text.find('\n') + 1, c.why.size()), c.why) << text;
    EXPECT_EQ(carrier.log, c.opened ? std::vector<std::string>{"open"} : std::vector<std::string>{});
    EXPECT_EQ(CurrentPortSpace(), nullptr);
    EXPECT_FALSE(BusMarker.IsOpen());
    // Clears the globals left by the refused start-up before the next case.
    ResetLinkState();
  }
}

// A WAIT the bus cannot work with is refused before the bus is touched,
// with the bound and why.
TEST_F(StartupTest, AWaitPastItsBoundOrNotANumberIsRefused) {
  // Each value breaks a different rule: 1001 and 0x3E9 (also 1001) are over the bound, -1 is
  // negative, "abc" and "2 ms" are not whole numbers, and the 20-digit value overflows. The full
  // message must match exactly, and the carrier must never be opened.
  for (const char* wait : {"1001", "-1", "abc", "2 ms", "99999999999999999999", "0x3E9"}) {
    SCOPED_TRACE(wait);
    ui_.shown.clear();
    TestCarrier carrier(TestMarkerName());
    const LinkOptions options = Options(carrier, std::string("[I2C]\nWAIT=") + wait + "\n");
    EXPECT_THROW(VELQ link(options), ProcessExit);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, std::string(kConnectErrorText) + "\n" + DescribeBadWait(wait, options.configFile));
    EXPECT_NE(ui_.shown[0].text.find("from 0 to 1000"), std::string::npos);
    EXPECT_TRUE(carrier.log.empty());
    EXPECT_FALSE(BusMarker.IsOpen());
    ResetLinkState();
  }
}

// Empty text reads as 0, surrounding spaces are skipped, and hex with 0x is accepted (0x3E8 =
// 1000). A sign, trailing text, a bare "0x" and 4294967297 (2^32 + 1, which would wrap to 1 in 32
// bits) are all rejected.
TEST(WaitText, ReadsAWholeNumberUpToTheBound) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {{"", 0},      {"0", 0},         {" 12 ", 12},         {"1000", 1000},       {"0x3E8", 1000},
               {"0x", std::nullopt}, {"1001", std::nullopt}, {"+5", std::nullopt}, {"5x", std::nullopt},
               {"4294967297", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseWait(c.text), c.value) << c.text;
}

// Digits are read as hex with or without 0x, and only the low byte is kept: 17E gives 7E. Reading
// stops at the first non-hex character, so 6Cz gives 6C. Text with no hex digit at all is
// rejected.
TEST(SlaveAddressText, ReadsHexadecimalAndKeepsTheLowByte) {
  const struct {
    const char* text;
    std::optional<uint8_t> value;
  } cases[] = {{"7E", 0x7E}, {"7c", 0x7C}, {"0x84", 0x84}, {"  86", 0x86}, {"17E", 0x7E},
               {"6Cz", 0x6C}, {"xyz", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseSlaveAddress(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace morvane
