#include "platform/win_error.h"

#include <windows.h>

#include "platform/utf8.h"

namespace morvane {

std::string WindowsErrorText(uint32_t code) {
  // In UTF-16 and then UTF-8, as all the program's text: a system message in
  // another language keeps its letters.
  wchar_t buffer[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' ||
                   buffer[n - 1] == '.'))
    --n;
  if (n == 0) return "error " + std::to_string(code);
  return Utf8FromWide(std::wstring_view(buffer, n));
}

}  // namespace morvane
