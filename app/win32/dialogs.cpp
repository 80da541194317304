/*
 * Runs the Windows program's modal dialogs from their resources and subclasses edit controls so
 * they accept only hexadecimal typing. Each Run function builds a small data struct on its stack
 * and passes its address through DialogBoxParamW; the dialog procedure reads it at WM_INITDIALOG.
 * The about and wait procedures also keep it in DWLP_USER for later messages. The wait dialog
 * starts the work on a thread at WM_INITDIALOG and closes when that thread posts kWorkDone.
 * RunWhileWaiting then sets giveUp and joins the thread before its data goes out of scope.
 */
#include "app/win32/dialogs.h"

#include <commctrl.h>

#include <thread>
#include <vector>

#include "app/win32/resource.h"
#include "app/win32/text.h"
#include "shell/commands.h"
#include "shell/texts.h"

namespace morvane::win32 {
namespace {

// The executable's module handle, where the dialog and bitmap resources are looked up.
HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The edit class's own window procedure, saved by FilterHexTyping and shared by all filtered
// edits. HexEditProc calls it for every message it lets through.
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK HexEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) {
    // Ctrl held without Alt counts as a shortcut and passes unfiltered. With Alt held as well (as
    // AltGr reports it), the character is checked like any other.
    const bool shortcut = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
    // Returning 0 without calling the edit drops the character, so it never reaches the text.
    if (!shortcut && !IsHexDigitOrBackspace(static_cast<char32_t>(wParam))) return 0;
  }
  return CallWindowProcW(g_editProc, hwnd, message, wParam, lParam);
}

// What the file-type dialog starts with.
struct FileTypeData {
  int preselected = 0;
};

INT_PTR CALLBACK FileTypeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* data = reinterpret_cast<const FileTypeData*>(lParam);
      // Any preselection other than 1 starts on Binary.
      CheckRadioButton(dialog, IDC_BINARY, IDC_INTELHEX, data->preselected == 1 ? IDC_INTELHEX : IDC_BINARY);
      FilterHexTyping(GetDlgItem(dialog, IDC_BUFADDR));
      FilterHexTyping(GetDlgItem(dialog, IDC_FILEADDR));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // DialogBoxParamW returns this value to RunFileTypeDialog: 1 for Intel Hex, 0 otherwise.
          EndDialog(dialog, IsDlgButtonChecked(dialog, IDC_INTELHEX) == BST_CHECKED ? 1 : 0);
          return TRUE;
        case IDCANCEL:
          // -1 is also what DialogBoxParamW returns when the dialog cannot be made, so the caller
          // treats both cases alike.
          EndDialog(dialog, -1);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

struct AboutData {
  std::wstring productName;
  std::wstring version;
  HBITMAP logo = nullptr;
  HFONT nameFont = nullptr;
  HFONT moduleFont = nullptr;
};

// Copies the control's current font, changing only its weight and italic flag; the caller owns the
// new font.
HFONT DerivedFont(HWND control, bool bold, bool italic) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfItalic = italic ? TRUE : FALSE;
  return CreateFontIndirectW(&font);
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_INITDIALOG find no data; WM_DESTROY checks for that.
  auto* data = reinterpret_cast<AboutData*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      data = reinterpret_cast<AboutData*>(lParam);
      // Later messages, including WM_DESTROY's cleanup, reach the same logo and fonts through this
      // pointer.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      data->logo = static_cast<HBITMAP>(LoadImageW(Instance(), MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, 0));
      SendDlgItemMessageW(dialog, IDC_LOGO, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(data->logo));
      data->nameFont = DerivedFont(GetDlgItem(dialog, IDC_PRODUCTNAME), true, false);
      data->moduleFont = DerivedFont(GetDlgItem(dialog, IDC_MODULENAME), true, true);
      // The fonts must outlive the controls that use them, so they are deleted only at WM_DESTROY.
      SendDlgItemMessageW(dialog, IDC_PRODUCTNAME, WM_SETFONT, reinterpret_cast<WPARAM>(data->nameFont), FALSE);
      SendDlgItemMessageW(dialog, IDC_MODULENAME, WM_SETFONT, reinterpret_cast<WPARAM>(data->moduleFont), FALSE);
      SetDlgItemTextW(dialog, IDC_PRODUCTNAME, data->productName.c_str());
      SetDlgItemTextW(dialog, IDC_VERSION, data->version.c_str());
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_PRODUCTNAME)) {
        // The product name in blue.
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(0, 0, 0xFF));
        SetBkMode(dc, TRANSPARENT);
        // The returned brush paints the control's background; brushes from GetSysColorBrush are
        // not deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));  // OKButtonClick
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (data) {
        DeleteObject(data->logo);
        DeleteObject(data->nameFont);
        DeleteObject(data->moduleFont);
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// Posted by the worker thread once work has returned.
constexpr UINT kWorkDone = WM_APP + 1;

struct WaitData {
  // These point at RunWhileWaiting's arguments, which stay valid because that function waits for
  // the dialog and the thread.
  std::atomic<bool>* giveUp;
  const std::function<void()>* work;
  std::thread worker;
};

INT_PTR CALLBACK WaitProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* data = reinterpret_cast<WaitData*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      data = reinterpret_cast<WaitData*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      std::wstring text = Wide(kIapWaitText);
      std::wstring shown;
      for (wchar_t c : text) shown += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
      SetDlgItemTextW(dialog, IDC_IAPWAITTEXT, shown.c_str());
      SetWindowTextW(dialog, Wide(kIapWaitTitle).c_str());
      // The worker starts only once the dialog exists, so the message it posts has a window to
      // reach.
      data->worker = std::thread([dialog, data] {
        (*data->work)();
        PostMessageW(dialog, kWorkDone, 0, 0);
      });
      return TRUE;
    }
    // Only this message ends the dialog; Cancel merely asks the work to stop.
    case kWorkDone:
      EndDialog(dialog, IDOK);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        // The wait ends at the chain's next look at giveUp; the dialog stays
        // until the work has returned.
        *data->giveUp = true;
        // Disabling Cancel leaves the dialog waiting, with no second cancel possible.
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

void FilterHexTyping(HWND edit) {
  // SetWindowLongPtrW returns the window procedure it replaces.
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HexEditProc)));
  // Filtering the same edit twice would return HexEditProc itself, and saving that would make
  // HexEditProc call itself. So only a different procedure is kept.
  if (previous != &HexEditProc) g_editProc = previous;  // every edit has the same one
}

int RunFileTypeDialog(HWND owner, int preselected) {
  // data lives in this stack frame for as long as the modal dialog runs.
  FileTypeData data{preselected};
  return static_cast<int>(
      DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_FILETYPE), owner, &FileTypeProc, reinterpret_cast<LPARAM>(&data)));
}

void RunAboutBox(HWND owner, const std::wstring& productName, const std::wstring& version) {
  AboutData data{productName, version};
  DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_ABOUT), owner, &AboutProc, reinterpret_cast<LPARAM>(&data));
}

std::wstring GetVersionText() {
  // The version information of the program's own file: its fixed file
  // version, four numbers of 16 bits.
  wchar_t self[MAX_PATH + 1] = {};
  // A length of MAX_PATH can mean the path was cut short, so only a shorter length is used.
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &handle);
    if (size > 0) {
      std::vector<unsigned char> info(size);
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT fixedSize = 0;
      // The path "\\" asks VerQueryValueW for the root VS_FIXEDFILEINFO, and its size is checked
      // before the fields are read. HIWORD and LOWORD split the two 32-bit words into four
      // numbers: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
      if (GetFileVersionInfoW(self, 0, size, info.data()) &&
          VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
          fixedSize >= sizeof(VS_FIXEDFILEINFO))
        return Wide(VersionText(HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)));
    }
  }
#ifdef MORVANE_VERSION
  // When the file has no version information, the build's MORVANE_VERSION is used if it was
  // defined; otherwise the text is empty.
  return Wide(VersionText(std::string(MORVANE_VERSION)));
#else
  return {};
#endif
}

void RunWhileWaiting(HWND owner, std::atomic<bool>& giveUp, const std::function<void()>& work) {
  // worker stays empty until WaitProc starts the thread at WM_INITDIALOG.
  WaitData data{&giveUp, &work, {}};
  const INT_PTR shown =
      DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_IAPWAIT), owner, &WaitProc, reinterpret_cast<LPARAM>(&data));
  // -1 means DialogBoxParamW failed. A worker that is not joinable means WM_INITDIALOG never
  // started the work.
  if (shown == -1 || !data.worker.joinable()) {
    // No dialog could be shown: the work runs all the same.
    if (data.worker.joinable()) data.worker.join();
    else work();
    return;
  }
  giveUp = true;  // however the dialog went, the wait ends now
  // Joining before returning keeps data, work and giveUp alive for the thread's whole run. After
  // kWorkDone the thread only finishes posting.
  data.worker.join();
}

}  // namespace morvane::win32
