#pragma once
// The buffer window's hex dump: a list view that owns no copy of the dump
// (the list asks for the lines it shows, and only those are formatted from
// the image), so a 16 MiB image of over a million lines costs what a short
// one does. Read-only: typed characters change nothing; the lines can be
// selected and copied (Ctrl+C, Ctrl+A).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {
class TBuffer;
}

namespace morvane::win32 {

class DumpView {
 public:
  // Creates the list as a child of parent, filling its client area.
  DumpView(HWND parent, int id);
  DumpView(const DumpView&) = delete;
  DumpView& operator=(const DumpView&) = delete;
  ~DumpView();

  HWND Handle() const { return list_; }

  // Shows the dump of image. The list reads the image whenever it draws,
  // so the image must stay valid and unchanged until the view is given
  // something else (Detach, SetText) or goes.
  void ShowImage(const TBuffer* image);
  // From now on shows the current dump from a copy of its bytes, so that
  // the image may be refilled (a read job) or freed.
  void Detach();
  // Shows plain lines of text instead of a dump.
  void SetText(std::vector<std::wstring> lines);

  std::size_t LineCount() const;
  std::wstring LineText(std::size_t line) const;

  // The list's notifications, from the parent's WM_NOTIFY; true when
  // handled, with the answer in result.
  bool OnNotify(const NMHDR& header, LRESULT* result);
  // Fits the list to the parent's client area.
  void Fit();

  // Characters of a full dump line; the width in pixels of such a line in
  // the dump's font, with the list's scroll bar and margins.
  static constexpr int kLineChars = 74;
  static int FullLineWidth(HWND reference);
  static int ColumnWidth(HWND reference);

 private:
  enum class Mode { kText, kImage, kCopy };
  const uint8_t* Bytes() const;
  std::size_t ByteCount() const;
  void Refresh();
  void CopySelection();

  HWND list_ = nullptr;
  HFONT font_ = nullptr;
  Mode mode_ = Mode::kText;
  const TBuffer* image_ = nullptr;
  std::vector<uint8_t> copy_;
  std::vector<std::wstring> text_;
};

// The fixed-pitch font of the dump (the caller deletes it).
HFONT CreateDumpFont();

}  // namespace morvane::win32
