#pragma once
// The system's own message box, for what the program has to tell or ask
// when there is no terminal and no window of its own to do it in.
#include <optional>
#include <string_view>

namespace morvane {

enum class MessageBoxKind {
  kError,     // an error mark and an OK button
  kQuestion,  // a warning mark and the buttons Yes and No
  kMessage,   // no mark, an OK button
};

// Shows the box (without an owner window) and waits until it is closed.
// Returns true for OK and Yes, false for No; nothing when no box could be
// shown: on Linux, which has no message box below the front ends, and on
// Windows when there is no desktop to show it on.
std::optional<bool> SystemMessageBox(std::string_view text, std::string_view caption, MessageBoxKind kind);

}  // namespace morvane
