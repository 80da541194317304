#include <windows.h>

#include <string>

#include "platform/messagebox.h"
#include "platform/utf8.h"

namespace morvane {
namespace {

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// The windowing library is loaded for the first box only: a program that
// shows none (the command line at a terminal) never loads it.
MessageBoxFunction LoadMessageBox() {
  static const MessageBoxFunction function = [] {
    const HMODULE user = LoadLibraryA("user32.dll");
    return user ? reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void*>(GetProcAddress(user, "MessageBoxW")))
                : nullptr;
  }();
  return function;
}

}  // namespace

std::optional<bool> SystemMessageBox(std::string_view text, std::string_view caption, MessageBoxKind kind) {
  UINT style = MB_OK | MB_SETFOREGROUND;
  if (kind == MessageBoxKind::kError) style = MB_OK | MB_ICONERROR | MB_SETFOREGROUND;
  if (kind == MessageBoxKind::kQuestion) style = MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND;
  // The calls take NUL-terminated texts; a NUL byte inside would cut them.
  // UTF-8 here, UTF-16 for the system, so that file names show as they are.
  const std::wstring textZ = WideFromUtf8(text.substr(0, text.find('\0')));
  const std::wstring captionZ = WideFromUtf8(caption.substr(0, caption.find('\0')));
  const MessageBoxFunction messageBox = LoadMessageBox();
  if (!messageBox) return std::nullopt;
  switch (messageBox(nullptr, textZ.c_str(), captionZ.c_str(), style)) {
    case IDOK:
    case IDYES:
      return true;
    case IDNO:
      return false;
    default:
      return std::nullopt;  // no box: no desktop, or out of resources
  }
}

}  // namespace morvane
