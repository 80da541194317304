/*
 * Shows the link's questions and messages as Win32 message boxes, each built from one Box holding
 * owner, wide text, caption and style. The constructor installs the object through SetLinkUi, and
 * the destructor restores the previous interface.
 */
#include "app/win32/linkui.h"

#include <cstdio>
#include <string>

#include "app/win32/text.h"
#include "shell/texts.h"

namespace morvane::win32 {
namespace {

struct Box {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
};

}  // namespace

WinLinkUi::WinLinkUi() : previous_(SetLinkUi(this)) {}

WinLinkUi::~WinLinkUi() { SetLinkUi(previous_); }

LRESULT WinLinkUi::ShowSentBox(LPARAM box) {
  const auto* b = reinterpret_cast<const Box*>(box);
  return MessageBoxW(b->owner, b->text.c_str(), b->caption.c_str(), b->type);
}

int WinLinkUi::Show(std::string_view text, std::string_view caption, UINT type) {
  Box box{owner_, WideLines(text), Wide(caption.empty() ? std::string_view(kProgramName) : caption), type};
  // From another thread the box is sent to the owner, whose thread shows it through ShowSentBox
  // while this thread waits. box stays valid because SendMessageW returns only after the box has
  // been shown and closed.
  if (owner_ && IsWindow(owner_) && GetWindowThreadProcessId(owner_, nullptr) != GetCurrentThreadId())
    return static_cast<int>(SendMessageW(owner_, kShowBox, 0, reinterpret_cast<LPARAM>(&box)));
  return ShowSentBox(reinterpret_cast<LPARAM>(&box));
}

bool WinLinkUi::AskYesNo(std::string_view text, std::string_view caption) {
  return Show(text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void WinLinkUi::ShowError(std::string_view text, std::string_view caption) {
  Show(text, caption, MB_OK | MB_ICONERROR);
}

void WinLinkUi::ShowMessage(std::string_view text) { Show(text, kProgramName, MB_OK | MB_ICONINFORMATION); }

void WinLinkUi::ExitProcess(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace morvane::win32
