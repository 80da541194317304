#include <windows.h>

#include <string>
#include <utility>

#include "platform/busmarker.h"
#include "platform/utf8.h"
#include "platform/win_compat.h"
#include "platform/win_error.h"

namespace morvane {
namespace {
// The section's size. Its existence is what counts; the holder also leaves
// its process id in the first four bytes, so that a refused copy can say
// who holds the bus. A holder that leaves them 0 is simply not named.
constexpr DWORD kMarkerSize = 16;

void WriteHolder(HANDLE section) {
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
  if (!view) return;  // the marker holds without it
  const DWORD pid = GetCurrentProcessId();
  CopyMemory(view, &pid, sizeof pid);
  UnmapViewOfFile(view);
}

// The holder's process id from the section, and its program's file name
// (without folder) when this process may ask the system for it.
void ReadHolder(HANDLE section, BusMarkerResult& result) {
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (!view) return;
  DWORD pid = 0;
  CopyMemory(&pid, view, sizeof pid);
  UnmapViewOfFile(view);
  if (pid == 0) return;
  result.holderPid = static_cast<long>(pid);
  result.holderName = Utf8FromWide(win::ProgramOfProcess(pid));
}
}  // namespace

void BusMarkerHandle::Close() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kClosed)));
}

// The lock folder of Linux's lock files does not apply: a named section is
// the marker of every bus here.
BusMarkerResult AcquireBusMarker(std::string_view name, const std::filesystem::path&) {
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
  const std::wstring wideName = WideFromUtf8(name);

  // One atomic step: the section is either made here, or found already made
  // by someone else, in which case the handle that comes back is to theirs.
  // No security attributes: the handle is not inherited by started programs.
  SetLastError(ERROR_SUCCESS);
  const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            kMarkerSize, wideName.c_str());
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
    result.state = BusMarkerState::Held;
    ReadHolder(section, result);
    CloseHandle(section);
    return result;
  }
  WriteHolder(section);
  result.state = BusMarkerState::Acquired;
  result.handle = BusMarkerHandle(reinterpret_cast<std::intptr_t>(section));
  return result;
}

BusMarkerResult LockBusFile(const std::filesystem::path& file) {
  BusMarkerResult result;
  // Opened for reading, sharing everything: the file's own users (the
  // simulated chip writes it) open it beside this handle. Not inheritable.
  const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = "Cannot lock the file: cannot open \"" + file.string() + "\": " + WindowsErrorText(GetLastError()) + ".";
    return result;
  }
  // Windows byte-range locks bind every other handle, this process's own
  // included: the byte locked lies at 1 GiB, far past the end of any flash
  // file (16 MiB at most), so that reading and writing the file stay free
  // while a second lock of the same byte is refused.
  OVERLAPPED at{};
  at.Offset = 0x40000000;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      result.state = BusMarkerState::Held;
    } else {
      result.error = "Cannot lock the file \"" + file.string() + "\": " + WindowsErrorText(error) + ".";
    }
    return result;
  }
  result.state = BusMarkerState::Acquired;
  result.handle = BusMarkerHandle(reinterpret_cast<std::intptr_t>(handle));
  return result;
}

}  // namespace morvane
