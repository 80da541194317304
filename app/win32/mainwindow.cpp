#include "app/win32/mainwindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "app/win32/bufferwin.h"
#include "app/win32/dialogs.h"
#include "app/win32/dumpview.h"
#include "app/win32/linkui.h"
#include "app/win32/resource.h"
#include "app/win32/text.h"
#include "image/iap_marks.h"
#include "shell/texts.h"

namespace morvane::win32 {
namespace {

constexpr char kHelpFileName[] = "Morvane.html";
constexpr int kPanel0Width = 300;
constexpr int kInitialWidth = 716;
constexpr int kInitialHeight = 507;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The screen cursor shows the hourglass while the object lives.
class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)))) {}
  ~WaitCursor() { SetCursor(previous_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// The tool bar's buttons, left to right; image is the button's picture in
// res/toolbar.bmp, and -1 a separator.
struct ToolButton {
  int command;
  int image;
  const wchar_t* hint;
};
constexpr ToolButton kToolButtons[] = {
    {IDM_LOAD, 0, L"Load File"},
    {IDM_SAVE, 1, L"Save To File"},
    {0, -1, nullptr},
    {0, -1, nullptr},
    {IDM_READDEVICE, 2, L"Read Device"},
    {IDM_WRITEDEVICE, 3, L"Write Device"},
    {IDM_VERIFYDEVICE, 4, L"Verify Device"},
    {IDM_RESTARTDEVICE, 5, L"Restart Device"},
    {IDM_LOCKBOOTBLOCK, 6, L"Lock BootBlock"},
    {IDM_ERASECHIP, 7, L"Erase Chip"},
    {0, -1, nullptr},
    {IDM_ENTERIAP, 9, L"Enter IAP"},
};

// The long hints of the commands that have one, shown in the status bar
// while their menu entry is selected.
const wchar_t* LongHint(int command) {
  switch (command) {
    case IDM_WRITEDEVICE: return L"Write the content in the buffer to the device.";
    case IDM_READDEVICE: return L"Read the content from the device to the buffer.";
    default: return nullptr;
  }
}

// The commands the rule of the nine actions switches (besides Lock Boot
// Block and the recent-file entries).
constexpr int kCommands[] = {IDM_WRITEDEVICE, IDM_READDEVICE, IDM_RESTARTDEVICE, IDM_VERIFYDEVICE,
                             IDM_ERASECHIP,   IDM_LOAD,       IDM_SAVE,          IDM_HELP};

constexpr int kFields[] = {IDC_DEVSTART, IDC_DEVEND, IDC_BUFSTART, IDC_BUFEND};

std::wstring UpperExtension(const std::wstring& name) {
  const std::wstring::size_type slash = name.find_last_of(L"/\\");
  const std::wstring::size_type dot = name.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  std::wstring ext = name.substr(dot);
  CharUpperBuffW(ext.data(), static_cast<DWORD>(ext.size()));
  return ext;
}

// A name for a menu entry: "&" stands for itself.
std::wstring MenuText(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

}  // namespace

// ---- the window ----

TForm1::TForm1(Connection& connection, WinLinkUi& linkUi, std::filesystem::path programDir)
    : connection_(connection),
      linkUi_(linkUi),
      programDir_(std::move(programDir)),
      recent_(connection.ConfigFile(), programDir_),
      runner_(*this) {}

TForm1::~TForm1() {
  // Last resort: a window is closed only once no job runs (OnClose); if it
  // goes otherwise, its job is stopped and waited for first, since it works
  // on this window's image, and its events are still taken.
  if (jobRunning_) {
    closePending_ = true;
    runner_.Cancel();
    MSG message;
    while (jobRunning_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  runner_.Wait();
  linkUi_.SetOwner(nullptr);
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  if (toolImages_) ImageList_Destroy(toolImages_);
}

bool TForm1::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TForm1::WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MORVANE));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MORVANE), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

bool TForm1::Create() {
  HMENU menu = LoadMenuW(Instance(), MAKEINTRESOURCEW(IDR_MAINMENU));
  fileMenu_ = GetSubMenu(menu, 0);
  accelerators_ = LoadAcceleratorsW(Instance(), MAKEINTRESOURCEW(IDR_ACCELERATORS));
  hwnd_ = CreateWindowExW(0, kClassName, Wide(kProgramName).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, kInitialWidth, kInitialHeight, nullptr, menu, Instance(), this);
  if (!hwnd_) return false;
  linkUi_.SetOwner(hwnd_);

  // Wide enough that the buffer window shows whole dump lines beside the
  // panel, where the screen allows; centred on the screen.
  RECT panel{};
  GetWindowRect(panel_, &panel);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int wanted = (panel.right - panel.left) + DumpView::FullLineWidth(hwnd_) + 4 * GetSystemMetrics(SM_CXEDGE) +
                     2 * GetSystemMetrics(SM_CXFRAME);
  const int width = std::min<int>(std::max(kInitialWidth, wanted), work.right - work.left);
  const int height = std::min<int>(kInitialHeight, work.bottom - work.top);
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  UpdateActions();
  if (!connection_.CheckConfig().empty()) {
    ShowMessage(kNoConfigFileText);
    RequestTerminate();
    return true;
  }
  if (connection_.IapRunning()) {
    SetupDevice();
  } else {
    ShowMessage(kNoIapText);
    iapMissing_ = true;
    UpdateActions();
  }
  return true;
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<TForm1*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateChildren();
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_COMMAND:
      if (lParam == 0 || reinterpret_cast<HWND>(lParam) == toolBar_) {
        const int id = LOWORD(wParam);
        if ((id >= IDM_LOAD && id <= IDM_ENTERIAP) || (id > IDM_RECENTFILE && id <= IDM_RECENTFILE + kRecentSlots)) {
          Command(id);
          return 0;
        }
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == TTN_GETDISPINFOW) {
        // The tool bar's hints.
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        for (const ToolButton& button : kToolButtons)
          if (button.hint && static_cast<UINT_PTR>(button.command) == header->idFrom)
            info->lpszText = const_cast<wchar_t*>(button.hint);
        return 0;
      }
      break;
    }
    case WM_MENUSELECT: {
      // A command's long hint in the status bar while its menu entry is
      // selected; the panels come back when the menu closes.
      const UINT flags = HIWORD(wParam);
      if (flags == 0xFFFF && lParam == 0) {
        SendMessageW(statusBar_, SB_SIMPLE, FALSE, 0);
        break;
      }
      const wchar_t* hint = (flags & (MF_POPUP | MF_SEPARATOR)) ? nullptr : LongHint(LOWORD(wParam));
      SendMessageW(statusBar_, SB_SIMPLE, hint != nullptr, 0);
      if (hint) SendMessageW(statusBar_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(hint));
      break;
    }
    case WM_SETCURSOR:
      if (jobRunning_ && reinterpret_cast<HWND>(wParam) != hwnd_ &&
          (reinterpret_cast<HWND>(wParam) == panel_ || IsChild(panel_, reinterpret_cast<HWND>(wParam)))) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)));
        return TRUE;
      }
      break;
    case kJobEvent:
      HandleJobEvent(wParam, lParam);
      return 0;
    case kJobResult: {
      std::unique_ptr<JobResult> result(reinterpret_cast<JobResult*>(lParam));
      EndChain(*result);
      return 0;
    }
    case WinLinkUi::kShowBox:
      return WinLinkUi::ShowSentBox(lParam);
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefFrameProcW(hwnd_, mdiClient_, message, wParam, lParam);
}

void TForm1::CreateChildren() {
  CreateToolBar();
  CreateStatusBar();

  CLIENTCREATESTRUCT client{};
  client.hWindowMenu = nullptr;
  client.idFirstChild = IDM_FIRSTCHILD;
  mdiClient_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"MDICLIENT", nullptr,
                               WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE,
                               0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(IDC_MDICLIENT), Instance(), &client);

  panel_ = CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_PANEL), hwnd_, &TForm1::PanelProc,
                              reinterpret_cast<LPARAM>(this));
  SetWindowLongPtrW(panel_, GWLP_ID, IDC_PANEL);
  for (int field : {IDC_DEVSTART, IDC_DEVEND, IDC_BUFSTART}) FilterHexTyping(GetDlgItem(panel_, field));
  ShowWindow(panel_, SW_SHOW);

  // Until device set-up moves it into the status bar, the progress bar sits
  // in the client area.
  progressBar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 501, 17,
                                 hwnd_, reinterpret_cast<HMENU>(IDC_PROGRESSBAR), Instance(), nullptr);
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
  Layout();
}

void TForm1::CreateToolBar() {
  toolBar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                             WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | TBSTYLE_LIST | CCS_TOP,
                             0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(IDC_TOOLBAR), Instance(), nullptr);
  SendMessageW(toolBar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  toolImages_ = ImageList_LoadImageW(Instance(), MAKEINTRESOURCEW(IDB_TOOLBAR), 24, 0, RGB(0xFF, 0x00, 0xFF),
                                     IMAGE_BITMAP, LR_CREATEDIBSECTION);
  SendMessageW(toolBar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolImages_));
  std::vector<TBBUTTON> buttons;
  for (const ToolButton& b : kToolButtons) {
    TBBUTTON button{};
    if (b.image < 0) {
      button.iBitmap = 6;
      button.fsStyle = BTNS_SEP;
    } else {
      button.iBitmap = b.image;
      button.idCommand = b.command;
      button.fsState = TBSTATE_ENABLED;
      button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
      // Enter IAP shows its caption beside its picture.
      button.iString = b.command == IDM_ENTERIAP ? reinterpret_cast<INT_PTR>(L"Enter IAP") : -1;
    }
    buttons.push_back(button);
  }
  SendMessageW(toolBar_, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
}

void TForm1::CreateStatusBar() {
  statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | SBARS_TOOLTIPS,
                               0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(IDC_STATUSBAR), Instance(), nullptr);
  busText_ = Wide(connection_.BusDescription());
  LayoutStatusBar();
}

void TForm1::LayoutStatusBar() {
  RECT bar{};
  GetClientRect(statusBar_, &bar);
  // The bus description at the right, as wide as its text; the progress bar
  // between it and panel 0.
  HDC dc = GetDC(statusBar_);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(statusBar_, WM_GETFONT, 0, 0));
  HFONT made = nullptr;
  if (!font) {
    // The status bar draws in the system's status font unless given one.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof(LOGFONTW);  // as far as Windows XP knows it
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
      font = made = CreateFontIndirectW(&metrics.lfStatusFont);
  }
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE text{};
  GetTextExtentPoint32W(dc, busText_.c_str(), static_cast<int>(busText_.size()), &text);
  if (old) SelectObject(dc, old);
  if (made) DeleteObject(made);
  ReleaseDC(statusBar_, dc);
  const int grip = GetSystemMetrics(SM_CXVSCROLL);
  // The text, the part's borders and margins, and the size grip over its end.
  const int busWidth = text.cx + 32 + grip;
  // The progress bar keeps at least 100 pixels.
  int edges[3] = {kPanel0Width, std::max(kPanel0Width + 100, static_cast<int>(bar.right) - busWidth), -1};
  SendMessageW(statusBar_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  SendMessageW(statusBar_, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(busText_.c_str()));
  SendMessageW(statusBar_, SB_SETTIPTEXTW, 2, reinterpret_cast<LPARAM>(Wide(kBusTip).c_str()));
  if (progressInStatusBar_) {
    RECT part{};
    SendMessageW(statusBar_, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part));
    MoveWindow(progressBar_, part.left, 2, part.right - part.left, std::min<int>(17, part.bottom - 2), TRUE);
  }
}

void TForm1::Layout() {
  if (!toolBar_ || !statusBar_) return;
  SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
  SendMessageW(statusBar_, WM_SIZE, 0, 0);
  RECT area{}, tools{}, status{};
  GetClientRect(hwnd_, &area);
  GetWindowRect(toolBar_, &tools);
  GetWindowRect(statusBar_, &status);
  const int top = tools.bottom - tools.top;
  const int bottom = area.bottom - (status.bottom - status.top);
  if (panel_) {
    RECT panel{};
    GetWindowRect(panel_, &panel);
    const int panelWidth = panel.right - panel.left;
    MoveWindow(panel_, area.right - panelWidth, top, panelWidth, std::max(0, bottom - top), TRUE);
    if (mdiClient_) MoveWindow(mdiClient_, 0, top, std::max(0, static_cast<int>(area.right) - panelWidth),
                               std::max(0, bottom - top), TRUE);
  }
  if (progressBar_ && !progressInStatusBar_) {
    SetWindowPos(progressBar_, HWND_TOP, 12, top + 360, 501, 17, SWP_NOACTIVATE);
  }
  LayoutStatusBar();
}

INT_PTR CALLBACK TForm1::PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(panel, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(panel, DWLP_USER, lParam);
      return FALSE;
    case WM_COMMAND:
      if (!self) break;
      if (LOWORD(wParam) == IDC_CANCELJOB && HIWORD(wParam) == BN_CLICKED) {
        self->btCancelClick();
        return TRUE;
      }
      if (LOWORD(wParam) == IDC_DEVICES && HIWORD(wParam) == CBN_SELCHANGE) {
        self->ComboBox2Change();
        return TRUE;
      }
      break;
    case WM_SETCURSOR:
      if (self && self->jobRunning_) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)));
        SetWindowLongPtrW(panel, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

bool TForm1::TranslateKeys(MSG& message) {
  if (mdiClient_ && TranslateMDISysAccel(mdiClient_, &message)) return true;
  if (accelerators_ && TranslateAcceleratorW(hwnd_, accelerators_, &message)) return true;
  if (panel_ && IsDialogMessageW(panel_, &message)) return true;
  return false;
}

// ---- what the window shows and says ----

void TForm1::ShowMessage(const std::string& text, UINT icon) {
  MessageBoxW(hwnd_, WideLines(text).c_str(), Wide(kProgramName).c_str(), MB_OK | icon);
}

template <typename Fn>
void TForm1::Guarded(Fn&& fn) {
  // The application's standard exception display: a command that meets an
  // exception ends, its message is shown, and the window stays as it was.
  try {
    fn();
  } catch (const std::exception& error) {
    ShowMessage(error.what(), MB_ICONERROR);
  }
}

void TForm1::RequestTerminate() {
  terminateRequested_ = true;
  if (IsWindowVisible(hwnd_)) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void TForm1::SetStatusPanel(const std::string& text, const std::string& tip) {
  SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  SendMessageW(statusBar_, SB_SETTIPTEXTW, 0, reinterpret_cast<LPARAM>(Wide(tip).c_str()));
}

void TForm1::SetProgress(int position) { SendMessageW(progressBar_, PBM_SETPOS, std::clamp(position, 0, 100), 0); }

void TForm1::MoveProgressBarToStatusBar() {
  if (progressInStatusBar_) return;
  SetParent(progressBar_, statusBar_);
  progressInStatusBar_ = true;
  LayoutStatusBar();
}

std::string TForm1::FieldText(int id) const {
  HWND field = GetDlgItem(panel_, id);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

void TForm1::SetFieldText(int id, const std::string& text) { SetDlgItemTextW(panel_, id, Wide(text).c_str()); }

// ---- the rule of the commands ----

WindowState TForm1::State() const {
  return {deviceReady_, jobRunning_, connection_.BootLocked(), iapMissing_, iapGiveUp_ != nullptr};
}

bool TForm1::CommandEnabled(int id) const {
  const CommandStates states = DecideCommands(State());
  if (id == IDM_LOCKBOOTBLOCK) return states.lockBootBlock;
  if (id == IDM_ENTERIAP) return states.enterIap;
  if (id > IDM_RECENTFILE && id <= IDM_RECENTFILE + kRecentSlots) return states.commands && id - IDM_RECENTFILE <= recentCount_;
  if (id == IDM_WRITETILLSUCCESS) return options_.tillSuccessOffered;
  for (int command : kCommands)
    if (command == id) return states.commands;
  return true;  // Exit, About and Verify After Write are never switched off
}

void TForm1::UpdateActions() {
  const CommandStates states = DecideCommands(State());
  HMENU menu = GetMenu(hwnd_);
  auto enable = [&](int id, bool on) {
    EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    SendMessageW(toolBar_, TB_ENABLEBUTTON, static_cast<WPARAM>(id), MAKELPARAM(on ? TRUE : FALSE, 0));
  };
  for (int id : kCommands) enable(id, states.commands);
  enable(IDM_LOCKBOOTBLOCK, states.lockBootBlock);
  enable(IDM_ENTERIAP, states.enterIap);
  for (int n = 1; n <= recentCount_; ++n) enable(IDM_RECENTFILE + n, states.commands);
  EnableWindow(GetDlgItem(panel_, IDC_CANCELJOB), states.cancel);
  for (int field : kFields) SendDlgItemMessageW(panel_, field, EM_SETREADONLY, states.fieldsReadOnly, 0);
  DrawMenuBar(hwnd_);
}

void TForm1::Command(int id) {
  // A command that is off does nothing, however it is asked for.
  if (!CommandEnabled(id)) return;
  if (id > IDM_RECENTFILE && id <= IDM_RECENTFILE + kRecentSlots) {
    RecentFileClick(id - IDM_RECENTFILE);
    return;
  }
  switch (id) {
    case IDM_LOAD: LoadExecute(); break;
    case IDM_SAVE: SaveExecute(); break;
    case IDM_EXIT: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
    case IDM_WRITEDEVICE: WriteDeviceExecute(); break;
    case IDM_READDEVICE: ReadDeviceExecute(); break;
    case IDM_VERIFYDEVICE: VerifyDeviceExecute(); break;
    case IDM_RESTARTDEVICE: RestartDeviceExecute(); break;
    case IDM_LOCKBOOTBLOCK: LockBootBlockExecute(); break;
    case IDM_ERASECHIP: EraseChipExecute(); break;
    case IDM_VERIFYAFTERWRITE: VerifyAfterWrite1Click(); break;
    case IDM_WRITETILLSUCCESS: WriteTillSuccess1Click(); break;
    case IDM_HELP: Help2Click(); break;
    case IDM_ABOUT: AboutExecute(); break;
    case IDM_ENTERIAP: EnterIAPClick(); break;
    default: break;
  }
}

// ---- device set-up ----

void TForm1::SetupDevice() { ApplySetup(connection_.SetUpDevice()); }

void TForm1::ApplySetup(const DeviceSetup& setup) {
  iapMissing_ = false;
  deviceReady_ = connection_.Ready();
  UpdateActions();
  if (setup.flashIdRead) EnableWindow(GetDlgItem(panel_, IDC_DEVICES), FALSE);  // identified: nothing to choose
  if (!deviceReady_) {
    ShowMessage(connection_.SetupProblem());
    RequestTerminate();
    return;
  }
  const DeviceEntry& device = *setup.device;
  deviceEnd_ = device.deviceEnd;
  HWND devices = GetDlgItem(panel_, IDC_DEVICES);
  SendMessageW(devices, CB_RESETCONTENT, 0, 0);
  const LRESULT item = SendMessageW(devices, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(device.name).c_str()));
  SendMessageW(devices, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(device.pageSize));
  SendMessageW(devices, CB_SETCURSEL, 0, 0);
  ComboBox2Change();

  HWND slaves = GetDlgItem(panel_, IDC_SLAVES);
  SendMessageW(slaves, CB_RESETCONTENT, 0, 0);
  for (uint8_t slave : connection_.Facts().slaves)
    SendMessageW(slaves, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(AddressText(slave, 2)).c_str()));
  SendMessageW(slaves, CB_SETCURSEL, 0, 0);

  MoveProgressBarToStatusBar();
  SetStatusPanel(AddressText(setup.word, 4));
  UpdateRecentMenu();
}

void TForm1::ComboBox2Change() {
  SetFieldText(IDC_DEVEND, AddressText(deviceEnd_, 5));
  SetFieldText(IDC_BUFEND, FieldText(IDC_DEVEND));
  SetFieldText(IDC_DEVSTART, "0");
  SetFieldText(IDC_BUFSTART, "0");
}

// ---- loading and the recent-files list ----

void TForm1::LoadExecute() {
  Guarded([&] {
    SetStatusPanel({});
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = L"Bin files (*.bin)\0*.bin\0Hex files:(*.Hex)\0*.hex\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return;
    OpenImageFile(file.data());
  });
}

void TForm1::OpenImageFile(const std::wstring& name) {
  const bool hex = UpperExtension(name) == L".HEX";
  const int choice = RunFileTypeDialog(hwnd_, hex ? 1 : 0);
  if (choice >= 0) {
    WaitCursor wait;
    SetProgress(1);
    // The window goes before the image it shows.
    CloseBufferWindow();
    buffer_.reset();
    SetProgress(3);
    buffer_ = std::make_unique<TBuffer>(Utf8(name), static_cast<uint32_t>(choice));
    SetProgress(10);
    TBufferFrm* window = CreateBufferWindow(name);
    SetProgress(30);
    try {
      buffer_->Load();
      SetProgress(60);
    } catch (const std::exception& error) {
      ShowMessage(std::string(kIllegalFileTypeText) + "\n\n" + error.what(), MB_ICONWARNING);
    }
    SetProgress(65);
    const std::string end = AddressText(static_cast<uint32_t>(buffer_->Length - 1));
    SetFieldText(IDC_DEVSTART, "0");
    SetFieldText(IDC_DEVEND, end);
    SetFieldText(IDC_BUFEND, end);
    if (window) window->ShowDump();
    SetStatusPanel({});
    SetProgress(100);
  }
  AddRecentFile(name);
  if (!HasIapFunction()) {
    ShowMessage(kNoIapFunctionText);
    CloseBufferWindow();
    SetProgress(0);
  }
}

bool TForm1::HasIapFunction() {
  // The end field as a command reads it; an end below the first mark (or a
  // negative one) covers no block.
  const int32_t end = ReadRangeField(FieldText(IDC_DEVEND));
  if (end < 14) return true;
  return buffer_ && HasIapMarks(*buffer_, static_cast<uint32_t>(end));
}

void TForm1::AddRecentFile(const std::wstring& name) {
  const std::string utf8 = Utf8(name);
  recent_.Add(utf8);
  // The shell's recent documents take the full name (and none at all when
  // there is none: a null name would empty them).
  const std::wstring full = Wide(RecentFiles::Expanded(utf8));
  if (!full.empty()) SHAddToRecentDocs(SHARD_PATHW, full.c_str());
  UpdateRecentMenu();
}

void TForm1::UpdateRecentMenu() {
  // The File menu's own entries are Load, Save, a separator and Exit; the
  // separator RecentFile and the entries follow them.
  while (GetMenuItemCount(fileMenu_) > 4) DeleteMenu(fileMenu_, 4, MF_BYPOSITION);
  const std::vector<std::string> entries = recent_.Entries();
  recentCount_ = static_cast<int>(entries.size());
  if (!entries.empty()) AppendMenuW(fileMenu_, MF_SEPARATOR, 0, nullptr);
  const bool on = DecideCommands(State()).commands;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::wstring caption = std::to_wstring(i + 1) + L" " + MenuText(Wide(entries[i]));
    AppendMenuW(fileMenu_, MF_STRING | (on ? MF_ENABLED : MF_GRAYED), IDM_RECENTFILE + i + 1, caption.c_str());
  }
  DrawMenuBar(hwnd_);
}

void TForm1::RecentFileClick(int slot) {
  if (jobRunning_) return;
  Guarded([&] {
    const std::string text = recent_.Slot(slot);
    OpenImageFile(Wide(Utf8Name(recent_.Resolve(text))));
  });
}

// ---- the buffer window ----

TBufferFrm* TForm1::CreateBufferWindow(const std::wstring& caption) {
  bufferFrm_ = TBufferFrm::Create(mdiClient_, buffer_.get(), caption, [this](TBufferFrm* window) {
    if (bufferFrm_ == window) bufferFrm_ = nullptr;
  });
  return bufferFrm_;
}

void TForm1::CloseBufferWindow() {
  if (bufferFrm_) bufferFrm_->CloseWindow();
  bufferFrm_ = nullptr;
}

void TForm1::ShowBuffer() {
  CloseBufferWindow();
  if (TBufferFrm* window = CreateBufferWindow(L"buffer")) window->ShowDump();
}

// ---- commands ----

void TForm1::SaveExecute() {
  Guarded([&] {
    if (!buffer_) {
      ShowMessage(kNothingToSaveText);
      return;
    }
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = Wide(ChangeFileExt(buffer_->FileName, ".bin"));
    std::copy_n(proposed.c_str(), std::min(proposed.size(), file.size() - 1), file.data());
    const std::wstring title = Wide(kSaveTitle);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = L"Bin files (*.bin)\0*.bin\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"bin";
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    if (!GetSaveFileNameW(&dialog)) return;
    WaitCursor wait;
    buffer_->SaveToFile(Utf8(file.data()));
  });
}

JobRequest TForm1::RequestFromFields(JobKind kind) {
  // The fields are read once, here: the chain works from these numbers to
  // its end, whatever the fields show meanwhile.
  JobRequest request;
  request.kind = kind;
  request.image = buffer_.get();
  HWND devices = GetDlgItem(panel_, IDC_DEVICES);
  const LRESULT selected = SendMessageW(devices, CB_GETCURSEL, 0, 0);
  request.pageSize =
      selected == CB_ERR ? 0 : static_cast<uint32_t>(SendMessageW(devices, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
  request.devStart = ReadRangeField(FieldText(IDC_DEVSTART));
  request.devEnd = ReadRangeField(FieldText(IDC_DEVEND));
  request.bufStart = ReadRangeField(FieldText(IDC_BUFSTART));
  request.bufEnd = ReadRangeField(FieldText(IDC_BUFEND));
  request.device = connection_.Device();
  request.options.verifyAfterWrite = options_.verifyAfterWrite;
  request.options.writeTillSuccess = options_.verifyAfterWrite && options_.writeTillSuccess;
  return request;
}

void TForm1::StartChain(const JobRequest& request) {
  JobResult refused;
  rewriteNote_.clear();
  if (!runner_.Start(request, &refused)) {
    // An empty range does nothing and says nothing; any other refusal says
    // why, and nothing has changed.
    if (refused.emptyRange) return;
    throw RangeError(refused.detail);
  }
  jobRunning_ = true;
  UpdateActions();
}

void TForm1::StartJobOnImage(JobKind kind, const char* withoutImage) {
  Guarded([&] {
    SetStatusPanel({});
    if (!buffer_) {
      ShowMessage(withoutImage);
      return;
    }
    StartChain(RequestFromFields(kind));
  });
}

void TForm1::WriteDeviceExecute() { StartJobOnImage(JobKind::kWrite, kLoadToBurnText); }

void TForm1::VerifyDeviceExecute() { StartJobOnImage(JobKind::kVerify, kLoadToVerifyText); }

void TForm1::ReadDeviceExecute() {
  Guarded([&] {
    SetStatusPanel({});
    const bool madeImage = !buffer_;
    const bool madeWindow = !bufferFrm_;
    if (madeImage) buffer_ = std::make_unique<TBuffer>("buffer", kBinaryFile);
    if (madeWindow)
      CreateBufferWindow(L"Buffer");
    else
      bufferFrm_->Detach();  // the job refills the image under it
    try {
      StartChain(RequestFromFields(JobKind::kRead));
      if (!jobRunning_) throw RangeFieldError(kEmptyRange);
    } catch (const std::exception& error) {
      // No job started: the window goes back to what it was before the
      // command, the image and the window it made for the job included.
      if (madeWindow)
        CloseBufferWindow();
      else if (bufferFrm_ && bufferFrm_->Detached())
        bufferFrm_->ShowImage(buffer_.get());
      if (madeImage) buffer_.reset();
      if (std::string(error.what()) == kEmptyRange) return;  // nothing to do, nothing said
      throw;
    }
  });
}

void TForm1::RestartDeviceExecute() {
  Guarded([&] {
    WaitCursor wait;
    SetStatusLine(CommandOutcomeLine(kRestartCommand, RestartDevice()));
  });
}

void TForm1::EraseChipExecute() {
  Guarded([&] {
    WaitCursor wait;
    SetStatusLine(CommandOutcomeLine(kEraseCommand, EraseChip()));
  });
}

void TForm1::LockBootBlockExecute() {
  Guarded([&] {
    WaitCursor wait;
    const LockBootBlockResult result = LockBootBlock();
    // Only a state the chip reported changes the command and what the jobs
    // are told.
    connection_.NoteBootState(result);
    UpdateActions();
    SetStatusLine(CommandOutcomeLine(kLockCommand, result));
  });
}

void TForm1::btCancelClick() {
  // Stops the running chain at its next checkpoint.
  if (jobRunning_) runner_.Cancel();
}

void TForm1::VerifyAfterWrite1Click() {
  options_ = ToggleVerifyAfterWrite(options_);
  HMENU menu = GetMenu(hwnd_);
  CheckMenuItem(menu, IDM_VERIFYAFTERWRITE, MF_BYCOMMAND | (options_.verifyAfterWrite ? MF_CHECKED : MF_UNCHECKED));
  CheckMenuItem(menu, IDM_WRITETILLSUCCESS, MF_BYCOMMAND | (options_.writeTillSuccess ? MF_CHECKED : MF_UNCHECKED));
  EnableMenuItem(menu, IDM_WRITETILLSUCCESS, MF_BYCOMMAND | (options_.tillSuccessOffered ? MF_ENABLED : MF_GRAYED));
}

void TForm1::WriteTillSuccess1Click() {
  // The next chain takes the mark.
  options_.writeTillSuccess = !options_.writeTillSuccess;
  CheckMenuItem(GetMenu(hwnd_), IDM_WRITETILLSUCCESS,
                MF_BYCOMMAND | (options_.writeTillSuccess ? MF_CHECKED : MF_UNCHECKED));
}

void TForm1::Help2Click() {
  // The help document beside the program, in the default browser.
  const std::filesystem::path file = programDir_ / kHelpFileName;
  std::error_code ec;
  const auto opened = reinterpret_cast<INT_PTR>(
      std::filesystem::is_regular_file(file, ec)
          ? ShellExecuteW(hwnd_, L"open", file.wstring().c_str(), nullptr, programDir_.wstring().c_str(), SW_SHOWNORMAL)
          : nullptr);
  if (opened <= 32) ShowMessage(HelpUnreadableText(Utf8Name(file)), MB_ICONWARNING);
}

void TForm1::AboutExecute() { RunAboutBox(hwnd_, Wide(kProgramName), GetVersionText()); }

void TForm1::EnterIAPClick() {
  Guarded([&] {
    ShowMessage(kResetText);
    const EnterIapResult result = RunEnterIap();
    switch (result.outcome) {
      case EnterIapResult::Outcome::kReady:
        ApplySetup(result.setup);
        break;
      case EnterIapResult::Outcome::kNotStarted:
        ShowMessage(kIapEnteredText);
        RequestTerminate();
        break;
      case EnterIapResult::Outcome::kNoAnswer:
        ShowMessage(kIapTimedOutText, MB_ICONWARNING);
        SetStatusPanel(kIapNoAnswerStatus);
        break;
      case EnterIapResult::Outcome::kGaveUp:
        SetStatusPanel(kIapGaveUpStatus);
        break;
      case EnterIapResult::Outcome::kBusError: {
        // The chip's state cannot be trusted: Enter IAP stays on offer.
        const std::string text = std::string(kEnterIapCommand) + kFailedJoin + result.busError;
        SetStatusPanel(text, text);
        break;
      }
    }
  });
  CloseIfPending();
}

EnterIapResult TForm1::RunEnterIap() {
  // The chip is waited for on a thread of its own, so that the window stays
  // responsive and the user can give up.
  std::atomic<bool> giveUp{false};
  iapGiveUp_ = &giveUp;
  UpdateActions();
  EnterIapResult result;
  result.outcome = EnterIapResult::Outcome::kGaveUp;
  std::exception_ptr error;
  RunWhileWaiting(hwnd_, giveUp, [&] {
    try {
      result = connection_.EnterIap([&giveUp] { return giveUp.load(); });
    } catch (...) {
      error = std::current_exception();  // a device entry that does not read: shown by the command
    }
  });
  iapGiveUp_ = nullptr;
  UpdateActions();
  if (error) std::rethrow_exception(error);
  return result;
}

// ---- jobs ----

// The chain's events arrive on its thread; each is sent, in order, to the
// window's thread, and the chain waits while the window shows it, so that
// what the window shows is where the job is. The result alone is posted
// without waiting: the window then waits for the chain's thread to finish.

void TForm1::OnJobBegun(JobKind) { SendMessageW(hwnd_, kJobEvent, kBegun, 0); }

void TForm1::OnProgress(int done, int total) {
  const int position = total > 0 ? done * 100 / total : 0;
  SendMessageW(hwnd_, kJobEvent, kProgress, position);
}

void TForm1::OnStatus(const std::string& status, const std::string& detail) {
  const StatusLine line = JobStatusLine(status, detail, rewriteNote_);
  SendMessageW(hwnd_, kJobEvent, kStatus, reinterpret_cast<LPARAM>(&line));
}

void TForm1::OnRewrite(uint32_t flash, uint32_t image) {
  const std::string note = RewriteNote(flash, image);
  SendMessageW(hwnd_, kJobEvent, kRewrite, reinterpret_cast<LPARAM>(&note));
}

void TForm1::OnImageRead(const TBuffer&) {
  // The image is the window's own, which the chain no longer changes.
  SendMessageW(hwnd_, kJobEvent, kImageRead, 0);
}

void TForm1::OnResult(const JobResult& result) {
  PostMessageW(hwnd_, kJobResult, 0, reinterpret_cast<LPARAM>(new JobResult(result)));
}

void TForm1::HandleJobEvent(WPARAM event, LPARAM data) {
  switch (event) {
    case kBegun:
      SetProgress(0);
      SetStatusPanel({});
      break;
    case kProgress:
      SetProgress(static_cast<int>(data));
      break;
    case kStatus:
      SetStatusLine(*reinterpret_cast<const StatusLine*>(data));
      break;
    case kRewrite:
      rewriteNote_ = *reinterpret_cast<const std::string*>(data);
      break;
    case kImageRead:
      ShowBuffer();
      break;
    default:
      break;
  }
}

void TForm1::EndChain(const JobResult& result) {
  runner_.Wait();
  jobRunning_ = false;
  SetProgress(0);
  UpdateActions();
  // A window that kept showing the old bytes while a read refilled the
  // image shows what the image holds now, whatever became of the read.
  if (bufferFrm_ && bufferFrm_->Detached() && buffer_) bufferFrm_->ShowImage(buffer_.get());
  SetStatusLine(ResultStatusLine(result));
  CloseIfPending();
}

// ---- closing ----

void TForm1::OnClose() {
  if (jobRunning_ || iapGiveUp_) {
    // The job works on this window's image: it is asked to stop and the
    // window closes once it has ended.
    closePending_ = true;
    if (jobRunning_) runner_.Cancel();
    if (iapGiveUp_) *iapGiveUp_ = true;
    SetStatusPanel(kClosingText);
    return;
  }
  DestroyWindow(hwnd_);
}

void TForm1::CloseIfPending() {
  if (closePending_ && !jobRunning_ && !iapGiveUp_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace morvane::win32
