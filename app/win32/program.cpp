#include "app/win32/program.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "app/win32/bufferwin.h"
#include "app/win32/linkui.h"
#include "app/win32/mainwindow.h"
#include "app/win32/text.h"
#include "chiplink/startup.h"
#include "platform/configpath.h"
#include "shell/texts.h"

namespace morvane::win32 {
namespace {

void ShowError(const std::string& text, const char* caption = kProgramName) {
  MessageBoxW(nullptr, WideLines(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int RunProgram(const BackendOptions& options) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES |
                                                     ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!TForm1::Register(instance) || !TBufferFrm::Register(instance)) return kExitFailed;

  WinLinkUi ui;
  std::unique_ptr<Connection> connection;
  try {
    connection = std::make_unique<Connection>(options);
  } catch (const BackendError& error) {
    // A simulator setting stands where the adapter would: without it there
    // is no bus to connect to. A trace file that cannot be written is a file
    // error.
    if (error.kind() == BackendError::Kind::kSetting)
      ShowError(std::string(kConnectErrorText) + "\n" + error.what(), kConnectErrorCaption);
    else
      ShowError(error.what());
    return kExitFailed;
  }
  // When no chip answers, or the bus is held by another program, the link
  // says so and ends the process.
  connection->StartLink();

  int code = 0;
  {
    TForm1 form(*connection, ui, ExecutableDir());
    bool made = false;
    try {
      made = form.Create();
    } catch (const std::exception& error) {
      ShowError(error.what());
      code = kExitFailed;
    }
    if (made && !form.TerminateRequested()) {
      ShowWindow(form.Handle(), SW_SHOWNORMAL);
      UpdateWindow(form.Handle());
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.TranslateKeys(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  // The window is gone, and with it its chain (it waits for it). What the
  // bus could not keep (the simulated flash file) is the run's failure: the
  // user is told, and the exit code says so.
  const std::string lost = connection->Stop();
  if (!lost.empty()) {
    ShowError(lost);
    code = kExitFailed;
  }
  return code;
}

}  // namespace morvane::win32
