#pragma once
// Drives a running morvane.exe from another process, as the window tests
// and the screenshots do: starts it in a folder of its own, sends its menu
// commands, finds its dialogs and message boxes and answers them, and reads
// what its windows show (titles, fields, status panels, the dump's lines,
// which commands are on), through the windows' own messages. Reading a
// common control's text from another process needs memory in that process,
// which RemoteMemory provides.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::wintest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step may take before a test gives up on it: generous, since
// wine on a busy machine is slow to start a program.
inline constexpr std::chrono::milliseconds kStepLimit = 60s;

// Waits until done() answers true, looking every few milliseconds while
// this thread's messages are handled; false when limit passed first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kStepLimit);

// A temporary folder of the test's own, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The folder of the running test program: morvane.exe and Morvane.html
// lie beside it.
fs::path ProgramFolder();

class Program {
 public:
  // Starts exe with its current folder dir and the variables of env added
  // to this process's own.
  Program(const fs::path& exe, const fs::path& dir, const std::vector<std::pair<std::wstring, std::wstring>>& env);
  // Ends the program (asked to close, then, when it does not, ended).
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  DWORD Id() const { return info_.dwProcessId; }
  HANDLE Process() const { return info_.hProcess; }
  // The exit code once it has ended within limit.
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit = kStepLimit);
  bool Running() const;

 private:
  PROCESS_INFORMATION info_{};
};

// The visible top-level windows of a process of the given class ("" for
// any) and title ("" for any).
std::vector<HWND> TopWindows(DWORD process, const std::wstring& className, const std::wstring& title);
// Waits for one such window.
HWND WaitForWindow(DWORD process, const std::wstring& className, const std::wstring& title,
                   std::chrono::milliseconds limit = kStepLimit);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);  // WM_GETTEXT
// A message box's text: its static texts, each on a line.
std::wstring MessageText(HWND box);
// The file name box of a common Open or Save dialog.
HWND FileNameBox(HWND dialog);
// Clicks a button of a dialog (by its id), as the user does.
void Click(HWND dialog, int id);
// Sets an edit's text, as typing it would.
void SetText(HWND edit, const std::wstring& text);
// Sends a menu command to a window without waiting for it (the command may
// show a modal dialog).
void Command(HWND window, int id);

// Memory in another process, for the messages of the common controls that
// carry a pointer.
class RemoteMemory {
 public:
  RemoteMemory(HWND owner, std::size_t size);
  ~RemoteMemory();
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;
  void* Address() const { return address_; }
  bool Write(const void* data, std::size_t size, std::size_t offset = 0);
  bool Read(void* data, std::size_t size, std::size_t offset = 0) const;

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

// A status bar's part (0 is panel 0).
std::wstring StatusText(HWND statusBar, int part);
// The lines of a list view: count of them from first on (all by default).
int ListCount(HWND list);
std::vector<std::wstring> ListLines(HWND list, int first = 0, int count = -1);
// Whether a tool bar button (by its command) is on.
bool ToolEnabled(HWND toolBar, int command);

// The picture of a window as it is on the screen, saved as a PNG file
// (through GDI+, loaded when asked for). False when it could not be.
bool SaveWindowPicture(HWND window, const fs::path& png);

}  // namespace morvane::wintest
