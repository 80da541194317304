#pragma once
// A run of morvane.exe for a test or a screenshot: a program folder of its
// own (a copy of the program, its help document and a Morvane.ini with the
// test's devices and simulator settings), the simulated flash in a file
// there, the program started in it, and what its main window shows.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/win32gui/window_driver.h"

namespace morvane::wintest {

// The devices of the tests: the simulated chip's flash id BF01 is a 64 KiB
// device here, so that a whole write and verify takes a moment only.
inline constexpr char kDevices[] =
    "SIM-64K=0xBF01,0xFF,0,0,0x0FFFF\n"
    "SIM-256K=0xBF02,0x7F,1,0,0x3FFFF\n";

struct SessionOptions {
  std::string devices = kDevices;
  // [SIM] keys, one "Key=Value" a line.
  std::string sim = "FlashSize=0x10000\n";
  bool config = true;  // a Morvane.ini at all
};

class Session {
 public:
  explicit Session(const std::string& tag, SessionOptions options = {});
  ~Session();

  // Starts the program; a second start runs a second copy beside the first.
  Program& Start();
  Program& Running() { return *programs_.front(); }
  // The main window, once it is shown.
  HWND Main();
  HWND Panel();
  HWND StatusBar();
  HWND ToolBar();
  HWND MdiClient();
  // The buffer window (MDI child) and its dump; null when there is none.
  HWND BufferWindow();
  HWND Dump();

  std::wstring Field(int id);
  std::wstring Status(int part = 0);
  // Waits until status panel 0 shows text.
  bool WaitForStatus(const std::wstring& text, std::chrono::milliseconds limit = kStepLimit);
  // Waits for a message box of the program and answers it with the button
  // (IDOK, IDYES, ...); its text, or "(none)" when none came.
  std::wstring AnswerMessage(int button = IDOK);
  // Waits for a dialog of that title.
  HWND Dialog(const std::wstring& title);
  // Loads a file through Load's Open dialog and the file-type dialog.
  void Load(const fs::path& file, int fileType);
  // Sends a menu command.
  void Do(int command);

  const fs::path& Folder() const { return folder_.Path(); }
  fs::path FlashFile() const { return folder_.Path() / "flash.bin"; }
  fs::path Config() const { return folder_.Path() / "Morvane.ini"; }
  // Writes a file into the folder; its full name.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const fs::path& file) const;

 private:
  TempFolder folder_;
  std::vector<std::unique_ptr<Program>> programs_;
};

// A firmware image of size bytes that carries the IAP marks (0xC2 at offset
// 6 and 0xD2 at offset 14 of every 64 KiB block) and no erased bytes
// elsewhere, so that nothing passes for erased by chance.
std::vector<uint8_t> IapImage(std::size_t size, uint8_t seed = 1);

}  // namespace morvane::wintest
