/*
 * Linux has no message box here: every call gives nothing.
 */
#include "platform/messagebox.h"

namespace morvane {

std::optional<bool> SystemMessageBox(std::string_view, std::string_view, MessageBoxKind) { return std::nullopt; }

}  // namespace morvane
