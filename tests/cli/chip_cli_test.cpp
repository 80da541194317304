// morvane-cli's chip commands run as a user runs them, against the simulated
// chip: exit statuses, what they print, and what ends up in the flash, which
// the simulator keeps in a file between runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/backend.h"
#include "platform/busmarker.h"
#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::RunResult;

const std::string kCli = MORVANE_CLI_PATH;
const std::string kSample = MORVANE_SAMPLE_HEX;

// The program's name as the system tells it of a running process.
#ifdef _WIN32
const std::string kCliProcessName = "morvane-cli.exe";
#else
const std::string kCliProcessName = "morvane-cli";
#endif

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A running morvane-cli whose output the test reads as it comes.
class Running : public test::RunningProgram {
 public:
  explicit Running(const std::vector<std::string>& args, bool errors = true)
      : RunningProgram(kCli, args, errors) {}
};

class ChipCliTest : public ::testing::Test {
 protected:
  ChipCliTest() : flash(dir.File("flash.bin")) {}
  // A chip command on the simulator, its flash kept in this test's file.
  RunResult Cli(std::vector<std::string> args, const std::vector<std::string>& sim = {}) {
    std::vector<std::string> all{"--adapter", "sim", "--sim", "FlashFile=" + flash};
    for (const std::string& s : sim) all.insert(all.end(), {"--sim", s});
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProgram(kCli, all);
  }
  std::vector<uint8_t> SampleImage() {
    const std::string bin = dir.File("sample.bin");
    EXPECT_EQ(test::RunProgram(kCli, {"convert", kSample, bin}).status, 0);
    return test::ReadFile(bin);
  }
  std::vector<uint8_t> FlashBytes() { return test::ReadFile(flash); }
  // A configuration of the test's own: [I2C] keys, then the device entries.
  std::string Config(const std::string& i2c, const std::string& devices = "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n") {
    const std::string file = dir.File("Morvane.ini");
    test::WriteFile(file, "[I2C]\nAdapter=sim\n" + i2c + "[DEVICE]\n" + devices);
    return file;
  }

  test::TempDir dir;
  std::string flash;
};

TEST_F(ChipCliTest, InfoShowsTheLinkTheChipAndTheDevice) {
  const RunResult r = Cli({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Port:           378 (parallel)", "Slaves found:   7E", "Chip id:        660301, variant 01",
                           "IAP answer:     5", "Flash id:       BF01", "Boot block:     not locked",
                           "Device:         SIM-512K", "  page size     256", "  end address   7FFFF"})
    EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
}

TEST_F(ChipCliTest, WriteWithoutVerifyProgramsTheImage) {
  const RunResult r = Cli({"write", kSample, "--no-verify"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Downloading...\nWriting...\nDone\nThe flash was not compared with the image.\n");
  const std::vector<uint8_t> image = SampleImage();
  const std::vector<uint8_t> flashBytes = FlashBytes();
  ASSERT_EQ(flashBytes.size(), 0x80000u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flashBytes.begin()));
}

TEST_F(ChipCliTest, WriteWithVerifyThenReadBackByteForByte) {
  RunResult r = Cli({"write", kSample, "--verify"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n");

  const std::string back = dir.File("back.bin");
  const std::vector<uint8_t> image = SampleImage();
  char end[16];
  std::snprintf(end, sizeof end, "%zX", image.size() - 1);
  r = Cli({"read", back, "--dev-end", end});  // a new run: the flash came from the file
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Reading...\nSUCCESS!\n")) << r.err;
  EXPECT_EQ(test::ReadFile(back), image);
}

// Intel HEX text under another name, and S-records on standard input, are
// written as the image they describe, never as their text.
TEST_F(ChipCliTest, WriteTakesTheImageTheContentDescribes) {
  const std::vector<uint8_t> image = SampleImage();
  const std::string ihx = dir.File("fw.ihx");
  test::WriteFile(ihx, test::ReadText(kSample));
  RunResult r = Cli({"write", ihx});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<uint8_t> flashBytes = FlashBytes();
  ASSERT_GE(flashBytes.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flashBytes.begin()));

  std::string srec;
  for (size_t at = 0; at < image.size(); at += 32) {
    const size_t n = std::min<size_t>(32, image.size() - at);
    srec += test::SRecord(2, static_cast<uint32_t>(at), {image.begin() + at, image.begin() + at + n}) + "\n";
  }
  srec += test::SRecord(8, 0, {}) + "\n";
  const std::string in = dir.File("fw-srec");
  test::WriteFile(in, srec);
  ASSERT_EQ(Cli({"erase"}).status, 0);
  test::RunSetup setup;
  setup.stdinPath = in;
  r = test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + flash, "verify", "-"}, setup);
  EXPECT_EQ(r.status, 5) << r.out << r.err;  // erased: the image is not there
  r = test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + flash, "write", "-"}, setup);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  flashBytes = FlashBytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flashBytes.begin()));
}

TEST_F(ChipCliTest, VerifyFindsAByteChangedByHandAtItsAddress) {
  ASSERT_EQ(Cli({"write", kSample}).status, 0);
  std::vector<uint8_t> bytes = FlashBytes();
  bytes[0x1234] ^= 0x5A;
  test::WriteFile(flash, bytes);
  const RunResult r = Cli({"verify", kSample});
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(Contains(r.err, "FAILED!\nChip Addr : 00001234, Buffer Addr : 00001234\n")) << r.err;
}

TEST_F(ChipCliTest, CellsThatDoNotTakeAValueAreFoundAndWriteTillSuccessRepairsThem) {
  RunResult r = Cli({"write", kSample, "--verify"}, {"DeafCells=2345"});
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(Contains(r.err, "Chip Addr : 00002345, Buffer Addr : 00002345")) << r.err;

  // A cell that fails only its first programming: the chain writes again
  // from its page and the second verify passes.
  std::remove(flash.c_str());  // an erased flash again
  r = Cli({"write", kSample, "--until-success"}, {"DeafCells=4234*1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Downloading...\nWriting...\nDone\nVerifying...\nFAILED!\nChip Addr : 00004234, Buffer Addr : 00004234\n"
            "Rewriting from flash 4200, image 4200\n"
            "Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n");
}

TEST_F(ChipCliTest, WholeChipDeviceIsErasedAndWritten) {
  const std::vector<std::string> sim = {"FlashId=BF03", "FlashSize=0x100000"};
  std::vector<uint8_t> junk(0x100000, 0x00);
  test::WriteFile(flash, junk);  // whatever was there goes with the erase
  RunResult r = Cli({"write", kSample, "--verify"}, sim);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<uint8_t> image = SampleImage();
  const std::vector<uint8_t> bytes = FlashBytes();
  // A device that ends at 0xFFFFF has a boot area of 0x2000 bytes: the 256
  // bytes after it are skipped and stay erased.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x2000, bytes.begin()));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 0x2000, bytes.begin() + 0x2100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_TRUE(std::equal(image.begin() + 0x2100, image.end(), bytes.begin() + 0x2100));
  EXPECT_EQ(bytes[image.size()], 0xFF);  // past the image, erased
}

TEST_F(ChipCliTest, LockedBootBlockIsLeftAloneAndNotCompared) {
  std::vector<uint8_t> old(0x80000, 0xFF);
  for (size_t i = 0; i < 0x4000; ++i) old[i] = static_cast<uint8_t>(i);
  test::WriteFile(flash, old);
  const RunResult r = Cli({"write", kSample, "--verify"}, {"BootLocked=1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "Done\nThe boot block is locked: flash 0..3FFF was left as it was.\nVerifying...\nSUCCESS!\n"))
      << r.err;
  const std::vector<uint8_t> bytes = FlashBytes();
  const std::vector<uint8_t> image = SampleImage();
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + 0x4000, bytes.begin()));  // kept
  EXPECT_TRUE(std::equal(image.begin() + 0x4100, image.end(), bytes.begin() + 0x4100));
}

TEST_F(ChipCliTest, RangeOfEqualStartAndEndDoesNothing) {
  ASSERT_EQ(Cli({"write", kSample}).status, 0);
  const std::vector<uint8_t> before = FlashBytes();
  const RunResult r = Cli({"write", kSample, "--dev-start", "8000", "--dev-end", "0x8000"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "nothing was done")) << r.err;
  EXPECT_EQ(FlashBytes(), before);
}

TEST_F(ChipCliTest, CtrlCDuringStreamingCancelsAndClosesTheBurst) {
  // A pause after each line change makes the stream take many seconds.
  const std::string config = Config("WAIT=2\n");
  {
    Running run({"--config", config, "--sim", "FlashFile=" + flash, "write", kSample, "--verify"});
    ASSERT_TRUE(run.WaitFor("Downloading...\n")) << run.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_TRUE(Contains(run.output, "Canceled\n")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Writing...")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Verifying...")) << run.output;
  }
  // Nothing was programmed, and the bus is free for the next run.
  EXPECT_EQ(FlashBytes(), std::vector<uint8_t>(0x80000, 0xFF));
  EXPECT_EQ(Cli({"info"}).status, 0);
}

// A simulated chip kept in a file is a bus of its own: a second copy on the
// same file is refused and told who holds it; copies on another file, or
// with the flash in memory, run beside it.
TEST_F(ChipCliTest, ASecondCopyOnTheSameFlashFileIsRefusedOthersRunBeside) {
  const std::string config = Config("WAIT=2\n");
  Running first({"--config", config, "--sim", "FlashFile=" + flash, "write", kSample});
  ASSERT_TRUE(first.WaitFor("Downloading...\n")) << first.output;

  const RunResult second = Cli({"info"});
  EXPECT_EQ(second.status, 1);
#ifdef _WIN32
  // The first copy made the file, so the two name its bus differently (by
  // its path, by the file itself) and meet at the file's own lock, whose
  // holder Windows does not tell.
  EXPECT_TRUE(Contains(second.err, "Can not connect VELQ via I2C.\nThe bus is held by another process")) << second.err;
#else
  EXPECT_TRUE(Contains(second.err, "Can not connect VELQ via I2C.\nThe bus is held by another process (process " +
                                       std::to_string(first.pid()) + ", " + kCliProcessName + ")"))
      << second.err;
#endif

  const RunResult inMemory = test::RunProgram(kCli, {"--adapter", "sim", "info"});
  EXPECT_EQ(inMemory.status, 0) << inMemory.err;
  const RunResult otherFile =
      test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + dir.File("other.bin"), "write", kSample});
  EXPECT_EQ(otherFile.status, 0) << otherFile.err;

  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 130);
}

// The marker is taken before anything of the bus is opened: a refused run
// neither reads nor writes the flash file, so it cannot undo the holder's
// work. Every name of the file is the same bus.
TEST_F(ChipCliTest, ARefusedRunLeavesTheFlashFileAlone) {
  test::WriteFile(flash, "not a flash image");  // a run that loaded it would say so
  std::vector<std::string> names{flash, dir.path() + "/./flash.bin"};
#ifndef _WIN32  // symbolic links, which Windows grants only to some users
  const std::string link = dir.File("link.bin");
  ASSERT_EQ(::symlink(flash.c_str(), link.c_str()), 0);
  names.push_back(link);
#endif
  BusMarkerResult held = AcquireBusMarker(SimulatedBusMarker(flash));
  ASSERT_EQ(held.state, BusMarkerState::Acquired) << held.error;

  for (const std::string& name : names) {
    const RunResult r = test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + name, "write", kSample});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(Contains(r.err, "\nThe bus is held by another process (process " + std::to_string(getpid())))
        << name << ": " << r.err;
  }
  EXPECT_EQ(test::ReadText(flash), "not a flash image");
  const std::string missing = dir.File("missing.bin");
  BusMarkerResult heldToo = AcquireBusMarker(SimulatedBusMarker(missing));
  EXPECT_EQ(Cli({"info"}, {"FlashFile=" + missing}).status, 1);
  EXPECT_FALSE(test::FileExists(missing));
}

#ifndef _WIN32
// (Linux only: wine, which runs the Windows tests as root here, lets any file
// be opened for writing, and Windows has no file-size limit to set; the
// simulator's own tests cover its flash file on Windows.)
// The flash file is the chip's flash: when it cannot keep what the chip was
// given, the run fails and says so, never "SUCCESS!".
TEST_F(ChipCliTest, AFlashFileThatCannotBeWrittenFailsTheRun) {
  test::OpenToEveryone(dir.path());
  test::WriteFile(flash, std::vector<uint8_t>(0x80000, 0xFF));

  // Read-only (to an ordinary user): refused before the chip is touched.
  ASSERT_EQ(::chmod(flash.c_str(), 0444), 0);
  test::RunSetup user;
  user.unprivileged = true;
  RunResult r = test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + flash, "write", kSample, "--verify"},
                                 user);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Can not connect VELQ via I2C.\nSimulator: Cannot write the simulated flash file \"" +
                                  flash + "\": Permission denied.")) << r.err;
  EXPECT_FALSE(Contains(r.err, "Downloading")) << r.err;
  ASSERT_EQ(::chmod(flash.c_str(), 0644), 0);

  // Writable at the start, then full (here: past the file-size limit): the
  // programming that the file cannot take fails, the flash holds what the
  // file holds, and the verify finds where it ends.
  test::RunSetup full;
  full.fileSizeLimit = 0x2000;
  r = test::RunProgram(kCli, {"--adapter", "sim", "--sim", "FlashFile=" + flash, "write", kSample, "--verify"}, full);
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "FAIL!\nProgram flash rom error! ErrorCode = 8\n")) << r.err;
  EXPECT_TRUE(Contains(r.err, "FAILED!\nChip Addr : 00002000")) << r.err;
  EXPECT_FALSE(Contains(r.err, "SUCCESS!")) << r.err;
  const std::vector<uint8_t> kept = FlashBytes();
  const std::vector<uint8_t> image = SampleImage();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x2000, kept.begin()));
  EXPECT_EQ(kept[0x2000], 0xFF);
}
#endif

// The debugger output reaches the terminal only when asked for.
TEST_F(ChipCliTest, DebugOutputOnlyWhenAsked) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool shown;
  } cases[] = {
      {{"info"}, {}, false},
      {{"info"}, {"MORVANE_DEBUG=0"}, false},
      {{"--debug", "info"}, {}, true},
      {{"info", "--debug"}, {}, true},
      {{"info"}, {"MORVANE_DEBUG=1"}, true},
  };
  for (const auto& c : cases) {
    test::RunSetup setup;
    setup.environment = c.environment;
    std::vector<std::string> args{"--adapter", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = test::RunProgram(kCli, args, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contains(r.err, "Set FE register.\n"), c.shown) << c.args[0] << ": " << r.err;
  }
}

// Settings that cannot hold are refused before the chip is touched: the
// flash file is not even made.
TEST_F(ChipCliTest, BadSettingsAreRefusedBeforeTheChip) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"missing configuration", {"--config", dir.File("none.ini"), "info"}, 4,
       "No device configuration file found!\nmorvane-cli: '" + dir.File("none.ini") + "' does not exist"},
      {"configuration that is a folder", {"--config", dir.path(), "info"}, 4,
       "No device configuration file found!\nmorvane-cli: '" + dir.path() + "' is not a file"},
      {"trace into a missing folder", {"--trace", dir.File("no/bus.vcd"), "write", kSample}, 3,
       "morvane-cli: Cannot write the trace file '" + dir.File("no/bus.vcd") + "': No such file or directory."},
      {"bad simulator setting in the configuration",
       {"--config", Config("", "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n[SIM]\nPort=zz\n"), "info"}, 1,
       "Can not connect VELQ via I2C.\nSimulator setting: Port: \"zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(test::FileExists(flash));
  }
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> sim;
  std::string devices;  // the [DEVICE] entries; "" for the shipped configuration
  int status;
  std::string says;
};

class ChipCliRefusalTest : public ChipCliTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ChipCliRefusalTest, EndsWithItsStatusAndMessage) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> args;
  if (!c.devices.empty()) args = {"--config", Config("", c.devices)};
  args.insert(args.end(), {"write", kSample});
  const RunResult r = Cli(args, c.sim);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  EXPECT_FALSE(Contains(r.err, "Downloading")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipCliRefusalTest,
    ::testing::Values(
        RefusalCase{"NoChip", {"Present=0"}, "", 1, "Can not connect VELQ via I2C."},
        RefusalCase{"NoIapFirmware", {"Iap=0"}, "", 4, "No IAP found!"},
        RefusalCase{"DeviceNotConfigured", {"FlashId=1234"}, "", 4, "Don't support this kind of device!"},
        RefusalCase{"EntryThatDoesNotConvert", {}, "BROKEN=BF01xx\nSIM=0xBF01,0xFF,0,0,0x7FFFF\n", 4,
                    "Device entry 'BROKEN'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipCliTest, ShortChipCommands) {
  ASSERT_EQ(Cli({"write", kSample}).status, 0);
  RunResult r = Cli({"erase"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FlashBytes(), std::vector<uint8_t>(0x80000, 0xFF));

  r = Cli({"lock-boot-block"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Lock boot block: the boot block reads back as locked")) << r.err;

  r = Cli({"restart"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ChipCliTest, EnterIapBringsTheFirmwareUp) {
  const RunResult r = Cli({"enter-iap"}, {"Iap=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Please reset system to start IAP")) << r.err;
  EXPECT_TRUE(Contains(r.err, "device SIM-512K is ready")) << r.err;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ChipCliTest, WriteVerifiesAndWritesTillSuccessUnlessTurnedOff) {
  RunResult r = Cli({"write", kSample});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n");

  std::remove(flash.c_str());
  r = Cli({"write", kSample, "--no-until-success"}, {"DeafCells=4234*1"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(Count(r.err, "Verifying..."), 1) << r.err;

  r = Cli({"write", kSample, "--no-verify", "--until-success"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "--no-verify")) << r.err;
}

TEST_F(ChipCliTest, ACellThatNeverTakesItsValueEndsTheChainAfterThreeRewrites) {
  const RunResult r = Cli({"write", kSample}, {"DeafCells=2345"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(Count(r.err, "Downloading..."), 4) << r.err;
  EXPECT_TRUE(Contains(r.err, "FAILED!\nChip Addr : 00002345, Buffer Addr : 00002345\n"
                              "The page at 00002300 still differs after 3 rewrites.\n"))
      << r.err;
}

struct RangeCase {
  const char* name;
  std::vector<std::string> args;  // after the command's file
  bool read;
  std::string says;
};

class ChipCliRangeTest : public ChipCliTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ChipCliRangeTest, RangeThatCannotBeDoneIsAUsageErrorAndChangesNothing) {
  const RangeCase& c = GetParam();
  ASSERT_EQ(Cli({"write", kSample, "--no-verify"}).status, 0);
  const std::vector<uint8_t> before = FlashBytes();
  const std::string out = dir.File("out.bin");
  std::vector<std::string> args{c.read ? "read" : "write", c.read ? out : kSample};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = Cli(args);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(FlashBytes(), before);
  EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipCliRangeTest,
    ::testing::Values(
        RangeCase{"ImageStartPast16MiB", {"--buf-start", "FFFFFFFF"}, true, "reaches past 16 MiB"},
        RangeCase{"ReadStartWithTheSignBit", {"--dev-start", "80000000"}, true, "does not lie within the device"},
        RangeCase{"WriteStartWithTheSignBit", {"--dev-start", "80000000"}, false, "lies past the flash addresses"},
        RangeCase{"EndPastTheDevice", {"--dev-end", "80000"}, false, "does not lie within the device (0..7FFFF)"},
        RangeCase{"OnlyNeverProgrammedBytes", {"--dev-start", "4010", "--dev-end", "40F0"}, false,
                  "never written or compared"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipCliTest, PartialAndShiftedRangesWriteExactlyTheirBytes) {
  const std::string small = dir.File("small.bin"), large = dir.File("large.bin");
  std::vector<uint8_t> smallBytes(0x2000), largeBytes(0x10000);
  for (size_t i = 0; i < smallBytes.size(); ++i) smallBytes[i] = static_cast<uint8_t>(i * 13 + 5);
  for (size_t i = 0; i < largeBytes.size(); ++i) largeBytes[i] = static_cast<uint8_t>(i * 7 + 1);
  test::WriteFile(small, smallBytes);
  test::WriteFile(large, largeBytes);
  ASSERT_EQ(Cli({"write", kSample, "--no-verify"}).status, 0);
  const std::vector<uint8_t> sample = FlashBytes();

  // An end below the boot size: nothing past it is programmed.
  // Pattern images lack the marks of IAP support: --force writes them.
  RunResult r = Cli({"write", small, "--dev-start", "0", "--dev-end", "FFF"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "This Application have't IAP function")) << r.err;
  EXPECT_TRUE(Contains(r.err, "--force")) << r.err;
  EXPECT_EQ(FlashBytes(), sample);
  r = Cli({"write", small, "--dev-start", "0", "--dev-end", "FFF", "--force"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<uint8_t> bytes = FlashBytes();
  EXPECT_TRUE(std::equal(smallBytes.begin(), smallBytes.begin() + 0x1000, bytes.begin()));
  EXPECT_TRUE(std::equal(sample.begin() + 0x1000, sample.begin() + 0x4000, bytes.begin() + 0x1000));

  // Unequal starts across the never-programmed bytes, once with a rewrite
  // of a page whose image bytes lie 0x67 bytes off a page boundary.
  const struct {
    const char *devStart, *bufStart, *sim;
  } cases[] = {{"3000", "8000", "DeafCells=0"}, {"3010", "8077", "DeafCells=3456*1"}};
  for (const auto& c : cases) {
    r = Cli({"write", large, "--dev-start", c.devStart, "--dev-end", "5FFF", "--buf-start", c.bufStart, "--force"},
            {c.sim});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.err, "SUCCESS!"), 1) << r.err;
    bytes = FlashBytes();
    const uint32_t dev = std::stoul(c.devStart, nullptr, 16), buf = std::stoul(c.bufStart, nullptr, 16);
    for (uint32_t f = dev; f <= 0x5FFF; ++f) {
      if (f >= 0x4000 && f <= 0x40FF) continue;  // never programmed
      ASSERT_EQ(bytes[f], largeBytes[buf + f - dev]) << c.devStart << " " << f;
    }
  }
}

TEST_F(ChipCliTest, BusThatFailsEndsFailedWithTheReasonAndANoisyReadReadsTheFlash) {
  RunResult r = Cli({"write", kSample}, {"DataNakRate=0.1"});  // more than the stream's resumes can make good
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "FAILED!\nI2C bus error: ")) << r.err;
  EXPECT_FALSE(Contains(r.err, "Writing...")) << r.err;

  // Once, this read lost its block descriptor and saved zeros.
  const std::string out = dir.File("noisy.bin");
  r = Cli({"read", out, "--dev-end", "2FF"}, {"NakRate=0.1", "Seed=5"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::ReadFile(out), std::vector<uint8_t>(0x300, 0xFF));
}

// Whether the read's file can be saved is known before the chip is read: a
// missing folder, and a file the user may not write, which the save would
// refuse.
TEST_F(ChipCliTest, ReadChecksItsOutputFileBeforeTheChipIsRead) {
  RunResult r = Cli({"read", dir.File("missing/out.bin")});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot create '" + dir.File("missing/out.bin") + "': " + test::MissingFolderText()))
      << r.err;
  EXPECT_EQ(r.out, "");

  const std::string out = dir.File("out.bin");
  test::WriteFile(out, "keep me");
  test::WriteProtect(out);
  test::RunSetup user = test::OrdinaryUser(dir.path());
  r = test::RunProgram(kCli, {"--adapter", "sim", "read", out}, user);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot write '" + out + "': " + test::AccessDeniedText())) << r.err;
  EXPECT_TRUE(Contains(r.err, "nothing was read")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::ReadText(out), "keep me");
  test::WriteProtect(out, false);
}

TEST_F(ChipCliTest, EnterIapEndsAfterAMinuteOrAtCtrlC) {
  const std::vector<std::string> never = {"Iap=0", "ResetMicros=4000000000"};
  const RunResult r = Cli({"enter-iap"}, never);
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "did not answer within a minute")) << r.err;

  Running run({"--sim", "FlashFile=" + flash, "--sim", never[0], "--sim", never[1], "enter-iap"}, true);
  ASSERT_TRUE(run.WaitFor("Please reset system to start IAP\n")) << run.output;
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_TRUE(Contains(run.output, "gave up waiting for the chip")) << run.output;
}

TEST_F(ChipCliTest, TraceIsAVcdFileOfTheTwoWires) {
  const std::string vcd = dir.File("bus.vcd");
  const RunResult r = test::RunProgram(kCli, {"--trace", vcd, "--sim", "FlashFile=" + flash, "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = test::ReadText(vcd);
  EXPECT_TRUE(Contains(text, "$timescale 1 us $end")) << text.substr(0, 400);
  EXPECT_TRUE(Contains(text, " SCL $end")) << text.substr(0, 400);
  EXPECT_TRUE(Contains(text, " SDA $end")) << text.substr(0, 400);
  EXPECT_GT(text.size(), 10000u);
}

TEST_F(ChipCliTest, BadRangeOrSimOptionIsAUsageError) {
  EXPECT_EQ(Cli({"write", kSample, "--dev-start", "zz"}).status, 2);
  EXPECT_EQ(test::RunProgram(kCli, {"--sim", "Iap", "info"}).status, 2);
  const RunResult badValue = Cli({"write", kSample}, {"Stretch=lots"});
  EXPECT_EQ(badValue.status, 2);
  EXPECT_TRUE(Contains(badValue.err, "invalid --sim setting: Stretch")) << badValue.err;
  EXPECT_FALSE(test::FileExists(flash));
  const RunResult help = test::RunProgram(kCli, {"write", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--verify", "--until-success", "--dev-start", "\n  130 "})
    EXPECT_TRUE(Contains(help.out, part)) << part << help.out;
}

}  // namespace
}  // namespace morvane
