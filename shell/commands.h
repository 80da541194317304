#pragma once
// The rules of the desktop windows' commands that do not depend on how a
// window is drawn: which commands are offered in which state (decided here
// once for both windows), the address fields' texts and typing filter, the
// name Save proposes, and the about box's version line.
#include <cstdint>
#include <string>

#include "flash/chip_commands.h"
#include "flash/jobs.h"

namespace morvane {

// What the window's state is, as far as its commands care.
struct WindowState {
  bool deviceReady = false;  // device set-up found a device
  bool jobRunning = false;   // a chain of jobs runs
  bool bootLocked = false;   // the chip reported its boot block locked
  bool iapMissing = false;   // the IAP firmware did not answer at start-up: Enter IAP is offered
  bool iapWaiting = false;   // Enter IAP waits for the chip
};

// Which commands are offered.
struct CommandStates {
  // Write, Read, Verify, Restart, Erase, Load, Save and Help, and the
  // recent-file entries: a device that is set up, and no chain running
  // (nothing else may use the bus or the image then).
  bool commands = false;
  bool lockBootBlock = false;  // never while the boot block is reported locked
  bool enterIap = false;       // while the IAP firmware does not run
  bool cancel = false;         // while a chain runs
  bool fieldsReadOnly = false;  // the fields a chain was started from cannot change under it
};

CommandStates DecideCommands(const WindowState& state);

// Verify After Write unticked greys and unticks Write Till Success; ticked
// again, it offers Write Till Success unticked.
struct WriteOptions {
  bool verifyAfterWrite = true;
  bool writeTillSuccess = true;
  bool tillSuccessOffered = true;
};
WriteOptions ToggleVerifyAfterWrite(WriteOptions options);

// An address field's text: uppercase hexadecimal without prefix, at least
// `digits` digits ("7FFFF" for 0x7FFFF with 5).
std::string AddressText(uint32_t value, int digits = 0);

// The typing filter of the hexadecimal fields: digits, a to f, A to F and
// backspace pass; every other character is discarded.
bool IsHexDigitOrBackspace(char32_t c);

// The file name with its extension replaced by ext (".bin"), or ext added
// when it has none: the name Save proposes for an image.
std::string ChangeFileExt(const std::string& name, const std::string& ext);

// What status panel 0 shows (text, one line) and its tip (the whole detail).
struct StatusLine {
  std::string text;
  std::string tip;
};

// A text on one line: each run of blanks and line breaks becomes one blank,
// none at either end.
std::string OneLine(const std::string& text);

// Where Write Till Success started writing again ("Rewriting from flash
// 400, image 400"); said beside the statuses of its chain.
std::string RewriteNote(uint32_t flash, uint32_t image);

// A running job's status with its detail, and the rewrite note of its chain
// when there is one.
StatusLine JobStatusLine(const std::string& status, const std::string& detail, const std::string& rewriteNote);

// A chain's result: its status, and beside it the reason of a failure or
// the note of a write that nothing compared.
StatusLine ResultStatusLine(const JobResult& result);

// A short chip command's outcome: empty when the chip did it, else the
// command's name and what failed.
StatusLine CommandOutcomeLine(const std::string& command, const ChipCommandResult& result);

// The help document could not be opened: kHelpUnreadableText with its name.
std::string HelpUnreadableText(const std::string& file);

// "Version a.b.c.d", each part in decimal without leading zeros.
std::string VersionText(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
// The same for a version written "a.b.c.d"; "" for an empty or malformed one.
std::string VersionText(const std::string& version);

}  // namespace morvane
