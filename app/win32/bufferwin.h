#pragma once
// The buffer window: the current image as its hex dump, an MDI child of the
// main window, maximised inside it. There is at most one; it frees itself
// when it is closed (by its close box or by the main window) and then tells
// its owner. It shows the image it was made for and owns none of it.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/win32/dumpview.h"

namespace morvane {
class TBuffer;
}

namespace morvane::win32 {

class TBufferFrm {
 public:
  // Creates the window in the MDI client over image, visible and maximised,
  // with the caption; its dump shows "Memo" until ShowDump. closed runs
  // when the window has gone.
  static TBufferFrm* Create(HWND mdiClient, const TBuffer* image, const std::wstring& caption,
                            std::function<void(TBufferFrm*)> closed);

  // Closes the window as its close box does; it frees itself.
  void CloseWindow();
  // Shows the image's hex dump (what the window was made for).
  void ShowDump();
  // Keeps showing the dump as it is now, from a copy, so that a job may
  // refill the image while the window is open.
  void Detach();
  bool Detached() const { return detached_; }
  // Shows the dump of image from now on.
  void ShowImage(const TBuffer* image);
  HWND Handle() const { return hwnd_; }
  DumpView* Memo() const { return memo_.get(); }

  static constexpr wchar_t kClassName[] = L"MorvaneBuffer";
  static bool Register(HINSTANCE instance);

 private:
  TBufferFrm(const TBuffer* image, std::function<void(TBufferFrm*)> closed)
      : image_(image), closed_(std::move(closed)) {}
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  HWND mdiClient_ = nullptr;
  const TBuffer* image_;
  bool detached_ = false;
  std::unique_ptr<DumpView> memo_;
  std::function<void(TBufferFrm*)> closed_;
};

}  // namespace morvane::win32
