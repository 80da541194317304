#pragma once
// The texts of the desktop windows, the same on both systems: what the
// window says in its message boxes, status panel and dialogs beside the
// texts of the core (the jobs', the connection's, the image's).
namespace morvane {

inline constexpr char kProgramName[] = "Morvane";
inline constexpr char kNothingToSaveText[] = "There is nothing in buffer to save!";
inline constexpr char kLoadToBurnText[] = "Please Load the File you want to burn";
inline constexpr char kLoadToVerifyText[] = "Please Load the File you want to verify";
inline constexpr char kIllegalFileTypeText[] = "Illegal File Type";
inline constexpr char kSaveTitle[] = "Save to Bin file";

// Enter IAP: the wait for the chip, and its outcomes other than a ready chip.
inline constexpr char kIapWaitTitle[] = "Enter IAP";
inline constexpr char kIapWaitText[] =
    "Waiting for the chip to start its IAP firmware.\n"
    "Reset the board now. Each step waits at most 60 seconds.";
inline constexpr char kIapTimedOutText[] =
    "The chip did not answer the IAP entry within 60 seconds.\n\n"
    "Check the connection, then choose Enter IAP again and reset the board when asked.";
inline constexpr char kIapNoAnswerStatus[] = "Enter IAP: the chip did not answer";
inline constexpr char kIapGaveUpStatus[] = "Enter IAP given up";

// A short chip command that failed, in the status panel: the command's name
// and why ("Erase Chip failed: ...").
inline constexpr char kRestartCommand[] = "Restart Device";
inline constexpr char kEraseCommand[] = "Erase Chip";
inline constexpr char kLockCommand[] = "Lock Boot Block";
inline constexpr char kEnterIapCommand[] = "Enter IAP";
inline constexpr char kFailedJoin[] = " failed: ";

inline constexpr char kClosingText[] = "Closing: waiting for the running job to stop...";
// The help document beside the program could not be opened (%s: its name).
inline constexpr char kHelpUnreadableText[] = "The help document %s cannot be read.";

// The status bar's tip on what carries the bus.
inline constexpr char kBusTip[] = "What carries the I2C bus";

}  // namespace morvane
