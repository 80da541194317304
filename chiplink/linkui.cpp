#include "chiplink/linkui.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "platform/messagebox.h"
#include "platform/terminal.h"

namespace morvane {
namespace {

// Turns the message-box line breaks "\r" into line ends for a terminal.
std::string ForTerminal(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

class TerminalUi final : public LinkUi {
 public:
  bool AskYesNo(std::string_view text, std::string_view caption) override {
    if (!StandardErrorAvailable()) {
      // No terminal to ask on and nowhere to tell: the system's box asks,
      // where there is one; otherwise nobody can answer.
      return SystemMessageBox(text, caption, MessageBoxKind::kQuestion).value_or(false);
    }
    if (!StandardInputIsTerminal()) {
      // Nobody can answer: the question is told once, with its answer, and
      // that answer holds for the rest of the run (a stuck clock asks it at
      // every clock).
      std::lock_guard lock(mutex_);
      if (answeredNo_.insert(std::string(caption) + '\n' + std::string(text)).second)
        std::cerr << caption << ": " << ForTerminal(text) << " [y/N] n (no terminal to answer)\n";
      return false;
    }
    std::cerr << caption << ": " << ForTerminal(text);
    std::cerr << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
  }
  void ShowError(std::string_view text, std::string_view caption) override {
    if (!StandardErrorAvailable()) {
      SystemMessageBox(text, caption, MessageBoxKind::kError);
      return;
    }
    std::cerr << caption << ": " << ForTerminal(text) << '\n';
  }
  void ShowMessage(std::string_view text) override {
    if (!StandardErrorAvailable()) {
      SystemMessageBox(text, "", MessageBoxKind::kMessage);
      return;
    }
    std::cerr << ForTerminal(text) << '\n';
  }
  [[noreturn]] void ExitProcess(int code) override {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> answeredNo_;  // questions answered without a terminal
};

TerminalUi g_terminal;
LinkUi* g_ui = &g_terminal;

}  // namespace

LinkUi& CurrentLinkUi() { return *g_ui; }

LinkUi* SetLinkUi(LinkUi* ui) {
  LinkUi* previous = g_ui == &g_terminal ? nullptr : g_ui;
  g_ui = ui ? ui : &g_terminal;
  return previous;
}

}  // namespace morvane
