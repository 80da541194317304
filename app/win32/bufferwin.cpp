/*
 * Implements the buffer window as a Win32 MDI child whose C++ object is tied to its window handle.
 * Create allocates the object and passes its address through WM_MDICREATE's lParam. WindowProc
 * picks it up at WM_NCCREATE, stores it in GWLP_USERDATA and sends each later message to
 * HandleMessage. HandleMessage builds the DumpView at WM_CREATE, keeps it fitted and focused,
 * forwards its notifications and drops it at WM_DESTROY. At WM_NCDESTROY the closed callback runs
 * and the object deletes itself. Register must have succeeded before Create, because the MDI
 * client creates windows of kClassName.
 */
#include "app/win32/bufferwin.h"

#include "app/win32/resource.h"

namespace morvane::win32 {

bool TBufferFrm::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Each window of this class goes through WindowProc, which finds its TBufferFrm in the window's
  // user data.
  wc.lpfnWndProc = &TBufferFrm::WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MORVANE));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

TBufferFrm* TBufferFrm::Create(HWND mdiClient, const TBuffer* image, const std::wstring& caption,
                               std::function<void(TBufferFrm*)> closed) {
  // The object exists before its window so that WM_NCCREATE can attach it. If the MDI client
  // refuses, the object is deleted here and nullptr is returned.
  auto* window = new TBufferFrm(image, std::move(closed));
  window->mdiClient_ = mdiClient;
  MDICREATESTRUCTW create{};
  create.szClass = kClassName;
  create.szTitle = caption.c_str();
  create.hOwner = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(mdiClient, GWLP_HINSTANCE));
  create.x = create.y = create.cx = create.cy = CW_USEDEFAULT;
  create.style = WS_MAXIMIZE | WS_VISIBLE;
  // The MDI client hands this struct to the child as its creation parameters, and that is how
  // WindowProc reaches the object.
  create.lParam = reinterpret_cast<LPARAM>(window);
  if (!SendMessageW(mdiClient, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    delete window;
    return nullptr;
  }
  return window;
}

LRESULT CALLBACK TBufferFrm::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_NCCREATE find no object and get the default MDI child handling.
  auto* self = reinterpret_cast<TBufferFrm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // For an MDI child, lpCreateParams points at the MDICREATESTRUCTW given to WM_MDICREATE, whose
    // lParam carries the object from Create.
    const auto* mdi = static_cast<const MDICREATESTRUCTW*>(create->lpCreateParams);
    self = reinterpret_cast<TBufferFrm*>(mdi->lParam);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefMDIChildProcW(hwnd, message, wParam, lParam);
  const LRESULT result = self->HandleMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // FormClose: the window has gone; its owner learns so, and the object
    // goes with it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // The callback gets the pointer while the object is still alive; the delete that follows
    // leaves it dangling.
    if (self->closed_) self->closed_(self);
    delete self;
  }
  return result;
}

LRESULT TBufferFrm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The dump is created with the window and starts with its placeholder line.
      memo_ = std::make_unique<DumpView>(hwnd_, IDC_DUMP);
      break;
    case WM_SIZE:
      if (memo_) memo_->Fit();
      break;  // and on to the MDI child's own handling
    case WM_SETFOCUS:
      // Focus is handed on to the list, so keys reach the dump.
      if (memo_) SetFocus(memo_->Handle());
      return 0;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (memo_ && memo_->OnNotify(*reinterpret_cast<const NMHDR*>(lParam), &result)) return result;
      break;
    }
    case WM_DESTROY:
      // The list is destroyed while its parent window still exists.
      memo_.reset();
      break;
    default:
      break;
  }
  // Cases that break go on to DefMDIChildProcW, which an MDI child needs for sizing, activation
  // and closing.
  return DefMDIChildProcW(hwnd_, message, wParam, lParam);
}

// Closing goes through the MDI client, so the usual WM_NCDESTROY path frees the object and calls
// closed.
void TBufferFrm::CloseWindow() { SendMessageW(mdiClient_, WM_MDIDESTROY, reinterpret_cast<WPARAM>(hwnd_), 0); }

void TBufferFrm::ShowDump() {
  // Points the view back at image_, which drops any detached copy.
  detached_ = false;
  memo_->ShowImage(image_);
}

void TBufferFrm::Detach() {
  memo_->Detach();
  detached_ = true;
}

void TBufferFrm::ShowImage(const TBuffer* image) {
  image_ = image;
  ShowDump();
}

}  // namespace morvane::win32
