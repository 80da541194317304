// The screenshots of docs/ of the Windows program (docs/windows.md), taken
// under wine on a display (scripts/windows-screenshots): the main window as
// it starts, with a firmware loaded, while it writes, and the about box.
// Not a test. Usage: morvane-window-screenshots <folder for the PNG files>
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/win32/resource.h"
#include "tests/win32gui/session.h"

using namespace morvane::wintest;

namespace {

bool Shot(HWND window, const fs::path& file) {
  Sleep(300);  // the last paint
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
  // Slow enough to show the write under way.
  options.sim = "FlashSize=0x80000\nProgramMicros=40\n";
  options.devices = "SST39VF040=0xBF01,0xFF,0,0,0x7FFFF\n";
  Session s("shots", options);
  s.Write("firmware.bin", IapImage(0x80000));
  s.Start();
  HWND main = s.Main();
  if (!main) return 1;
  ok = Shot(main, out / "win32-main-window.png") && ok;

  s.Load(s.Folder() / "firmware.bin", 0);
  WaitUntil([&] { return s.Dump() && ListCount(s.Dump()) == 0x8000; });
  ok = Shot(main, out / "win32-loaded.png") && ok;

  s.Do(IDM_WRITEDEVICE);
  WaitUntil([&] { return s.Status().find(L"Writing") == 0; });
  Sleep(1500);
  ok = Shot(main, out / "win32-writing.png") && ok;
  s.WaitForStatus(L"SUCCESS!", std::chrono::minutes(5));

  s.Do(IDM_ABOUT);
  if (HWND about = s.Dialog(L"About")) {
    ok = Shot(about, out / "win32-about.png") && ok;
    Click(about, IDOK);
  }
  return ok ? 0 : 1;
}
