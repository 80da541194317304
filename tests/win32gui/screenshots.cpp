// The screenshots of docs/ of the Windows program (docs/windows.md), taken
// under wine on a display (docs/windows.md says how): the main window as
// it starts, with a firmware loaded, while it writes, and the about box.
// Not a test. Usage: morvane-window-screenshots <folder for the PNG files>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "app/win32/resource.h"
#include "tests/win32gui/session.h"

using namespace morvane::wintest;

namespace {

bool Shot(HWND window, const fs::path& file, DWORD settle = 300) {
  Sleep(settle);  // the last paint
  const bool ok = SaveWindowPicture(window, file);
  std::fprintf(stderr, "%s %ls\n", ok ? "wrote" : "COULD NOT WRITE", file.wstring().c_str());
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morvane-window-screenshots <folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  bool ok = true;
  SessionOptions options;
  options.sim = "FlashSize=0x80000\n";
  options.devices = "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n";
  Session s("shots", options);
  s.Write("firmware.bin", IapImage(0x80000));
  s.Start();
  HWND main = s.Main();
  if (!main) return 1;
  ok = Shot(main, out / "win32-main-window.png") && ok;

  s.Load(s.Folder() / "firmware.bin", 0);
  WaitUntil([&] { return s.Dump() && ListCount(s.Dump()) == 0x8000; });
  ok = Shot(main, out / "win32-loaded.png") && ok;

  // The write under way: its status shown and its progress part way.
  s.Do(IDM_WRITEDEVICE);
  HWND progress = GetDlgItem(s.StatusBar(), IDC_PROGRESSBAR);
  WaitUntil([&] {
    const auto position = SendMessageW(progress, PBM_GETPOS, 0, 0);
    return !s.Status().empty() && position >= 30 && position <= 80;
  }, 30s);
  ok = Shot(main, out / "win32-writing.png", 0) && ok;
  s.WaitForStatus(L"SUCCESS!", std::chrono::minutes(5));

  s.Do(IDM_ABOUT);
  if (HWND about = s.Dialog(L"About")) {
    ok = Shot(about, out / "win32-about.png") && ok;
    Click(about, IDOK);
  }
  return ok ? 0 : 1;
}
