/*
 * Session gives each run a temporary folder holding copies of morvane.exe and Morvane.html, plus a
 * Morvane.ini that selects the simulated adapter and carries the caller's [SIM] and [DEVICE] text.
 * Start launches the program in that folder with MORVANE_SIM_FLASHFILE pointing at flash.bin
 * there. The window getters then find controls of the first started program by class and id. Start
 * must come before any getter, since Running reads programs_.front().
 */
#include "tests/win32gui/session.h"

#include <commctrl.h>

#include <fstream>
#include <iterator>

#include "app/win32/resource.h"

namespace morvane::wintest {

Session::Session(const std::string& tag, SessionOptions options) : folder_(tag) {
  const fs::path from = ProgramFolder();
  // copy_file throws when either file is not beside this test program, so a session without them
  // never gets built.
  fs::copy_file(from / "morvane.exe", folder_.Path() / "morvane.exe");
  fs::copy_file(from / "Morvane.html", folder_.Path() / "Morvane.html");
  if (options.config) {
    std::ofstream ini(Config(), std::ios::binary);
    // The sim and devices text is written as given, with its own line ends, between fixed headers.
    // With config false no ini is written at all.
    ini << "[I2C]\r\nAdapter=sim\r\n[SIM]\r\n" << options.sim << "[DEVICE]\r\n" << options.devices;
  }
}

// Clearing first makes each Program close or end its process before the folder holding its files
// is removed.
Session::~Session() { programs_.clear(); }

Program& Session::Start() {
  // Every copy gets the same flash file path, so a second start shares the first one's simulated
  // flash.
  programs_.push_back(std::make_unique<Program>(
      folder_.Path() / "morvane.exe", folder_.Path(),
      std::vector<std::pair<std::wstring, std::wstring>>{{L"MORVANE_SIM_FLASHFILE", FlashFile().wstring()}}));
  return *programs_.back();
}

// An empty title matches any title. The result is null if no such window appears within
// WaitForWindow's limit. The getters below call Main again, so each of them waits too.
HWND Session::Main() { return WaitForWindow(Running().Id(), L"MorvaneMain", L""); }

HWND Session::Panel() { return GetDlgItem(Main(), IDC_PANEL); }
HWND Session::StatusBar() { return GetDlgItem(Main(), IDC_STATUSBAR); }
HWND Session::ToolBar() { return GetDlgItem(Main(), IDC_TOOLBAR); }
HWND Session::MdiClient() { return GetDlgItem(Main(), IDC_MDICLIENT); }

// The first buffer child found, or null when no buffer is open.
HWND Session::BufferWindow() { return FindWindowExW(MdiClient(), nullptr, L"MorvaneBuffer", nullptr); }

HWND Session::Dump() {
  HWND window = BufferWindow();
  return window ? GetDlgItem(window, IDC_DUMP) : nullptr;
}

std::wstring Session::Field(int id) { return TextOf(GetDlgItem(Panel(), id)); }

std::wstring Session::Status(int part) { return StatusText(StatusBar(), part); }

bool Session::WaitForStatus(const std::wstring& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Status() == text; }, limit);
}

// Also waits for the box to close, so a following call does not find the same box again.
std::wstring Session::AnswerMessage(int button) {
  HWND box = WaitForWindow(Running().Id(), L"#32770", L"Morvane");
  if (!box) return L"(none)";
  const std::wstring text = MessageText(box);
  Click(box, button);
  WaitUntil([&] { return !IsWindow(box); });
  return text;
}

HWND Session::Dialog(const std::wstring& title) { return WaitForWindow(Running().Id(), L"#32770", title); }

// Each step waits for its dialog, and if one does not come the load stops silently. fileType 1
// selects Intel hex; any other value selects binary.
void Session::Load(const fs::path& file, int fileType) {
  Do(IDM_LOAD);
  HWND open = Dialog(L"Open");
  if (!open) return;
  SetText(FileNameBox(open), file.wstring());
  Click(open, IDOK);
  HWND type = Dialog(L"File Type");
  if (!type) return;
  SendDlgItemMessageW(type, fileType == 1 ? IDC_INTELHEX : IDC_BINARY, BM_CLICK, 0, 0);
  Click(type, IDOK);
}

void Session::Do(int command) { Command(Main(), command); }

fs::path Session::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const fs::path file = folder_.Path() / name;
  // The stream is a temporary, closed at the end of this statement, so the file is complete when
  // its name is returned.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> Session::Read(const fs::path& file) const {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes come from a 32-bit recurrence that wraps modulo 2^32 and is seeded from seed. Each byte is
// bits 16 to 23 of the new state, and 0xFF becomes 0x5A. The marks then go into each 0x10000
// block, each only if it lies inside size. A 0x80000 image gets them at 0x6, 0xE, 0x10006 and so
// on up to 0x7000E; an image of 10 bytes gets only offset 6.
std::vector<uint8_t> IapImage(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(state >> 16);
    if (b == 0xFF) b = 0x5A;
    bytes[i] = b;
  }
  for (std::size_t block = 0; block < size; block += 0x10000) {
    if (block + 6 < size) bytes[block + 6] = 0xC2;
    if (block + 14 < size) bytes[block + 14] = 0xD2;
  }
  return bytes;
}

}  // namespace morvane::wintest
