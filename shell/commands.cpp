/*
 * Turns plain values into the desktop windows' command rules and texts, keeping no state between
 * calls. DecideCommands maps a WindowState to the enabled commands, the toggle ties Write Till
 * Success to Verify After Write, and the rest build field texts, Save names, status lines and the
 * version line.
 */
#include "shell/commands.h"

#include <cstdio>

#include "shell/texts.h"

namespace morvane {

CommandStates DecideCommands(const WindowState& state) {
  CommandStates out;
  out.commands = state.deviceReady && !state.jobRunning;
  out.lockBootBlock = out.commands && !state.bootLocked;
  // Enter IAP is offered only while no device is ready and no earlier Enter IAP still waits.
  out.enterIap = state.iapMissing && !state.deviceReady && !state.iapWaiting;
  out.cancel = state.jobRunning;
  out.fieldsReadOnly = state.jobRunning;
  return out;
}

WriteOptions ToggleVerifyAfterWrite(WriteOptions options) {
  options.verifyAfterWrite = !options.verifyAfterWrite;
  options.tillSuccessOffered = options.verifyAfterWrite;
  // Turning verification off also clears the tick, so turning it on again offers Write Till
  // Success unticked.
  if (!options.tillSuccessOffered) options.writeTillSuccess = false;
  return options;
}

std::string AddressText(uint32_t value, int digits) {
  char text[16];
  // The width comes from digits: 0x7FFFF with 5 gives "7FFFF", and with 0 as many digits as the
  // value needs.
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

bool IsHexDigitOrBackspace(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') || c == U'\b';
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const std::size_t slash = name.find_last_of("/\\");
  // The last dot may lie in a folder name: "dir.v2/image" gives dot 3 and start 7, so ".bin" is
  // added, giving "dir.v2/image.bin".
  const std::size_t dot = name.rfind('.');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // A dot that starts the file part (".profile") is no extension.
  if (dot != std::string::npos && dot > start) return name.substr(0, dot) + ext;
  return name + ext;
}

std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A blank is marked only once text has started, and written only before the next character:
      // "  a \n b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string RewriteNote(uint32_t flash, uint32_t image) {
  char text[96];
  std::snprintf(text, sizeof text, kRewriteText, flash, image);
  return text;
}

StatusLine JobStatusLine(const std::string& status, const std::string& detail, const std::string& rewriteNote) {
  std::string shown = status + detail;
  std::string tip = detail;
  // The panel shows status, detail and note on one line; the tip keeps the detail's line breaks
  // and puts the note on its own line.
  if (!rewriteNote.empty()) {
    shown += " (" + rewriteNote + ")";
    tip = tip.empty() ? rewriteNote : tip + "\n" + rewriteNote;
  }
  return {OneLine(shown), tip};
}

StatusLine ResultStatusLine(const JobResult& result) {
  // A failure keeps its reason beside its status, and so does a write that
  // nothing compared: "Done" alone would pass for a checked flash.
  if (!result.detail.empty() && result.outcome != JobResult::Outcome::kSuccess)
    return {OneLine(result.status + " " + result.detail), result.detail};
  return {result.status, result.detail};
}

StatusLine CommandOutcomeLine(const std::string& command, const ChipCommandResult& result) {
  switch (result.outcome) {
    case ChipCommandResult::Outcome::kDone:
      break;
    case ChipCommandResult::Outcome::kChipError: {
      const std::string text = command + kFailedJoin + result.detail;
      return {text, text};
    }
    case ChipCommandResult::Outcome::kBusError: {
      const std::string text = command + kFailedJoin + result.busError;
      return {text, text};
    }
  }
  // kDone leaves the switch and yields an empty line: nothing is shown when the chip did the
  // command.
  return {};
}

std::string HelpUnreadableText(const std::string& file) {
  // The name is spliced in place of "%s" rather than formatted, so a '%' in the name is copied as
  // it stands.
  const std::size_t at = std::string(kHelpUnreadableText).find("%s");
  return std::string(kHelpUnreadableText).substr(0, at) + file + std::string(kHelpUnreadableText).substr(at + 2);
}

std::string VersionText(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  char text[48];
  std::snprintf(text, sizeof text, "Version %u.%u.%u.%u", a, b, c, d);
  return text;
}

std::string VersionText(const std::string& version) {
  unsigned parts[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= version.size() || version[at] < '0' || version[at] > '9') return {};
    unsigned value = 0;
    while (at < version.size() && version[at] >= '0' && version[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(version[at++] - '0');
      // Checked after each digit, so a long digit run stops before value can overflow:
      // "70000.0.0.0" gives "".
      if (value > 0xFFFF) return {};
    }
    parts[i] = value;
    if (i < 3) {
      if (at >= version.size() || version[at] != '.') return {};
      ++at;
    }
  }
  if (at != version.size()) return {};
  return VersionText(static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
                     static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(parts[3]));
}

}  // namespace morvane
