#pragma once
// What the chip link asks of the user, as the Windows program's message
// boxes. A question or message raised on a job's thread is shown on the
// window's thread (sent to the window), which the job's thread waits for.
#include <windows.h>

#include "connection/link_ui.h"

namespace morvane::win32 {

class WinLinkUi final : public LinkUi {
 public:
  // Installs itself as the link's interface; the previous one comes back
  // when the object goes.
  WinLinkUi();
  ~WinLinkUi() override;
  WinLinkUi(const WinLinkUi&) = delete;
  WinLinkUi& operator=(const WinLinkUi&) = delete;

  // The window whose thread shows the boxes and owns them; none until the
  // main window exists (the boxes of the start-up have no owner).
  void SetOwner(HWND owner) { owner_ = owner; }
  // The owner's handler of kShowBox: lParam is the box to show.
  static LRESULT ShowSentBox(LPARAM box);
  static constexpr UINT kShowBox = WM_APP + 40;

  bool AskYesNo(std::string_view text, std::string_view caption) override;
  void ShowError(std::string_view text, std::string_view caption) override;
  void ShowMessage(std::string_view text) override;
  [[noreturn]] void ExitProcess(int code) override;

 private:
  int Show(std::string_view text, std::string_view caption, UINT type);

  LinkUi* previous_;
  HWND owner_ = nullptr;
};

}  // namespace morvane::win32
