#pragma once
// What the chip link asks of the user, as message boxes of the desktop
// program. A question or message raised on a job's thread is shown on the
// GUI thread while that thread waits for the answer.
#include "connection/link_ui.h"

namespace morvane::app {

class GuiLinkUi final : public LinkUi {
 public:
  // Installs itself as the link's interface; the previous one comes back
  // when the object goes.
  GuiLinkUi();
  ~GuiLinkUi() override;
  GuiLinkUi(const GuiLinkUi&) = delete;
  GuiLinkUi& operator=(const GuiLinkUi&) = delete;

  bool AskYesNo(std::string_view text, std::string_view caption) override;
  void ShowError(std::string_view text, std::string_view caption) override;
  void ShowMessage(std::string_view text) override;
  [[noreturn]] void ExitProcess(int code) override;

 private:
  LinkUi* previous_;
};

}  // namespace morvane::app
