// The rules of the desktop windows' commands: which are offered in which
// state, the Verify After Write option, the address texts, the typing
// filter, the name Save proposes and the version line.
#include "shell/commands.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(DecideCommands, EachStateOffersItsCommands) {
  const struct {
    const char* what;
    WindowState state;
    // The expected flags of each state. fieldsReadOnly is not listed because it must equal
    // jobRunning in every case.
    bool commands, lock, enterIap, cancel;
  } cases[] = {
      {"no IAP firmware", {.iapMissing = true}, false, false, true, false},
      {"Enter IAP waiting", {.iapMissing = true, .iapWaiting = true}, false, false, false, false},
      {"ready", {.deviceReady = true}, true, true, false, false},
      {"ready, boot block locked", {.deviceReady = true, .bootLocked = true}, true, false, false, false},
      {"a job runs", {.deviceReady = true, .jobRunning = true}, false, false, false, true},
      {"ready after Enter IAP", {.deviceReady = true, .iapMissing = true}, true, true, false, false},
  };
  for (const auto& c : cases) {
    const CommandStates s = DecideCommands(c.state);
    EXPECT_EQ(s.commands, c.commands) << c.what;
    EXPECT_EQ(s.lockBootBlock, c.lock) << c.what;
    EXPECT_EQ(s.enterIap, c.enterIap) << c.what;
    EXPECT_EQ(s.cancel, c.cancel) << c.what;
    EXPECT_EQ(s.fieldsReadOnly, c.state.jobRunning) << c.what;
  }
}

// The default options have Verify After Write ticked, since the first toggle unticks it. Ticking
// it again offers Write Till Success but leaves it unticked.
TEST(ToggleVerifyAfterWrite, UntickingGreysAndUnticksWriteTillSuccessTickingOffersItUnticked) {
  WriteOptions o;
  o = ToggleVerifyAfterWrite(o);
  EXPECT_FALSE(o.verifyAfterWrite);
  EXPECT_FALSE(o.writeTillSuccess);
  EXPECT_FALSE(o.tillSuccessOffered);
  o = ToggleVerifyAfterWrite(o);
  EXPECT_TRUE(o.verifyAfterWrite);
  EXPECT_FALSE(o.writeTillSuccess);
  EXPECT_TRUE(o.tillSuccessOffered);
}

TEST(FieldsAndNames, AddressTextsFilterSaveNameAndVersion) {
  // The second argument is the least number of digits, padded with zeros: 0xFFF with 5 gives
  // "00FFF". Without it there is no padding. Digits are upper case.
  EXPECT_EQ(AddressText(0x7FFFF, 5), "7FFFF");
  EXPECT_EQ(AddressText(0x1FFFF, 5), "1FFFF");
  EXPECT_EQ(AddressText(0xFFF, 5), "00FFF");
  EXPECT_EQ(AddressText(0x13), "13");
  EXPECT_EQ(AddressText(0xFFFFFFFF), "FFFFFFFF");
  EXPECT_EQ(AddressText(0xBF, 4), "00BF");

  // Looping over a U"" literal also visits its closing 0, which both loops excuse.
  for (char32_t c : U"09afAF\b") EXPECT_TRUE(c == 0 || IsHexDigitOrBackspace(c)) << static_cast<int>(c);
  for (char32_t c : U"gGx \r\t\x7f\u00e4") EXPECT_FALSE(c != 0 && IsHexDigitOrBackspace(c)) << static_cast<int>(c);

  EXPECT_EQ(ChangeFileExt("C:\\fw\\FIRMWARE.HEX", ".bin"), "C:\\fw\\FIRMWARE.bin");
  EXPECT_EQ(ChangeFileExt("/fw/firmware.hex", ".bin"), "/fw/firmware.bin");
  // A name without a dot gets the extension added.
  EXPECT_EQ(ChangeFileExt("buffer", ".bin"), "buffer.bin");
  // A dot in a folder part does not count as an extension, and a name that starts with a dot has
  // none either.
  EXPECT_EQ(ChangeFileExt("a.b/c", ".bin"), "a.b/c.bin");
  EXPECT_EQ(ChangeFileExt("dir\\.hidden", ".bin"), "dir\\.hidden.bin");

  EXPECT_EQ(HelpUnreadableText("C:\\m\\Morvane.html"), "The help document C:\\m\\Morvane.html cannot be read.");

  EXPECT_EQ(VersionText(4, 0, 9, 4), "Version 4.0.9.4");
  EXPECT_EQ(VersionText("1.2.0.30"), "Version 1.2.0.30");
  // Leading zeros of a field are dropped. There must be exactly four numeric, non-empty fields,
  // and a field as large as 70000 is refused, giving an empty text.
  EXPECT_EQ(VersionText("01.2.0.30"), "Version 1.2.0.30");
  for (const char* bad : {"", "4.0.9", "4.0.9.4.1", "4.0.x.4", "70000.0.0.0", "4..9.4"})
    EXPECT_EQ(VersionText(std::string(bad)), "") << bad;
}

TEST(StatusLines, JobStatusResultAndCommandOutcome) {
  // Runs of spaces and line ends become one space, and the ends are trimmed.
  EXPECT_EQ(OneLine("  Error in read flash\n  Address = 0x400\n  PageSize = 256  "),
            "Error in read flash Address = 0x400 PageSize = 256");

  StatusLine line = JobStatusLine("Writing...", "", "");
  EXPECT_EQ(line.text, "Writing...");
  EXPECT_EQ(line.tip, "");
  line = JobStatusLine("FAILED!", "Chip Addr : 00000400, Buffer Addr : 00000400", RewriteNote(0x400, 0x400));
  // The detail follows the status text with no space between, and the note follows in parentheses.
  // The tip puts the detail and the note on lines of their own.
  EXPECT_EQ(line.text,
            "FAILED!Chip Addr : 00000400, Buffer Addr : 00000400 (Rewriting from flash 400, image 400)");
  EXPECT_EQ(line.tip, "Chip Addr : 00000400, Buffer Addr : 00000400\nRewriting from flash 400, image 400");

  JobResult result;
  result.outcome = JobResult::Outcome::kSuccess;
  result.status = kSuccess;
  EXPECT_EQ(ResultStatusLine(result).text, "SUCCESS!");
  result.outcome = JobResult::Outcome::kFailed;
  result.status = kFailed;
  result.detail = "Erase flash rom error!\n";
  // The detail is made one line and added after a space, while the tip keeps it raw, line end
  // included.
  EXPECT_EQ(ResultStatusLine(result).text, "FAILED! Erase flash rom error!");
  EXPECT_EQ(ResultStatusLine(result).tip, "Erase flash rom error!\n");
  result.outcome = JobResult::Outcome::kDoneUncompared;
  result.status = kDone;
  result.detail = kNotCompared;
  EXPECT_EQ(ResultStatusLine(result).text, "Done The flash was not compared with the image.");

  ChipCommandResult done;
  // A default result, a command that went well, gives an empty line.
  EXPECT_EQ(CommandOutcomeLine("Erase Chip", done).text, "");
  ChipCommandResult chip;
  chip.outcome = ChipCommandResult::Outcome::kChipError;
  chip.detail = "the chip answered status 04";
  EXPECT_EQ(CommandOutcomeLine("Erase Chip", chip).text, "Erase Chip failed: the chip answered status 04");
  ChipCommandResult bus;
  bus.outcome = ChipCommandResult::Outcome::kBusError;
  bus.busError = "I2C bus error: x";
  // A bus error is reported from busError, not from detail, in the same "<command> failed: " form.
  EXPECT_EQ(CommandOutcomeLine("Restart Device", bus).text, "Restart Device failed: I2C bus error: x");
}

}  // namespace
}  // namespace morvane
