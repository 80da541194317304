// The command line's surface as a script meets it: data alone on standard
// output and everything else on standard error, -q and -v, the listings
// that need no chip, --json against the schema kept beside this test, and
// dry runs that leave the flash alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/json_check.h"
#include "tests/image/test_files.h"
#include "tests/support/i2c_decoder.h"

namespace morvane {
namespace {

using test::JsonValue;
using test::RunResult;

const std::string kCli = MORVANE_CLI_PATH;
const std::string kSample = MORVANE_SAMPLE_HEX;
const std::string kSchemaFile = MORVANE_OUTPUT_SCHEMA;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The codes written to the IAP firmware's command register (E0) on the
// wires of a simulated bus's VCD trace, in order.
std::vector<uint8_t> CommandsOnTheWires(const std::string& vcd) {
  std::vector<testing::Lines> levels;
  testing::Lines now{true, true};
  std::istringstream lines(vcd.substr(vcd.find("$enddefinitions")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() != 2 || (line[0] != '0' && line[0] != '1')) continue;
    if (line[1] == 'c') now.scl = line[0] == '1';
    else if (line[1] == 'd') now.sda = line[0] == '1';
    else continue;
    levels.push_back(now);
  }
  std::vector<uint8_t> commands;
  for (const std::string& t : testing::Transactions(testing::DecodeI2c(levels)))
    if (t.rfind("E0=", 0) == 0) commands.push_back(static_cast<uint8_t>(std::stoul(t.substr(3), nullptr, 16)));
  return commands;
}

// The firmware's commands that only ask (the presence query and the
// information items); every other one works on the flash or the chip.
bool OnlyAsks(const std::vector<uint8_t>& commands) {
  return std::all_of(commands.begin(), commands.end(), [](uint8_t c) { return c == 0x03 || c == 0x09; });
}

class SurfaceTest : public ::testing::Test {
 protected:
  SurfaceTest() : flash(dir.File("flash.bin")) {}
  std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& sim = {}) {
    std::vector<std::string> all{"--adapter", "sim", "--sim", "FlashFile=" + flash};
    for (const std::string& s : sim) all.insert(all.end(), {"--sim", s});
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  RunResult Cli(std::vector<std::string> args, const std::vector<std::string>& sim = {}) {
    return test::RunProgram(kCli, Args(std::move(args), sim));
  }
  std::vector<uint8_t> FlashBytes() { return test::ReadFile(flash); }
  std::vector<uint8_t> SampleImage() {
    const std::string bin = dir.File("sample.bin");
    EXPECT_EQ(test::RunProgram(kCli, {"convert", kSample, bin}).status, 0);
    return test::ReadFile(bin);
  }
  std::string Config(const std::string& text) {
    const std::string file = dir.File("Morvane.ini");
    test::WriteFile(file, text);
    return file;
  }

  test::TempDir dir;
  std::string flash;
};

// Statuses and progress never mix with the data: an image read to "-" is
// the flash's bytes and nothing else, and a write prints nothing on
// standard output.
TEST_F(SurfaceTest, StandardOutputHoldsTheDataAlone) {
  ASSERT_EQ(Cli({"write", kSample}).status, 0);
  const std::string image = dir.File("stdout.bin");
  const RunResult r = test::RunProgram(kCli, Args({"read", "-", "--dev-end", "FFF"}), image);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> flashBytes = FlashBytes();
  EXPECT_EQ(test::ReadFile(image), std::vector<uint8_t>(flashBytes.begin(), flashBytes.begin() + 0x1000));
  EXPECT_EQ(r.err, "Reading...\nSUCCESS!\nWrote 4096 bytes to standard output\n");

  const RunResult write = Cli({"write", kSample});
  EXPECT_EQ(write.out, "");
  EXPECT_EQ(write.err, "Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n");
  const RunResult info = Cli({"info"});
  EXPECT_TRUE(Contains(info.out, "Device:         SIM-512K\n")) << info.out;
  EXPECT_EQ(info.err, "");
}

// A write without a verify ends saying so: "Done" alone would read like a
// checked result.
TEST_F(SurfaceTest, AWriteWithoutVerifySaysTheFlashWasNotCompared) {
  const RunResult r = Cli({"write", kSample, "--no-verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Downloading...\nWriting...\nDone\nThe flash was not compared with the image.\n");
  const RunResult verified = Cli({"write", kSample});
  EXPECT_FALSE(Contains(verified.err, "not compared")) << verified.err;
}

// The read's file is the simulated chip's own flash file under any of its
// names: refused as a usage error, and the flash file stays as it was.
TEST_F(SurfaceTest, ReadIntoTheSimulatedFlashFileIsRefused) {
  ASSERT_EQ(Cli({"write", kSample, "--no-verify"}).status, 0);
  const std::vector<uint8_t> before = FlashBytes();
  std::vector<std::string> names{flash, dir.path() + "/./flash.bin"};
#ifndef _WIN32  // links, which Windows grants only to some users
  const std::string symlink = dir.File("symlink.bin"), hardLink = dir.File("hard.bin");
  ASSERT_EQ(::symlink(flash.c_str(), symlink.c_str()), 0);
  ASSERT_EQ(::link(flash.c_str(), hardLink.c_str()), 0);
  names.insert(names.end(), {symlink, hardLink});
#endif
  for (const std::string& name : names) {
    const RunResult r = Cli({"read", name});
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, "'" + name + "' is the simulated chip's flash file; read into another file")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Reading...")) << r.err;
  }
  EXPECT_EQ(FlashBytes(), before);
  // Another file is read as always.
  EXPECT_EQ(Cli({"read", dir.File("other.bin"), "--dev-end", "FF"}).status, 0);
}

// Over a bus so noisy that the IAP query itself fails, the run says it was
// the bus, not that the firmware is missing.
TEST_F(SurfaceTest, AStartOnANoisyBusSaysItWasTheBus) {
  const RunResult r = Cli({"info"}, {"DataNakRate=0.5", "Seed=1"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(Contains(r.err, "FAILED!\nI2C bus error: register write E0 = 03")) << r.err;
  EXPECT_TRUE(Contains(r.err, "whether its IAP firmware runs, so that is not known")) << r.err;
  EXPECT_FALSE(Contains(r.err, "No IAP found!")) << r.err;
  // A clean bus to a chip without the firmware still says that.
  const RunResult none = Cli({"info"}, {"Iap=0"});
  EXPECT_EQ(none.status, 4);
  EXPECT_TRUE(Contains(none.err, "No IAP found!")) << none.err;
}

// -q: errors only; -v: each step, with the chip link's debugger output.
TEST_F(SurfaceTest, QuietShowsErrorsOnlyVerboseEachStep) {
  RunResult r = Cli({"-q", "write", kSample});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  std::vector<uint8_t> bytes = FlashBytes();
  bytes[0x1234] ^= 0x5A;
  test::WriteFile(flash, bytes);
  r = Cli({"verify", kSample, "--quiet"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "FAILED!\nChip Addr : 00001234, Buffer Addr : 00001234\n");

  r = Cli({"-v", "write", kSample});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* step : {"Set FE register.\n", "Configuration: ", "Bus: Simulated chip: ",
                           "Chip: 660301, variant 01, at slave address 7E\n", "IAP firmware: running\n",
                           "Device: SIM-512K, flash id BF01, page size 256, end address 7FFFF, boot size 4000, boot "
                           "block not locked\n",
                           "Plan: Program flash 0..3FFF (16384 bytes)\n", "Write Device begins\nDownloading...",
                           "Verify Device begins\nVerifying...\nSUCCESS!\n",
                           "Result: success, the flash compared with the image, after "})
    EXPECT_TRUE(Contains(r.err, step)) << step << "\n" << r.err;
  EXPECT_EQ(r.out, "");

  r = Cli({"-q", "-v", "info"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "-q and -v cannot go together")) << r.err;
}

TEST_F(SurfaceTest, ListDevicesShowsEachEntryAsReadWithItsFields) {
  const std::string config = Config(
      "[I2C]\nAdapter=sim\n[DEVICE]\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\nSMALL=0xBF02,0x7F,1,0,0x3FFFF\n"
      "AGAIN=0xBF01,0xFF,0,1,0xFFFFF\n");
  RunResult r = test::RunProgram(kCli, {"--config", config, "list-devices"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Devices of [DEVICE] in " + config + ":\n\n"
            "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n  flash id      BF01\n  page size     256\n  unprotect     no\n"
            "  whole chip    no\n  end address   7FFFF\n  boot size     4000\n\n"
            "SMALL=0xBF02,0x7F,1,0,0x3FFFF\n  flash id      BF02\n  page size     128\n  unprotect     yes\n"
            "  whole chip    no\n  end address   3FFFF\n  boot size     2000\n\n"
            "AGAIN=0xBF01,0xFF,0,1,0xFFFFF\n  flash id      BF01\n  page size     256\n  unprotect     no\n"
            "  whole chip    yes\n  end address   FFFFF\n  boot size     2000\n"
            "  never used: 'SIM-512K' comes first with the same flash id\n");
  EXPECT_FALSE(test::FileExists(flash));  // no chip, no bus

  // An entry that does not read is shown with the reason, and the status
  // says the configuration needs mending; a missing file is status 4.
  const std::string broken = Config("[DEVICE]\nBROKEN=BF01xx\nGOOD=0xBF01,0xFF,0,0,0x7FFFF\n");
  r = test::RunProgram(kCli, {"--config", broken, "list-devices"});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(Contains(r.out, "BROKEN=BF01xx\n  does not read: Device entry 'BROKEN': the flash id")) << r.out;
  EXPECT_TRUE(Contains(r.out, "GOOD=0xBF01,0xFF,0,0,0x7FFFF\n  flash id      BF01\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "correct it in " + broken)) << r.err;
  r = test::RunProgram(kCli, {"--config", dir.File("none.ini"), "list-devices"});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(Contains(r.err, "No device configuration file found!")) << r.err;
}

TEST_F(SurfaceTest, ListAdaptersTellsWhichOpenAndWhyNot) {
  RunResult r = test::RunProgram(kCli, {"--adapter", "sim", "list-adapters"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "sim (chosen by the settings): the simulated adapter and chip")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  opens here\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nports: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nppdev: ")) << r.out;

  // An adapter the settings name that is none of the usual ones is probed
  // too, and a simulator whose settings do not hold does not open.
  const std::string missing = dir.File("parport9");
  const std::string config = Config("[I2C]\nAdapter=ppdev:" + missing + "\n[SIM]\nPort=zz\n");
  r = test::RunProgram(kCli, {"--config", config, "list-adapters"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "ppdev:" + missing + " (chosen by the settings): the adapter the settings name\n"
                                  "  does not open here: "))
      << r.out;
#ifndef _WIN32
  EXPECT_TRUE(Contains(r.out, "does not open here: Cannot open the parallel port " + missing)) << r.out;
#endif
  EXPECT_TRUE(Contains(r.out, "sim: the simulated adapter and chip (no hardware needed)\n"
                              "  does not open here: Simulator setting: Port: \"zz\""))
      << r.out;
}

// Dry runs start the link and set the device up, print the plan, and send
// the firmware no command but its questions: the wires of the trace carry
// none, and the flash file stays as it was.
TEST_F(SurfaceTest, DryRunsPrintThePlanAndLeaveTheFlashAlone) {
  std::vector<uint8_t> before(0x80000);
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 31 + 7);
  test::WriteFile(flash, before);
  const std::string out = dir.File("out.bin");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> sim;
    std::vector<std::string> plan;  // lines of the plan, in order
  } cases[] = {
      {{"write", kSample},
       {},
       {"Mark boot size 4000 as not verified\n", "Stream image 0..10FFF (69632 bytes) into chip memory at 1100\n",
        "Program flash 0..3FFF (16384 bytes)\n", "Program flash 4100..10FFF (52992 bytes)\n",
        "Skip flash 4000..40FF: the 256 bytes after the boot block are never programmed or compared\n",
        "Compare flash 0..10FFF (69632 bytes) with image 0..10FFF, but the skipped bytes\n",
        "Mark boot size 4000 as verified (after a verify without a difference)\n",
        "After a difference, write again from its 256-byte page and verify again, at most 3 times for one page\n"}},
      {{"write", kSample, "--no-verify", "--dev-start", "10000", "--buf-start", "0", "--dev-end", "10FFF"},
       {"FlashId=BF04"},
       {"Set the flash unprotected\n", "Erase the whole flash, 0..7FFFF\n",
        "Stream image 0..FFF (4096 bytes) into chip memory at 1100\n", "Program flash 10000..10FFF (4096 bytes)\n",
        "The flash was not compared with the image.\n"}},
      {{"read", out, "--dev-start", "100", "--dev-end", "1FF"},
       {},
       {"Read flash 100..1FF (256 bytes) into image 0..FF\n", "Save the image to " + out + "\n"}},
      {{"verify", kSample, "--dev-end", "4FFF"},
       {"BootLocked=1"},
       {"Skip flash 0..40FF: the locked boot block and the 256 bytes after it are never programmed or compared\n",
        "Compare flash 0..4FFF (20480 bytes) with image 0..4FFF, but the skipped bytes\n",
        "Mark boot size 4000 as verified (after a verify without a difference)\n"}},
      {{"erase"}, {"BootLocked=1"}, {"Erase the whole flash, 0..7FFFF (the locked boot block 0..3FFF stays)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    const std::string vcd = dir.File("bus.vcd");
    std::vector<std::string> args{"--trace", vcd};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--dry-run");
    const RunResult r = Cli(args, c.sim);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const std::string& line : c.plan) {
      const size_t found = r.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_TRUE(Contains(r.err, "Nothing was sent to the flash (--dry-run).")) << r.err;
    const std::vector<uint8_t> commands = CommandsOnTheWires(test::ReadText(vcd));
    EXPECT_FALSE(commands.empty());  // the questions of start-up
    EXPECT_TRUE(OnlyAsks(commands)) << ::testing::PrintToString(commands);
    EXPECT_EQ(FlashBytes(), before);
    EXPECT_FALSE(test::FileExists(out));
  }
  // The same write without --dry-run: the wires carry the flash's commands.
  const std::string vcd = dir.File("real.vcd");
  ASSERT_EQ(Cli({"--trace", vcd, "write", kSample, "--no-verify"}).status, 0);
  const std::vector<uint8_t> commands = CommandsOnTheWires(test::ReadText(vcd));
  EXPECT_FALSE(OnlyAsks(commands));
  EXPECT_NE(std::find(commands.begin(), commands.end(), 0x0B), commands.end());  // program block
  EXPECT_NE(FlashBytes(), before);
}

// --json: one object on standard output, checked against the schema kept
// beside this test; with values that match what happened.
class JsonOutputTest : public SurfaceTest {
 protected:
  JsonOutputTest() : root(test::ParseJson(test::ReadText(kSchemaFile))) {}
  // Runs the command and checks its object against a definition.
  JsonValue Checked(const RunResult& r, const std::string& definition) {
    JsonValue value;
    try {
      value = test::ParseJson(r.out);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << r.out;
      return value;
    }
    const JsonValue* schema = root["definitions"].Find(definition);
    EXPECT_NE(schema, nullptr) << definition;
    if (!schema) return value;
    std::string faults;
    for (const std::string& fault : test::CheckSchema(value, *schema, root)) faults += fault + "\n";
    EXPECT_EQ(faults, "") << r.out;
    EXPECT_EQ(value["exitStatus"].number, r.status);
    return value;
  }
  JsonValue root;
};

TEST_F(JsonOutputTest, TheCheckerFindsWhatDoesNotConform) {
  const JsonValue schema = *root["definitions"].Find("chipResult");
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"command":"erase","outcome":"success","status":"Done","detail":"done","exitStatus":0})", ""},
      {R"({"command":"erase","status":"Done","detail":"done","exitStatus":0})", "$: lacks \"outcome\""},
      {R"({"command":"erase","outcome":"maybe","status":"Done","detail":"done","exitStatus":0})",
       "$.outcome: \"maybe\" is none of the schema's values"},
      {R"({"command":"erase","outcome":"failed","status":5,"detail":"","exitStatus":5})",
       "$.status: is integer, not of the schema's type"},
      {R"({"command":"erase","outcome":"failed","status":"","detail":"","exitStatus":7})",
       "$.exitStatus: integer is none of the schema's values"},
      {R"({"command":"erase","outcome":"failed","status":"","detail":"","exitStatus":5,"more":1})",
       "$: has \"more\", which the schema does not allow"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> faults = test::CheckSchema(test::ParseJson(c.text), schema, root);
    EXPECT_EQ(faults.empty() ? std::string() : faults[0], c.fault) << c.text;
  }
  EXPECT_THROW(test::ParseJson("{\"a\": 1,}"), std::runtime_error);
  EXPECT_THROW(test::ParseJson("{} {}"), std::runtime_error);
}

TEST_F(JsonOutputTest, JobResultsConformAndSayWhatHappened) {
  // A write with verify, and one without: compared or not.
  JsonValue v = Checked(Cli({"write", kSample, "--json"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "success");
  EXPECT_EQ(v["status"].text, "SUCCESS!");
  EXPECT_TRUE(v["compared"].flag);
  EXPECT_EQ(v["range"]["devEnd"].number, 0x10FFF);
  v = Checked(Cli({"write", kSample, "--no-verify", "--json"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "done-uncompared");
  EXPECT_FALSE(v["compared"].flag);

  // A rewrite, a failed verify, a locked boot block kept.
  std::remove(flash.c_str());
  v = Checked(Cli({"write", kSample, "--json"}, {"DeafCells=4234*1"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "success");
  ASSERT_EQ(v["rewrites"].items.size(), 1u);
  EXPECT_EQ(v["rewrites"].items[0]["flashFirst"].number, 0x4200);
  v = Checked(Cli({"verify", kSample, "--json"}, {"DeafCells=4234"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "success");  // the cell took its value before it went deaf
  std::vector<uint8_t> bytes = FlashBytes();
  bytes[0x1234] ^= 1;
  test::WriteFile(flash, bytes);
  v = Checked(Cli({"verify", kSample, "--json"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "failed");
  EXPECT_EQ(v["detail"].text, "Chip Addr : 00001234, Buffer Addr : 00001234");
  v = Checked(Cli({"write", kSample, "--json"}, {"BootLocked=1"}), "jobResult");
  EXPECT_EQ(v["bootBlockKept"]["flashLast"].number, 0x3FFF);

  // A read saved to its file; a range the device refuses.
  const std::string out = dir.File("out.bin");
  v = Checked(Cli({"read", out, "--dev-end", "FF", "--json"}), "jobResult");
  EXPECT_EQ(v["saved"]["file"].text, out);
  EXPECT_EQ(v["saved"]["bytes"].number, 256);
  v = Checked(Cli({"read", out, "--dev-end", "80000", "--json"}), "jobResult");
  EXPECT_EQ(v["outcome"].text, "refused");
  EXPECT_EQ(v["exitStatus"].number, 2);
}

TEST_F(JsonOutputTest, PlansChipCommandsListingsAndInfoConform) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"write", kSample, "--dry-run", "--json"},
                                                                {"read", "-", "--dry-run", "--json"},
                                                                {"verify", kSample, "--dry-run", "--json"},
                                                                {"erase", "--dry-run", "--json"}}) {
    const JsonValue v = Checked(Cli(args), "plan");
    EXPECT_EQ(v["command"].text, args[0]);
    EXPECT_FALSE(v["steps"].items.empty());
  }
  for (const char* command : {"erase", "restart", "lock-boot-block"}) {
    const JsonValue v = Checked(Cli({command, "--json"}), "chipResult");
    EXPECT_EQ(v["outcome"].text, "success") << command;
  }
  JsonValue v = Checked(Cli({"info", "--json"}), "info");
  EXPECT_EQ(v["device"]["name"].text, "SIM-512K");
  EXPECT_EQ(v["flashId"].number, 0xBF01);
  EXPECT_EQ(v["bootBlock"].text, "not locked");  // a simulated chip starts as its settings say

  const std::string config = Config("[DEVICE]\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\nBROKEN=zz\n");
  v = Checked(test::RunProgram(kCli, {"--config", config, "list-devices", "--json"}), "devices");
  ASSERT_EQ(v["devices"].items.size(), 2u);
  EXPECT_EQ(v["devices"].items[0]["deviceEnd"].number, 0x7FFFF);
  EXPECT_EQ(v["devices"].items[1]["error"].kind, JsonValue::Kind::kString);
  v = Checked(test::RunProgram(kCli, {"--adapter", "sim", "list-adapters", "--json"}), "adapters");
  EXPECT_EQ(v["adapters"].items[0]["name"].text, "sim");
  EXPECT_TRUE(v["adapters"].items[0]["selected"].flag);

  // The image and --json would share standard output: refused.
  const RunResult both = Cli({"read", "-", "--json"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
}

}  // namespace
}  // namespace morvane
