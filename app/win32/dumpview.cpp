/*
 * Implements the dump as a virtual report list view with one column. The list holds only an item
 * count and asks through LVN_GETDISPINFOW for each line it draws, which LineText formats on
 * demand. The view has three modes: plain text lines, a live TBuffer read at every draw, or a
 * private copy of the bytes after Detach. Bytes and ByteCount hide the difference between the
 * modes, and each mode change ends in Refresh so the count and the drawing follow. The parent must
 * feed the list's WM_NOTIFY messages to OnNotify for anything to show.
 */
#include "app/win32/dumpview.h"

#include <commctrl.h>

#include <algorithm>

#include "app/win32/text.h"
#include "image/buffer.h"

namespace morvane::win32 {

HFONT CreateDumpFont() {
  // A height of -13 asks for a character height of 13 logical units. Fixed pitch keeps every dump
  // line the same width.
  return CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
}

int DumpView::ColumnWidth(HWND reference) {
  HDC dc = GetDC(reference);
  HFONT font = CreateDumpFont();
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  // Because every character in this font has the same width, a line of kLineChars zeros measures a
  // full dump line.
  const std::wstring line(kLineChars, L'0');
  GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(reference, dc);
  return size.cx + 16;  // the list's own margins around an item's text
}

int DumpView::FullLineWidth(HWND reference) {
  // The column, the list's borders and its vertical scroll bar.
  return ColumnWidth(reference) + 4 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL);
}

DumpView::DumpView(HWND parent, int id) {
  // LVS_OWNERDATA makes the list virtual: it stores no item text and asks for each line through
  // LVN_GETDISPINFOW.
  list_ = CreateWindowExW(0, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER |
                              LVS_SHOWSELALWAYS,
                          0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  font_ = CreateDumpFont();
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  // The single column is as wide as a full dump line.
  column.cx = ColumnWidth(list_);
  ListView_InsertColumn(list_, 0, &column);
  // Until something is shown, the single line the memo of old showed.
  SetText({L"Memo"});
  Fit();
}

DumpView::~DumpView() {
  // The list may already be gone along with its parent window, so only a live one is destroyed.
  // The font is deleted after the list, which uses it until then.
  if (IsWindow(list_)) DestroyWindow(list_);
  DeleteObject(font_);
}

void DumpView::Fit() {
  RECT area{};
  GetClientRect(GetParent(list_), &area);
  MoveWindow(list_, 0, 0, area.right, area.bottom, TRUE);
}

void DumpView::ShowImage(const TBuffer* image) {
  image_ = image;
  // A null image shows an empty text list, since text_ is cleared below.
  mode_ = image ? Mode::kImage : Mode::kText;
  copy_.clear();
  text_.clear();
  Refresh();
}

void DumpView::Detach() {
  // Only a live image is copied; text or an existing copy stays as it is.
  if (mode_ != Mode::kImage) return;
  // The copy takes only the ByteCount bytes, so it is cut where drawing would cut it.
  copy_.assign(Bytes(), Bytes() + ByteCount());
  image_ = nullptr;
  mode_ = Mode::kCopy;
}

void DumpView::SetText(std::vector<std::wstring> lines) {
  text_ = std::move(lines);
  image_ = nullptr;
  copy_.clear();
  mode_ = Mode::kText;
  Refresh();
}

const uint8_t* DumpView::Bytes() const {
  if (mode_ == Mode::kCopy) return copy_.data();
  return image_ ? image_->Data.data() : nullptr;
}

std::size_t DumpView::ByteCount() const {
  if (mode_ == Mode::kCopy) return copy_.size();
  if (!image_ || image_->Length <= 0) return 0;
  // Length never reaches past Data but by someone's mistake; the bytes
  // shown stop where Data does.
  return std::min<std::size_t>(static_cast<std::size_t>(image_->Length), image_->Data.size());
}

std::size_t DumpView::LineCount() const {
  if (mode_ == Mode::kText) return text_.size();
  // Each line holds sixteen bytes, and the last may be partial: 33 bytes give 3 lines, 0 bytes
  // give none.
  return (ByteCount() + 15) / 16;
}

std::wstring DumpView::LineText(std::size_t line) const {
  if (mode_ == Mode::kText) return line < text_.size() ? text_[line] : std::wstring();
  const std::size_t count = ByteCount();
  // Line n starts at byte n * 16; a line past the end is empty.
  const std::size_t addr = line * 16;
  if (addr >= count) return {};
  std::string text;
  text.reserve(kLineChars);
  AppendHexDumpLine(text, static_cast<uint32_t>(addr), Bytes() + addr,
                    static_cast<unsigned>(std::min<std::size_t>(16, count - addr)));
  return std::wstring(text.begin(), text.end());  // the dump is ASCII
}

void DumpView::Refresh() {
  // Only the count is given here; the list asks for the lines later.
  ListView_SetItemCountEx(list_, static_cast<int>(LineCount()), 0);
  // The whole list is redrawn, because lines at the same indexes may now read differently.
  InvalidateRect(list_, nullptr, TRUE);
}

bool DumpView::OnNotify(const NMHDR& header, LRESULT* result) {
  if (header.hwndFrom != list_) return false;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      auto& info = reinterpret_cast<NMLVDISPINFOW&>(const_cast<NMHDR&>(header));
      // The list supplies the buffer. The line is cut to cchTextMax - 1 characters to leave room
      // for the terminator.
      if ((info.item.mask & LVIF_TEXT) && info.item.pszText && info.item.cchTextMax > 0) {
        const std::wstring line = LineText(static_cast<std::size_t>(info.item.iItem));
        const std::size_t n = std::min<std::size_t>(line.size(), static_cast<std::size_t>(info.item.cchTextMax - 1));
        std::copy_n(line.c_str(), n, info.item.pszText);
        info.item.pszText[n] = L'\0';
      }
      *result = 0;
      return true;
    }
    case LVN_ODFINDITEMW:
      // Typing does not move through the dump.
      *result = -1;
      return true;
    case LVN_KEYDOWN: {
      const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
      // Ctrl+C copies the selected lines. Ctrl+A selects every item, since an index of -1 means
      // all of them.
      if (GetKeyState(VK_CONTROL) < 0 && key.wVKey == 'C') CopySelection();
      if (GetKeyState(VK_CONTROL) < 0 && key.wVKey == 'A') ListView_SetItemState(list_, -1, LVIS_SELECTED, LVIS_SELECTED);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

void DumpView::CopySelection() {
  std::wstring text;
  // Selected lines are gathered in order, each ended by CR LF for the clipboard text.
  for (int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(list_, i, LVNI_SELECTED))
    text += LineText(static_cast<std::size_t>(i)) + L"\r\n";
  // If nothing is selected, or the clipboard cannot be opened, nothing is copied.
  if (text.empty() || !OpenClipboard(list_)) return;
  EmptyClipboard();
  // Room for the terminating null that CF_UNICODETEXT needs.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* to = GlobalLock(memory)) {
      std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(to));
      GlobalUnlock(memory);
      // Once SetClipboardData succeeds the clipboard owns the memory; it is freed here only on
      // failure.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

}  // namespace morvane::win32
