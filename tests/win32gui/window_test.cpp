// The Windows program's window, driven as a user drives it: morvane.exe
// runs in a folder of its own on the simulated chip, its flash in a file
// there; the test sends its menu commands, answers its dialogs and checks
// what the window shows and what the flash holds. Runs under wine on a
// display of its own (run-window-tests).
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/win32/resource.h"
#include "image/buffer.h"
#include "tests/win32gui/session.h"

namespace morvane::wintest {
namespace {

std::wstring DumpLine(const std::vector<uint8_t>& bytes, uint32_t addr) {
  std::string line;
  AppendHexDumpLine(line, addr, bytes.data() + addr,
                    static_cast<unsigned>(std::min<std::size_t>(16, bytes.size() - addr)));
  return std::wstring(line.begin(), line.end());
}

std::wstring Slot(const Session& s, int n) {
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(L"Olders", std::to_wstring(n).c_str(), L"", value, 1024, s.Config().wstring().c_str());
  return value;
}

std::vector<std::wstring> Slots(const Session& s) {
  std::vector<std::wstring> slots;
  for (int n = 1; n <= 8; ++n) slots.push_back(Slot(s, n));
  return slots;
}

// What a write leaves in the flash: the image, but for the 256 bytes after
// the boot area, which no job programs.
void ExpectFlashHolds(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image, uint32_t bootSize = 0x2000) {
  ASSERT_EQ(flash.size(), image.size());
  std::size_t differences = 0;
  for (std::size_t i = 0; i < image.size(); ++i)
    if ((i < bootSize || i >= bootSize + 0x100) && flash[i] != image[i]) ++differences;
  EXPECT_EQ(differences, 0u);
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Starts the program and waits until its main window is there.
HWND Ready(Session& s) {
  s.Start();
  return s.Main();
}

TEST(Window, StartsReadyForTheDeviceOfTheChipsFlashId) {
  Session s("ready");
  HWND main = Ready(s);
  ASSERT_TRUE(main);
  EXPECT_EQ(TextOf(main), L"Morvane");
  EXPECT_TRUE(s.WaitForStatus(L"BF01"));
  EXPECT_EQ(s.Field(IDC_DEVSTART), L"0");
  EXPECT_EQ(s.Field(IDC_DEVEND), L"0FFFF");
  EXPECT_EQ(s.Field(IDC_BUFSTART), L"0");
  EXPECT_EQ(s.Field(IDC_BUFEND), L"0FFFF");
  EXPECT_EQ(TextOf(GetDlgItem(s.Panel(), IDC_DEVICES)), L"SIM-64K");
  EXPECT_EQ(TextOf(GetDlgItem(s.Panel(), IDC_SLAVES)), L"7E");
  EXPECT_EQ(s.Status(2).rfind(L"Simulated chip: ", 0), 0u) << s.Status(2);
  for (int command : {IDM_LOAD, IDM_SAVE, IDM_READDEVICE, IDM_WRITEDEVICE, IDM_VERIFYDEVICE, IDM_RESTARTDEVICE,
                      IDM_LOCKBOOTBLOCK, IDM_ERASECHIP})
    EXPECT_TRUE(ToolEnabled(s.ToolBar(), command)) << command;
  EXPECT_FALSE(ToolEnabled(s.ToolBar(), IDM_ENTERIAP));
  EXPECT_FALSE(Enabled(s.Panel(), IDC_CANCELJOB));
  EXPECT_FALSE(s.BufferWindow());

  // A command's long hint shows while its menu entry is selected.
  SendMessageW(main, WM_MENUSELECT, MAKEWPARAM(IDM_WRITEDEVICE, MF_STRING), reinterpret_cast<LPARAM>(GetMenu(main)));
  EXPECT_TRUE(SendMessageW(s.StatusBar(), SB_ISSIMPLE, 0, 0));
  EXPECT_EQ(s.Status(), L"Write the content in the buffer to the device.");
  SendMessageW(main, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  EXPECT_FALSE(SendMessageW(s.StatusBar(), SB_ISSIMPLE, 0, 0));
  EXPECT_EQ(s.Status(), L"BF01");

  s.Do(IDM_EXIT);
  EXPECT_EQ(s.Running().WaitForExit(), 0u);
}

TEST(Window, WithoutImageEachCommandSaysWhatItNeeds) {
  Session s("noimage");
  ASSERT_TRUE(Ready(s));
  const struct {
    int command;
    const wchar_t* text;
  } cases[] = {
      {IDM_WRITEDEVICE, L"Please Load the File you want to burn"},
      {IDM_VERIFYDEVICE, L"Please Load the File you want to verify"},
      {IDM_SAVE, L"There is nothing in buffer to save!"},
  };
  for (const auto& c : cases) {
    s.Do(c.command);
    EXPECT_EQ(s.AnswerMessage(), c.text);
  }
  EXPECT_FALSE(s.BufferWindow());
}

TEST(Window, LoadShowsTheDumpAndWriteWithVerifyPutsTheImageIntoTheFlash) {
  Session s("write");
  const std::vector<uint8_t> image = IapImage(0x10000);
  // A name of this run's own, to be found among the shell's recent documents.
  const std::string name = "firmware-" + std::to_string(GetCurrentProcessId()) + ".bin";
  const fs::path file = s.Write(name, image);
  ASSERT_TRUE(Ready(s));
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() && ListCount(s.Dump()) == 0x1000; }));
  EXPECT_EQ(TextOf(s.BufferWindow()), file.wstring());
  EXPECT_EQ(ListLines(s.Dump(), 0, 2), (std::vector<std::wstring>{DumpLine(image, 0), DumpLine(image, 16)}));
  EXPECT_EQ(ListLines(s.Dump(), 0xFFF, 1), std::vector<std::wstring>{DumpLine(image, 0xFFF0)});
  EXPECT_EQ(s.Field(IDC_DEVEND), L"FFFF");
  EXPECT_EQ(s.Field(IDC_BUFEND), L"FFFF");
  EXPECT_EQ(Slot(s, 1), std::wstring(name.begin(), name.end()));  // inside the program's folder: relative
  wchar_t recent[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_RECENT, nullptr, 0, recent)));
  EXPECT_TRUE(fs::exists(fs::path(recent) / (name + ".lnk"))) << "not among the shell's recent documents";

  s.Do(IDM_WRITEDEVICE);
  ASSERT_TRUE(s.WaitForStatus(L"SUCCESS!"));
  EXPECT_TRUE(ToolEnabled(s.ToolBar(), IDM_WRITEDEVICE));
  EXPECT_FALSE(Enabled(s.Panel(), IDC_CANCELJOB));
  s.Do(IDM_EXIT);
  ASSERT_EQ(s.Running().WaitForExit(), 0u);
  ExpectFlashHolds(s.Read(s.FlashFile()), image);
}

TEST(Window, WithoutVerifyAfterWriteAWriteIsDoneUncompared) {
  Session s("noverify");
  const fs::path file = s.Write("firmware.bin", IapImage(0x10000, 2));
  ASSERT_TRUE(Ready(s));
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() != nullptr; }));
  s.Do(IDM_VERIFYAFTERWRITE);
  s.Do(IDM_WRITETILLSUCCESS);  // greyed with Verify After Write off: nothing happens
  s.Do(IDM_WRITEDEVICE);
  EXPECT_TRUE(s.WaitForStatus(L"Done The flash was not compared with the image."));
}

TEST(Window, WriteTillSuccessWritesAgainFromTheDifferingPageOrSaysWhereItGaveUp) {
  const struct {
    const char* deafCells;
    std::wstring status;  // how the chain ends
  } cases[] = {
      // The cell at 1234 takes no value the first time it is programmed:
      // the rewrite from its page mends it.
      {"1234*1", L"SUCCESS!"},
      // It never takes one: the chain gives up on its page and says where.
      {"1234", L"FAILED! Chip Addr : 00001234, Buffer Addr : 00001234 "
               L"The page at 00001200 still differs after 3 rewrites."},
  };
  for (const auto& c : cases) {
    SessionOptions options;
    options.sim = std::string("FlashSize=0x10000\nDeafCells=") + c.deafCells + "\n";
    Session s("tillsuccess", options);
    const std::vector<uint8_t> image = IapImage(0x10000, 3);
    const fs::path file = s.Write("firmware.bin", image);
    ASSERT_TRUE(Ready(s));
    s.Load(file, 0);
    ASSERT_TRUE(WaitUntil([&] { return s.Dump() != nullptr; }));
    s.Do(IDM_WRITEDEVICE);
    EXPECT_TRUE(WaitUntil([&] {
      return ToolEnabled(s.ToolBar(), IDM_WRITEDEVICE) && s.Status().rfind(c.status.substr(0, 7), 0) == 0;
    })) << c.deafCells;
    EXPECT_EQ(s.Status(), c.status) << c.deafCells;
    s.Do(IDM_EXIT);
    ASSERT_EQ(s.Running().WaitForExit(), 0u);
    if (c.status == L"SUCCESS!") ExpectFlashHolds(s.Read(s.FlashFile()), image);
  }
}

TEST(Window, VerifyFindsTheDifferenceAndNamesItsAddress) {
  Session s("verify");
  const std::vector<uint8_t> image = IapImage(0x10000, 4);
  std::vector<uint8_t> flash = image;
  flash[0x4321] ^= 0x01;
  s.Write("flash.bin", flash);
  const fs::path file = s.Write("firmware.bin", image);
  ASSERT_TRUE(Ready(s));
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() != nullptr; }));
  s.Do(IDM_VERIFYDEVICE);
  ASSERT_TRUE(WaitUntil([&] { return s.Status().rfind(L"FAILED!", 0) == 0 && ToolEnabled(s.ToolBar(), IDM_VERIFYDEVICE); }));
  EXPECT_NE(s.Status().find(L"Chip Addr : 00004321, Buffer Addr : 00004321"), std::wstring::npos) << s.Status();
  s.Do(IDM_EXIT);
  ASSERT_EQ(s.Running().WaitForExit(), 0u);
  EXPECT_EQ(s.Read(s.FlashFile()), flash);  // a verify changes nothing
}

TEST(Window, ReadFillsABufferWindowWhichSaveWrites) {
  Session s("read");
  const std::vector<uint8_t> flash = IapImage(0x10000, 5);
  s.Write("flash.bin", flash);
  ASSERT_TRUE(Ready(s));
  s.Do(IDM_READDEVICE);
  ASSERT_TRUE(s.WaitForStatus(L"SUCCESS!"));
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() && ListCount(s.Dump()) == 0x1000; }));
  EXPECT_EQ(TextOf(s.BufferWindow()), L"buffer");
  EXPECT_EQ(ListLines(s.Dump(), 0x432, 1), std::vector<std::wstring>{DumpLine(flash, 0x4320)});

  s.Do(IDM_SAVE);
  HWND save = s.Dialog(L"Save to Bin file");
  ASSERT_TRUE(save);
  HWND name = FileNameBox(save);
  EXPECT_EQ(TextOf(name), L"buffer.bin");  // the image's name with .bin
  const fs::path back = s.Folder() / "back.bin";
  SetText(name, back.wstring());
  Click(save, IDOK);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(back) && fs::file_size(back) == flash.size(); }));
  EXPECT_EQ(s.Read(back), flash);
}

TEST(Window, CancelStopsTheWriteAndTheCommandsComeBack) {
  SessionOptions options;
  options.sim = "FlashSize=0x100000\nFlashId=BF03\n";
  options.devices = "SIM-1M=0xBF03,0xFF,0,0,0xFFFFF\n";
  Session s("cancel", options);
  const fs::path file = s.Write("firmware.bin", IapImage(0x100000, 6));
  ASSERT_TRUE(Ready(s));
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() != nullptr; }));
  s.Do(IDM_WRITEDEVICE);
  ASSERT_TRUE(WaitUntil([&] { return Enabled(s.Panel(), IDC_CANCELJOB); }));
  // While it runs, the commands and the fields are off.
  EXPECT_FALSE(ToolEnabled(s.ToolBar(), IDM_LOAD));
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(s.Panel(), IDC_DEVEND), GWL_STYLE) & ES_READONLY);
  Click(s.Panel(), IDC_CANCELJOB);
  ASSERT_TRUE(s.WaitForStatus(L"Canceled"));
  EXPECT_TRUE(WaitUntil([&] { return ToolEnabled(s.ToolBar(), IDM_WRITEDEVICE); }));
  EXPECT_FALSE(Enabled(s.Panel(), IDC_CANCELJOB));
  EXPECT_FALSE(GetWindowLongW(GetDlgItem(s.Panel(), IDC_DEVEND), GWL_STYLE) & ES_READONLY);
}

TEST(Window, RecentFilesKeepTheirOrderDropTheGoneAndOpenFromTheMenu) {
  Session s("recent");
  std::vector<std::wstring> names;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    s.Write(name, IapImage(32, static_cast<uint8_t>(i)));
    names.push_back(std::wstring(name.begin(), name.end()));
  }
  // A list of eight whose second entry has gone.
  const std::wstring ini = s.Config().wstring();
  const wchar_t* stored[] = {L"f1.bin", L"gone.bin", L"f2.bin", L"f3.bin", L"f4.bin", L"f5.bin", L"f6.bin", L"f7.bin"};
  for (int n = 1; n <= 8; ++n)
    WritePrivateProfileStringW(L"Olders", std::to_wstring(n).c_str(), stored[n - 1], ini.c_str());
  ASSERT_TRUE(Ready(s));
  // Device set-up builds the menu: the gone entry is compacted away.
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  EXPECT_EQ(Slot(s, 2), L"f2.bin");
  EXPECT_EQ(Slot(s, 7), L"f7.bin");
  EXPECT_EQ(Slot(s, 8), L"");

  // Entry 5 (f5.bin) opens its file and goes to the head.
  s.Do(IDM_RECENTFILE + 5);
  HWND type = s.Dialog(L"File Type");
  ASSERT_TRUE(type);
  Click(type, IDOK);
  ASSERT_TRUE(WaitUntil([&] { return s.BufferWindow() && TextOf(s.BufferWindow()) == (s.Folder() / "f5.bin").wstring(); }));
  EXPECT_TRUE(WaitUntil([&] {
    return Slots(s) == std::vector<std::wstring>{L"f5.bin", L"f1.bin", L"f2.bin", L"f3.bin",
                                                 L"f4.bin", L"f6.bin", L"f7.bin", L""};
  }));

  // A new file fills the list; a ninth drops the oldest.
  s.Load(s.Folder() / "f8.bin", 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Slots(s) == std::vector<std::wstring>{L"f8.bin", L"f5.bin", L"f1.bin", L"f2.bin",
                                                 L"f3.bin", L"f4.bin", L"f6.bin", L"f7.bin"};
  }));
  s.Write("f9.bin", IapImage(32, 9));
  s.Load(s.Folder() / "f9.bin", 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Slots(s) == std::vector<std::wstring>{L"f9.bin", L"f8.bin", L"f5.bin", L"f1.bin",
                                                 L"f2.bin", L"f3.bin", L"f4.bin", L"f6.bin"};
  }));
  ASSERT_TRUE(WaitUntil([&] { return s.BufferWindow() && TextOf(s.BufferWindow()) == (s.Folder() / "f9.bin").wstring(); }));

  // The file-type dialog cancelled loads nothing, yet its file heads the list.
  s.Do(IDM_RECENTFILE + 5);  // f2.bin
  type = s.Dialog(L"File Type");
  ASSERT_TRUE(type);
  Click(type, IDCANCEL);
  EXPECT_TRUE(WaitUntil([&] {
    return Slots(s) == std::vector<std::wstring>{L"f2.bin", L"f9.bin", L"f8.bin", L"f5.bin",
                                                 L"f1.bin", L"f3.bin", L"f4.bin", L"f6.bin"};
  }));
  EXPECT_EQ(TextOf(s.BufferWindow()), (s.Folder() / "f9.bin").wstring());
}

TEST(Window, ASecondCopyOnTheSameBusIsRefused) {
  Session s("second");
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  Program& second = s.Start();
  HWND box = WaitForWindow(second.Id(), L"#32770", L"VELQ I2C Error");
  ASSERT_TRUE(box);
  const std::wstring text = MessageText(box);
  EXPECT_EQ(text.rfind(L"Can not connect VELQ via I2C.", 0), 0u) << text;
  // The two copies may meet at the flash file's own lock, whose holder
  // Windows does not name: the refusal says the bus is held either way.
  EXPECT_NE(text.find(L"The bus is held by another process"), std::wstring::npos) << text;
  Click(box, IDOK);
  EXPECT_EQ(second.WaitForExit(), 1u);
  EXPECT_TRUE(s.Running().Running());
  EXPECT_EQ(s.Status(), L"BF01");
}

TEST(Window, WithoutIapFirmwareOnlyEnterIapIsOffered) {
  SessionOptions options;
  options.sim = "FlashSize=0x10000\nIap=0\n";
  Session s("noiap", options);
  s.Start();
  EXPECT_EQ(s.AnswerMessage(), L"No IAP found!");
  ASSERT_TRUE(s.Main());
  for (int command : {IDM_LOAD, IDM_SAVE, IDM_READDEVICE, IDM_WRITEDEVICE, IDM_VERIFYDEVICE, IDM_RESTARTDEVICE,
                      IDM_LOCKBOOTBLOCK, IDM_ERASECHIP})
    EXPECT_FALSE(ToolEnabled(s.ToolBar(), command)) << command;
  EXPECT_TRUE(ToolEnabled(s.ToolBar(), IDM_ENTERIAP));
  // A command that is off does nothing, however it is asked for.
  s.Do(IDM_WRITEDEVICE);
  s.Do(IDM_ABOUT);
  HWND about = s.Dialog(L"About");
  ASSERT_TRUE(about);
  EXPECT_EQ(TextOf(GetDlgItem(about, IDC_PRODUCTNAME)), L"Morvane");
  EXPECT_EQ(TextOf(GetDlgItem(about, IDC_VERSION)), L"Version 4.0.9.4");
  Click(about, IDOK);
  EXPECT_TRUE(TopWindows(s.Running().Id(), L"#32770", L"Morvane").empty());
}

TEST(Window, EnterIapBringsAChipWithoutIapFirmwareToReady) {
  SessionOptions options;
  options.sim = "FlashSize=0x10000\nIap=0\n";
  Session s("enteriap", options);
  s.Start();
  EXPECT_EQ(s.AnswerMessage(), L"No IAP found!");
  ASSERT_TRUE(s.Main());
  s.Do(IDM_ENTERIAP);
  EXPECT_EQ(s.AnswerMessage(), L"Please reset system to start IAP");
  // The chip is waited for while a dialog offers to give up; the simulated
  // chip held in the entry pattern long enough resets into its IAP firmware.
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  EXPECT_TRUE(TopWindows(s.Running().Id(), L"#32770", L"Enter IAP").empty());
  EXPECT_TRUE(ToolEnabled(s.ToolBar(), IDM_WRITEDEVICE));
  EXPECT_FALSE(ToolEnabled(s.ToolBar(), IDM_ENTERIAP));
  EXPECT_EQ(s.Field(IDC_DEVEND), L"0FFFF");
}

TEST(Window, LockBootBlockGreysItselfOnceTheChipReportsTheBlockLocked) {
  Session s("lock");
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  ASSERT_TRUE(ToolEnabled(s.ToolBar(), IDM_LOCKBOOTBLOCK));
  s.Do(IDM_LOCKBOOTBLOCK);
  ASSERT_TRUE(s.WaitForStatus(L""));
  EXPECT_TRUE(WaitUntil([&] { return !ToolEnabled(s.ToolBar(), IDM_LOCKBOOTBLOCK); }));
  EXPECT_TRUE(ToolEnabled(s.ToolBar(), IDM_ERASECHIP));
  // Asked for all the same, it does nothing.
  s.Do(IDM_LOCKBOOTBLOCK);
  s.Do(IDM_RESTARTDEVICE);
  EXPECT_TRUE(s.WaitForStatus(L""));
  EXPECT_FALSE(ToolEnabled(s.ToolBar(), IDM_LOCKBOOTBLOCK));
}

TEST(Window, TheStartAndEndFieldsTakeOnlyHexDigits) {
  Session s("typing");
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  const struct {
    int field;
    const wchar_t* typed;
    const wchar_t* shown;
  } cases[] = {
      {IDC_DEVSTART, L"1g x-F\b", L"01"},   // g, blank, x and - dropped; F typed, then taken back
      {IDC_DEVEND, L"aB", L"0FFFFaB"},
      {IDC_BUFSTART, L"\r\t9", L"09"},
      {IDC_BUFEND, L"g!", L"0FFFFg!"},      // no filter
  };
  for (const auto& c : cases) {
    HWND edit = GetDlgItem(s.Panel(), c.field);
    SendMessageW(edit, EM_SETSEL, 0x7FFF, 0x7FFF);
    for (const wchar_t* p = c.typed; *p; ++p) SendMessageW(edit, WM_CHAR, *p, 1);
    EXPECT_EQ(TextOf(edit), c.shown) << c.field;
  }
}

TEST(Window, ClosingDuringAWriteStopsItFirst) {
  SessionOptions options;
  options.sim = "FlashSize=0x100000\nFlashId=BF03\n";
  options.devices = "SIM-1M=0xBF03,0xFF,0,0,0xFFFFF\n";
  Session s("closing", options);
  const fs::path file = s.Write("firmware.bin", IapImage(0x100000, 8));
  ASSERT_TRUE(Ready(s));
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() != nullptr; }));
  s.Do(IDM_WRITEDEVICE);
  ASSERT_TRUE(WaitUntil([&] { return Enabled(s.Panel(), IDC_CANCELJOB); }));
  PostMessageW(s.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(s.Running().WaitForExit(), 0u);
}

TEST(Window, HelpWithoutItsDocumentSaysSo) {
  Session s("help");
  fs::remove(s.Folder() / "Morvane.html");
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.WaitForStatus(L"BF01"));
  s.Do(IDM_HELP);
  const std::wstring text = s.AnswerMessage();
  EXPECT_EQ(text, L"The help document " + (s.Folder() / "Morvane.html").wstring() + L" cannot be read.");
}

TEST(Window, WithoutConfigurationItSaysSoAndEnds) {
  SessionOptions options;
  options.config = false;
  Session s("noconfig", options);
  s.Start();
  EXPECT_EQ(s.AnswerMessage(), L"No device configuration file found!");
  EXPECT_EQ(s.Running().WaitForExit(), 0u);
}

TEST(Window, A16MiBImageShowsAtOnce) {
  SessionOptions options;
  options.sim = "FlashSize=0x1000000\nFlashId=BF04\n";
  options.devices = "SIM-16M=0xBF04,0xFF,0,0,0xFFFFFF\n";
  Session s("large", options);
  const std::vector<uint8_t> image = IapImage(0x1000000, 7);
  const fs::path file = s.Write("large.bin", image);
  ASSERT_TRUE(Ready(s));
  const auto start = std::chrono::steady_clock::now();
  s.Load(file, 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Dump() && ListCount(s.Dump()) == 0x100000; }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(ListLines(s.Dump(), 0xFFFFF, 1), std::vector<std::wstring>{DumpLine(image, 0xFFFFF0)});
  EXPECT_EQ(s.Field(IDC_DEVEND), L"FFFFFF");
  // Through the Open dialog, the file-type dialog, the file read and the
  // marks checked in 256 blocks; the dump itself formats only what shows.
  EXPECT_LT(took, std::chrono::seconds(20));
  std::printf("16 MiB image loaded and shown in %lld ms\n", static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace morvane::wintest
