#include <windows.h>

#include <string>
#include <utility>

#include "platform/busmarker.h"
#include "platform/win_error.h"

namespace morvane {
namespace {
// The section's size: only its existence counts, nothing is ever stored.
constexpr DWORD kMarkerSize = 16;
}  // namespace

void BusMarkerHandle::Close() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kClosed)));
}

BusMarkerResult AcquireBusMarker(std::string_view name) {
  BusMarkerResult result;
  // An empty name would make a section without a name, which anyone could
  // create any number of times; a NUL byte would cut the name short.
  if (name.empty() || name.size() > MAX_PATH || name.find('\0') != std::string_view::npos) {
    result.error = "The bus marker name \"" + std::string(name.substr(0, name.find('\0'))) +
                   "\" is empty, too long or holds a NUL byte; use a name of at most " +
                   std::to_string(MAX_PATH) + " characters.";
    return result;
  }
  const std::string nameZ(name);

  // One atomic step: the section is either made here, or found already made
  // by someone else, in which case the handle that comes back is to theirs.
  // No security attributes: the handle is not inherited by started programs.
  SetLastError(ERROR_SUCCESS);
  const HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            kMarkerSize, nameZ.c_str());
  const DWORD error = GetLastError();
  if (section == nullptr) {
    if (error == ERROR_ACCESS_DENIED) {
      // The section exists, made by a holder whose object this process may
      // not open (another user's, for one).
      result.state = BusMarkerState::Held;
    } else if (error == ERROR_INVALID_HANDLE) {
      result.error = "Cannot take the bus marker: the name \"" + nameZ +
                     "\" belongs to another kind of system object.";
    } else {
      result.error = "Cannot take the bus marker: " + WindowsErrorText(error) + ".";
    }
    return result;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(section);
    result.state = BusMarkerState::Held;
    return result;
  }
  result.state = BusMarkerState::Acquired;
  result.handle = BusMarkerHandle(reinterpret_cast<std::intptr_t>(section));
  return result;
}

}  // namespace morvane
