/*
 * Helpers for driving another process's windows from a test. They provide a wait loop that polls a
 * condition while pumping this thread's messages, temporary folders, and a started program with an
 * adjusted environment that is closed when dropped. They also search for visible top-level windows
 * by process, class and title, and post clicks and commands. Controls whose messages carry
 * pointers are read through RemoteMemory, a buffer committed inside the target process.
 * SaveWindowPicture copies the window's area of the screen and writes it as PNG through GDI+,
 * which is loaded at run time.
 */
#include "tests/win32gui/window_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace morvane::wintest {

// The condition is checked before the deadline, so it runs at least once even with a zero limit,
// and an already true condition returns without sleeping. Between checks this thread's messages
// are dispatched and it sleeps 20 ms. The result is false only on timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
}

// The name is morvane-<tag>-<process id>-<n>. The counter keeps two folders with the same tag in
// one process apart, and the process id keeps concurrent test processes apart. remove_all clears
// anything left from an earlier run that had the same id.
TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> count{0};
  path_ = fs::temp_directory_path() /
          ("morvane-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

// The error_code overloads keep the destructor from throwing when a file inside is still in use.
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The folder of the running executable, read with at most MAX_PATH characters.
fs::path ProgramFolder() {
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

Program::Program(const fs::path& exe, const fs::path& dir,
                 const std::vector<std::pair<std::wstring, std::wstring>>& env) {
  // This process's variables with the given ones over them.
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The environment block is NUL-separated strings ended by an empty one, so the loop steps past
    // each string and its terminator until it reaches a string of length zero.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) {
    const std::wstring prefix = name + L"=";
    // Names compare without case, and the prefix includes '=', so a variable whose name merely
    // begins with the given name is kept.
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), prefix.c_str(), prefix.size()) == 0; }),
               vars.end());
    vars.push_back(prefix + value);
  }
  std::wstring block;
  // Each variable gets its own NUL and one more NUL ends the block. CREATE_UNICODE_ENVIRONMENT
  // tells CreateProcessW that the block is wide.
  for (const std::wstring& v : vars) block += v + L'\0';
  block += L'\0';
  // The path is quoted so a folder with spaces stays one argument. command.data() is writable, as
  // CreateProcessW requires.
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // On failure info_ is zeroed, so Running, WaitForExit and the destructor all see no process.
  if (!CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), dir.wstring().c_str(), &startup, &info_))
    info_ = {};
}

// Closing is asked for by posting WM_CLOSE to every visible top-level window of the process. After
// 10 s the process is terminated with code 99, and there is a further wait of up to 10 s for it to
// end. The handles are closed whether or not it was still running.
Program::~Program() {
  if (!info_.hProcess) return;
  if (Running()) {
    for (HWND window : TopWindows(Id(), L"", L"")) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(info_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// A zero-timeout wait that times out means the process handle is not yet signalled, that is, the
// process has not exited.
bool Program::Running() const { return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

// Returns nothing if no process was started, or if it still runs after limit; otherwise its exit
// code.
std::optional<DWORD> Program::WaitForExit(std::chrono::milliseconds limit) {
  if (!info_.hProcess) return std::nullopt;
  if (!WaitUntil([&] { return !Running(); }, limit)) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// Both sends give up after 10 s, or at once if the target is hung, so a stuck program cannot block
// the test. A failed length query yields an empty string. The buffer has one extra character for
// the terminator and is cut back to the count actually copied.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 10000,
                      &copied);
  text.resize(copied);
  return text;
}

namespace {

// className and title point at the caller's strings and are used only while EnumWindows runs.
struct WindowSearch {
  DWORD process;
  const std::wstring* className;
  const std::wstring* title;
  std::vector<HWND> found;
};

// Always returns TRUE, so every top-level window is visited. An empty class or title filter
// matches anything.
BOOL CALLBACK TakeWindow(HWND window, LPARAM data) {
  auto& s = *reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != s.process || !IsWindowVisible(window)) return TRUE;
  if (!s.className->empty() && ClassOf(window) != *s.className) return TRUE;
  if (!s.title->empty() && TextOf(window) != *s.title) return TRUE;
  s.found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> TopWindows(DWORD process, const std::wstring& className, const std::wstring& title) {
  WindowSearch search{process, &className, &title, {}};
  EnumWindows(&TakeWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Returns the first match, or null once limit passes without one.
HWND WaitForWindow(DWORD process, const std::wstring& className, const std::wstring& title,
                   std::chrono::milliseconds limit) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        const std::vector<HWND> windows = TopWindows(process, className, title);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
      },
      limit);
  return found;
}

// The texts of the non-empty Static children are joined with newlines, in child order.
std::wstring MessageText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != L"Static") continue;
    const std::wstring part = TextOf(child);
    if (part.empty()) continue;
    if (!text.empty()) text += L"\n";
    text += part;
  }
  return text;
}

HWND FileNameBox(HWND dialog) {
  // The edit of the file name combo box (cmb13) of the Explorer-style
  // dialog, or the edit (edt1) of the old one.
  HWND name = GetDlgItem(dialog, 0x47C);
  // Descends from ComboBoxEx32 to ComboBox to Edit. If the control is absent or a step finds
  // nothing, the old dialog's edit is used.
  if (name && ClassOf(name) == L"ComboBoxEx32") name = FindWindowExW(name, nullptr, L"ComboBox", nullptr);
  if (name && ClassOf(name) == L"ComboBox") name = FindWindowExW(name, nullptr, L"Edit", nullptr);
  return name ? name : GetDlgItem(dialog, 0x480);
}

// The click is posted, so the call returns before the dialog handles it. A click that opens a
// modal dialog would otherwise hold the test until that dialog closed.
void Click(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// This is sent rather than posted, so the text is in place before a click posted afterwards is
// handled.
void SetText(HWND edit, const std::wstring& text) {
  SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 10000, nullptr);
}

// Notification code 0 and no control handle, as a menu item sends.
void Command(HWND window, int id) { PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

RemoteMemory::RemoteMemory(HWND owner, std::size_t size) {
  DWORD process = 0;
  GetWindowThreadProcessId(owner, &process);
  process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
  // When allocation fails address_ stays unset by this call, and Write and Read report false.
  if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

RemoteMemory::~RemoteMemory() {
  if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  if (process_) CloseHandle(process_);
}

// Succeeds only when every byte was copied. offset counts from the start of the remote block.
bool RemoteMemory::Write(const void* data, std::size_t size, std::size_t offset) {
  SIZE_T done = 0;
  return address_ && WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, &done) &&
         done == size;
}

bool RemoteMemory::Read(void* data, std::size_t size, std::size_t offset) const {
  SIZE_T done = 0;
  return address_ && ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, &done) &&
         done == size;
}

// The low word of the reply is the length in characters. Status-bar messages carry a pointer into
// the receiving process, so the text is copied into a remote buffer and read back. Example:
// "SUCCESS!" has length 8, so 9 wide characters (18 bytes) are allocated. The result is cut at the
// first NUL.
std::wstring StatusText(HWND statusBar, int part) {
  const auto length = LOWORD(SendMessageW(statusBar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0));
  RemoteMemory memory(statusBar, (length + 1u) * sizeof(wchar_t));
  SendMessageW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(memory.Address()));
  std::wstring text(length + 1u, L'\0');
  if (!memory.Read(text.data(), text.size() * sizeof(wchar_t))) return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

int ListCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// A negative count, or one past the end, means the rest of the list. With 0x8000 items, first
// 0x7FFE and count 10 give 2 lines, and a first beyond the end gives none. The remote block holds
// the LVITEMW at offset 0 and a 256-character text buffer right after it, which pszText points to
// in the target's address space. Only column 0 is read, and a longer text is cut to 255
// characters.
std::vector<std::wstring> ListLines(HWND list, int first, int count) {
  const int total = ListCount(list);
  if (count < 0 || first + count > total) count = std::max(0, total - first);
  constexpr int kChars = 256;
  RemoteMemory memory(list, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  std::vector<std::wstring> lines;
  for (int i = first; i < first + count; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(memory.Address()) + sizeof(LVITEMW));
    item.cchTextMax = kChars;
    memory.Write(&item, sizeof item);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(memory.Address()));
    wchar_t text[kChars] = {};
    memory.Read(text, sizeof text, sizeof(LVITEMW));
    text[kChars - 1] = L'\0';
    lines.emplace_back(text);
  }
  return lines;
}

bool ToolEnabled(HWND toolBar, int command) {
  return SendMessageW(toolBar, TB_ISBUTTONENABLED, static_cast<WPARAM>(command), 0) != 0;
}

namespace {

// The layout of GDI+'s startup input for version 1, declared here because the library is loaded at
// run time rather than linked. The function types below match the flat API entries that are looked
// up.
struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
using Startup = int(WINAPI*)(ULONG_PTR*, const GdiplusStartupInput*, void*);
using Shutdown = void(WINAPI*)(ULONG_PTR);
using FromHbitmap = int(WINAPI*)(HBITMAP, HPALETTE, void**);
using SaveToFile = int(WINAPI*)(void*, const WCHAR*, const CLSID*, const void*);
using Dispose = int(WINAPI*)(void*);

// GDI+'s PNG encoder.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

}  // namespace

// The pixels come from the screen under the window's rectangle, so anything covering it is
// captured too. CAPTUREBLT includes layered windows. False comes back if the rectangle cannot be
// read.
bool SaveWindowPicture(HWND window, const fs::path& png) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return false;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
  // The old object is put back before the DC goes, so the bitmap is no longer selected into a DC
  // when GDI+ reads it.
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  bool saved = false;
  if (HMODULE gdiplus = LoadLibraryW(L"gdiplus.dll")) {
    auto startup = reinterpret_cast<Startup>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdiplusStartup")));
    auto shutdown = reinterpret_cast<Shutdown>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdiplusShutdown")));
    auto fromHbitmap =
        reinterpret_cast<FromHbitmap>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipCreateBitmapFromHBITMAP")));
    auto save = reinterpret_cast<SaveToFile>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipSaveImageToFile")));
    auto dispose = reinterpret_cast<Dispose>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipDisposeImage")));
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    // All five entries must resolve and startup must return 0 (Ok). Otherwise nothing is saved and
    // the result is false.
    if (startup && shutdown && fromHbitmap && save && dispose && startup(&token, &input, nullptr) == 0) {
      void* image = nullptr;
      if (fromHbitmap(bitmap, nullptr, &image) == 0) {
        saved = save(image, png.wstring().c_str(), &kPngEncoder, nullptr) == 0;
        dispose(image);
      }
      // Shutdown comes only after the image is disposed, and only when startup succeeded. The
      // bitmap is deleted below on every path.
      shutdown(token);
    }
    FreeLibrary(gdiplus);
  }
  DeleteObject(bitmap);
  return saved;
}

}  // namespace morvane::wintest
