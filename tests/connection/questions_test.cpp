// The questions before what cannot be undone: what each says about this
// chip's flash, and the facts they are built from.
#include "connection/questions.h"

#include <gtest/gtest.h>

#include "tests/connection/sim_connection.h"

namespace morvane {
namespace {

using testing::SimConnection;

// Matches a part of the question text instead of the whole, so wording around the checked parts
// can change without failing a case.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Defaults describe the simulated 512 KiB device: SIM-512K, last address 0x7FFFF, boot size
// 0x4000. Only the lock state must be given, and std::nullopt stands for a chip that did not
// report it. wholeChip keeps its default.
FlashFacts Facts(std::optional<bool> locked, std::string name = "SIM-512K", uint32_t end = 0x7FFFF,
                 uint16_t boot = 0x4000) {
  FlashFacts flash;
  flash.deviceName = std::move(name);
  flash.deviceEnd = end;
  flash.bootSize = boot;
  flash.bootLocked = locked;
  return flash;
}

// The range counts end+1 bytes and shows them in KiB or MiB when they divide evenly: 0x7FFFF+1 =
// 524288 = 512 KiB. Otherwise it shows plain bytes: 0x12344+1 = 74565. The boot range is
// 0..bootSize-1, so 0x2000 gives 0..1FFF. An empty device name drops the "of NAME" part.
TEST(Questions, EraseSaysTheWholeFlashAndWhetherTheBootBlockSurvives) {
  const struct {
    const char* name;
    FlashFacts flash;
    std::string whole, boot;
  } cases[] = {
      {"boot block locked", Facts(true), "Erase Chip erases the whole flash of SIM-512K, 0..7FFFF (512 KiB)",
       "The boot block (0..3FFF) is locked and stays as it is."},
      {"boot block not locked", Facts(false), "0..7FFFF (512 KiB)",
       "The boot block (0..3FFF) is not locked: it is erased too, and the board may not start again until a "
       "firmware has been written."},
      {"boot block not reported", Facts(std::nullopt), "0..7FFFF (512 KiB)",
       "The chip has not reported whether the boot block (0..3FFF) is locked. If it is not, it is erased too"},
      {"a 1 MiB device without a name", Facts(false, "", 0xFFFFF, 0x2000),
       "Erase Chip erases the whole flash, 0..FFFFF (1 MiB)", "The boot block (0..1FFF) is not locked"},
      {"an odd size", Facts(true, "ODD", 0x12344), "0..12344 (74565 bytes)", "is locked"},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the case name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    const Question q = EraseQuestion(c.flash);
    EXPECT_EQ(q.caption, "Erase Chip");
    EXPECT_TRUE(Has(q.text, c.whole)) << q.text;
    EXPECT_TRUE(Has(q.text, c.boot)) << q.text;
    // Every case, whatever the lock state, must say the erased bytes become FF and end with the
    // question after a blank line.
    EXPECT_TRUE(Has(q.text, "every byte becomes FF")) << q.text;
    EXPECT_TRUE(q.text.ends_with("\n\nErase the chip?")) << q.text;
  }
}

TEST(Questions, LockSaysItIsForGood) {
  // A boot size of 0x2000 here makes the expected range 0..1FFF, showing the text follows the
  // facts rather than a fixed 0x4000.
  const Question q = LockQuestion(Facts(false, "SIM-256K", 0x3FFFF, 0x2000));
  EXPECT_EQ(q.caption, "Lock Boot Block");
  EXPECT_TRUE(Has(q.text, "locks the boot block (0..1FFF) of the flash for good: it cannot be unlocked again"))
      << q.text;
  EXPECT_TRUE(Has(q.text, "Erase Chip and Write Device leave the boot block as it is")) << q.text;
  EXPECT_TRUE(q.text.ends_with("Lock the boot block?")) << q.text;
}

TEST(Questions, CloseSaysWhatAStopLeaves) {
  FlashFacts whole = Facts(false);
  // With wholeChip set, the write-stage text speaks of erasing the whole chip instead of clearing
  // the boot-size mark.
  whole.wholeChip = true;
  const struct {
    const char* name;
    ChainStage stage;
    FlashFacts flash;
    std::vector<std::string> says;
  } cases[] = {
      {"write", ChainStage::kWrite, Facts(false),
       {"A write is running. Stopped now, it leaves the flash partly written.",
        "The write cleared the boot-size mark when it began, so the board may not start until a write completes.",
        "Stop the write and close Morvane?"}},
      {"write of a device erased whole", ChainStage::kWrite, whole,
       {"partly written", "The write erased the whole chip before it began, so the board may not start"}},
      {"verify after a write", ChainStage::kVerifyAfterWrite, Facts(false),
       {"written but not compared in full", "boot-size mark", "Stop the verify and close Morvane?"}},
      {"read", ChainStage::kRead, Facts(false), {"changes nothing on the chip", "Stop the read and close Morvane?"}},
      {"verify", ChainStage::kVerify, Facts(false),
       {"changes nothing on the chip", "not have been compared", "Stop the verify and close Morvane?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text follows the stage: a write or a verify after a write warns about what is left on
    // the flash, while a read or a plain verify says the chip is unchanged.
    const Question q = CloseQuestion(c.stage, c.flash);
    EXPECT_EQ(q.caption, "Close Morvane");
    for (const std::string& part : c.says) EXPECT_TRUE(Has(q.text, part)) << q.text;
  }
  // The job's name is placed inside the status line shown while closing waits for it.
  EXPECT_EQ(ClosingText("Erase Chip"), "Closing: waiting for Erase Chip to end...");
}

TEST(Questions, FactsOfAConnection) {
  {
    // The default flash id BF01 matches SIM-512K, hence end 0x7FFFF and boot size 0x4000;
    // BootLocked=1 makes set-up read the block as locked.
    SimConnection sim(SimConnection::Settings{{"BootLocked", "1"}});
    const FlashFacts flash = FlashFactsOf(sim.connection());
    EXPECT_EQ(flash.deviceName, "SIM-512K");
    EXPECT_EQ(flash.deviceEnd, 0x7FFFFu);
    EXPECT_EQ(flash.bootSize, 0x4000);
    EXPECT_EQ(flash.bootLocked, std::optional<bool>(true));
    EXPECT_FALSE(flash.wholeChip);
  }
  {
    // Flash id BF03 matches SIM-1M-WHOLE, whose fourth field 1 sets wholeChip; its end 0xFFFFF
    // gives a boot size of 0x2000.
    SimConnection sim(SimConnection::Settings{{"FlashId", "BF03"}});
    const FlashFacts flash = FlashFactsOf(sim.connection());
    EXPECT_EQ(flash.deviceName, "SIM-1M-WHOLE");
    EXPECT_EQ(flash.bootSize, 0x2000);
    EXPECT_EQ(flash.bootLocked, std::optional<bool>(false));
    EXPECT_TRUE(flash.wholeChip);
  }
  {
    // The chip does not report its boot block's state at set-up.
    SimConnection sim(SimConnection::Settings{{"Iap", "0"}});
    // With Iap=0 the firmware does not run, so SimConnection skips SetUpDevice and no lock state
    // is known.
    EXPECT_EQ(FlashFactsOf(sim.connection()).bootLocked, std::nullopt);
  }
}

}  // namespace
}  // namespace morvane
