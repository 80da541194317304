#pragma once
// The small dialogs of the Windows program: the file-type dialog, the about
// box and the wait of Enter IAP (dialog resources of morvane.rc), and the
// typing filter of the hexadecimal fields.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace morvane::win32 {

// Lets only hexadecimal digits and backspace be typed into the edit (other
// characters are dropped before it sees them; Ctrl shortcuts pass).
void FilterHexTyping(HWND edit);

// The file-type dialog: "Binary" (0) or "Intel Hex" (1), preselected; the
// choice when the user confirms with OK, -1 for Cancel.
int RunFileTypeDialog(HWND owner, int preselected);

// The about box: the logo, the product name and the version line.
void RunAboutBox(HWND owner, const std::wstring& productName, const std::wstring& version);

// The version line of the program: "Version a.b.c.d" from the file version
// of its version information, or of this build when it carries none.
std::wstring GetVersionText();

// Enter IAP's wait: runs work on a thread of its own while a dialog shows
// that the chip is waited for, with Cancel, which sets giveUp. Returns once
// work has returned (whatever the dialog did).
void RunWhileWaiting(HWND owner, std::atomic<bool>& giveUp, const std::function<void()>& work);

}  // namespace morvane::win32
