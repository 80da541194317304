/*
 * Builds the confirmation boxes' texts from a FlashFacts snapshot. FlashFactsOf fills the snapshot
 * from a Connection's device facts and set-up result, and the question builders only read it.
 * FlashRange and BootBlock render addresses and sizes in hex, and Sentence capitalises a phrase
 * that opens a sentence.
 */
#include "connection/questions.h"

#include <cstdio>

#include "connection/connection.h"

namespace morvane {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// "0..7FFFF (512 KiB)"
std::string FlashRange(uint32_t last) {
  // Counted in 64 bits, so last = FFFFFFFF gives 4294967296 bytes, "4096 MiB". For example, last
  // 7FFFF gives 524288 bytes: that is not a whole number of MiB but is a whole number of KiB, so
  // the result is "0..7FFFF (512 KiB)".
  const uint64_t bytes = uint64_t{last} + 1;
  std::string size;
  if (bytes % (1024 * 1024) == 0)
    size = std::to_string(bytes / (1024 * 1024)) + " MiB";
  else if (bytes % 1024 == 0)
    size = std::to_string(bytes / 1024) + " KiB";
  else
    size = std::to_string(bytes) + " bytes";
  return "0.." + Hex(last) + " (" + size + ")";
}

// The block's last address is bootSize - 1: with bootSize 0x4000 this gives "the boot block
// (0..3FFF)".
std::string BootBlock(const FlashFacts& flash) { return "the boot block (0.." + Hex(flash.bootSize - 1u) + ")"; }

// The first letter in upper case.
std::string Sentence(std::string text) {
  // Only an ASCII a-z first letter is changed: "the boot block" becomes "The boot block".
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

constexpr char kMayNotStart[] = "the board may not start again until a firmware has been written";

}  // namespace

FlashFacts FlashFactsOf(const Connection& connection) {
  FlashFacts flash;
  const DeviceFacts device = connection.Device();
  const DeviceSetup& setup = connection.Setup();
  // Without a device entry the name stays "", and the erase text then names no device.
  if (setup.device) flash.deviceName = setup.device->name;
  flash.deviceEnd = device.deviceEnd;
  flash.bootSize = device.bootSize;
  flash.wholeChip = device.wholeChip;
  // A lock reported later counts as well as the state set-up read.
  if (setup.bootStateRead || device.bootLocked) flash.bootLocked = device.bootLocked;
  return flash;
}

Question EraseQuestion(const FlashFacts& flash) {
  Question question;
  question.caption = "Erase Chip";
  question.text = "Erase Chip erases the whole flash";
  if (!flash.deviceName.empty()) question.text += " of " + flash.deviceName;
  question.text +=
      ", " + FlashRange(flash.deviceEnd) + ": every byte becomes FF, and the firmware on it is gone.\n\n";
  // An unknown state warns that the block is erased if it is unlocked; a locked block is kept; an
  // unlocked block is erased.
  if (!flash.bootLocked)
    question.text += "The chip has not reported whether " + BootBlock(flash) + " is locked. If it is not, it is " +
                     "erased too, and " + kMayNotStart + ".";
  else if (*flash.bootLocked)
    question.text += Sentence(BootBlock(flash)) + " is locked and stays as it is.";
  else
    question.text += Sentence(BootBlock(flash)) + " is not locked: it is erased too, and " + kMayNotStart + ".";
  question.text += "\n\nErase the chip?";
  return question;
}

Question LockQuestion(const FlashFacts& flash) {
  Question question;
  question.caption = "Lock Boot Block";
  question.text = "Lock Boot Block locks " + BootBlock(flash) +
                  " of the flash for good: it cannot be unlocked again, by Morvane or by anything else.\n\n"
                  "From then on Erase Chip and Write Device leave the boot block as it is: what it holds now "
                  "stays in it for the life of the chip.\n\nLock the boot block?";
  return question;
}

Question CloseQuestion(ChainStage stage, const FlashFacts& flash) {
  Question question;
  question.caption = "Close Morvane";
  switch (stage) {
    case ChainStage::kWrite:
      question.text = "A write is running. Stopped now, it leaves the flash partly written. ";
      // The wording follows how the write began: wholeChip means the chip was erased, otherwise
      // only the boot-size mark was cleared.
      question.text += flash.wholeChip ? "The write erased the whole chip before it began"
                                       : "The write cleared the boot-size mark when it began";
      question.text += ", so the board may not start until a write completes.\n\nStop the write and close Morvane?";
      break;
    case ChainStage::kVerifyAfterWrite:
      question.text =
          "The verify after a write is running. Stopped now, it leaves the flash written but not compared in full. "
          "The boot-size mark, cleared when the write began, is set again only by a verify that passes, so the "
          "board may not start until a write with its verify completes.\n\nStop the verify and close Morvane?";
      break;
    case ChainStage::kRead:
      question.text =
          "A read is running. Stopping it changes nothing on the chip; what it has read so far is lost with the "
          "window.\n\nStop the read and close Morvane?";
      break;
    case ChainStage::kVerify:
      question.text =
          "A verify is running. Stopping it changes nothing on the chip, but the flash will not have been compared "
          "with the image in full.\n\nStop the verify and close Morvane?";
      break;
  }
  return question;
}

// For example, "Write Device" gives "Closing: waiting for Write Device to end...".
std::string ClosingText(const std::string& running) { return "Closing: waiting for " + running + " to end..."; }

}  // namespace morvane
