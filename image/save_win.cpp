// SaveToFile's file work on Windows: the bytes of a saved image (raw binary
// or Intel HEX text), written complete under a temporary name beside the
// file and then put in its place.
//
// The temporary file is marked for deletion from its creation until it is
// written complete: whatever ends the program meanwhile (Ctrl-C, the
// console closed, the process killed, a crash), the system deletes it when
// it closes the program's handles, so no half-written file is left beside
// the target.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "image/buffer.h"
#include "image/file_io.h"
#include "platform/utf8.h"
#include "platform/win_compat.h"

namespace morvane {
namespace {

// Writes size bytes to the file; returns 0 or the error of the failure.
DWORD WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x100000));
    DWORD put = 0;
    if (!WriteFile(file, bytes, chunk, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;  // nothing taken: it would never end
    bytes += put;
    size -= put;
  }
  return ERROR_SUCCESS;
}

// Writes the whole content to the file from its start; returns 0 or the
// error of the failure.
DWORD WriteAll(HANDLE file, detail::SaveContent& content) {
  content.Rewind();
  for (std::span<const uint8_t> piece = content.Next(); !piece.empty(); piece = content.Next()) {
    const DWORD error = WriteAll(file, piece.data(), piece.size());
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

[[noreturn]] void Fail(const char* what, const std::string& fileName, DWORD error, bool incomplete = false,
                       const std::string& more = "") {
  throw FileCreateError(detail::SystemErrorText(what, fileName, static_cast<int>(error)) + more, incomplete);
}

// Writes straight into the named file, creating or truncating it: for
// devices and pipes, and for a file whose folder takes no new file. For a
// file, a failure after the truncation leaves it incomplete.
void WriteInPlace(const std::string& fileName, detail::SaveContent& content, bool isFile) {
  const HANDLE file = CreateFileW(WideFromUtf8(fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot create", fileName, GetLastError());
  DWORD error = WriteAll(file, content);
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS) return;
  if (!isFile) Fail("cannot write", fileName, error);
  Fail("cannot write", fileName, error, true,
       "; '" + fileName + "' is incomplete: its folder takes no new file, so it was written in place");
}

// What is under the name now.
enum class Target { Missing, RegularFile, ReadOnlyFile, Folder, Other };

Target Examine(const std::string& fileName) {
  const std::wstring name = WideFromUtf8(fileName);
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (file == INVALID_HANDLE_VALUE) {
    attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Target::Missing;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!disk) return Target::Other;
    attributes = info.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Target::Folder;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? Target::ReadOnlyFile : Target::RegularFile;
}

// The target's full name, split into its folder (in the form that lifts the
// length limit of paths, "\\?\...") and its last component.
struct Place {
  std::wstring folder;
  std::wstring base;
  // The longest name a folder takes: 255 characters on every file system
  // Windows writes to (NTFS, FAT's long names, exFAT, ReFS).
  static constexpr size_t kNameMax = 255;
};

bool Locate(const std::string& fileName, Place& place) {
  const std::wstring name = WideFromUtf8(fileName);
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return false;
  full.resize(got);
  const size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == full.size()) return false;
  place.base = full.substr(slash + 1);
  std::wstring folder = full.substr(0, slash);
  if (folder.rfind(L"\\\\?\\", 0) != 0) {
    folder = folder.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + folder.substr(2) : L"\\\\?\\" + folder;
  }
  place.folder = folder;
  return true;
}

// The temporary name beside the file "base": base.part-PID-N, with base cut
// short (never inside a character) when the whole would pass the longest
// name, so that any name the file system takes can be saved.
std::wstring TemporaryName(const Place& place, unsigned serial) {
  const std::wstring suffix = L".part-" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(serial);
  std::wstring head = place.base;
  const size_t room = Place::kNameMax - suffix.size();
  if (head.size() > room) {
    size_t cut = room;
    if (cut > 0 && IS_LOW_SURROGATE(head[cut])) --cut;  // the second half of a pair
    head.resize(cut);
  }
  return head + suffix;
}

// The steps in which the temporary file is there without its mark: made
// but not yet marked, and unmarked but not yet renamed. A console event that
// would end the program (Ctrl-C, Ctrl-Break, the console closed) waits for
// such a step to end, so that the program ends with the file marked or in
// its place. Only a program killed outright can catch one of these moments.
std::mutex g_unmarkedStep;

BOOL WINAPI AfterUnmarkedStep(DWORD) {
  const std::lock_guard wait(g_unmarkedStep);
  return FALSE;  // the next handler decides, or the system ends the program
}

// The console handler above, for the time of a save.
class ConsoleEventsWaitForUnmarkedSteps {
 public:
  ConsoleEventsWaitForUnmarkedSteps() { SetConsoleCtrlHandler(AfterUnmarkedStep, TRUE); }
  ~ConsoleEventsWaitForUnmarkedSteps() { SetConsoleCtrlHandler(AfterUnmarkedStep, FALSE); }
  ConsoleEventsWaitForUnmarkedSteps(const ConsoleEventsWaitForUnmarkedSteps&) = delete;
  ConsoleEventsWaitForUnmarkedSteps& operator=(const ConsoleEventsWaitForUnmarkedSteps&) = delete;
};

bool MarkForDeletion(HANDLE file, bool on) { return win::SetDeleteOnClose(file, on); }

}  // namespace

void detail::SaveBytes(const std::string& fileName, SaveContent& content) {

  const Target target = Examine(fileName);
  switch (target) {
    case Target::Folder:
      throw FileCreateError("cannot create '" + fileName + "': it is a folder, not a file");
    case Target::Other:
      WriteInPlace(fileName, content, false);  // a device or a pipe
      return;
    case Target::ReadOnlyFile:
      // A write-protected file is refused, although the folder would let a
      // new file take its place.
      Fail("cannot write", fileName, ERROR_ACCESS_DENIED);
    case Target::Missing:
    case Target::RegularFile:
      break;
  }
  const bool exists = target == Target::RegularFile;

  Place place;
  if (!Locate(fileName, place)) Fail("cannot create", fileName, ERROR_INVALID_NAME);

  static std::atomic<unsigned> serial{0};
  const ConsoleEventsWaitForUnmarkedSteps events;
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  {
    // Made and marked in one step.
    std::lock_guard step(g_unmarkedStep);
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
      temporary = place.folder + L"\\" + TemporaryName(place, serial++);
      file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      }
    }
    if (file != INVALID_HANDLE_VALUE && !MarkForDeletion(file, true)) {
      error = GetLastError();
      CloseHandle(file);  // unmarked, and empty: nothing is lost
      DeleteFileW(temporary.c_str());
      Fail("cannot create", fileName, error);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (exists && error == ERROR_ACCESS_DENIED) {
      // The folder takes no new file, but the file itself may be written.
      WriteInPlace(fileName, content, true);
      return;
    }
    Fail("cannot create", fileName, error);
  }

  error = WriteAll(file, content);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    CloseHandle(file);  // still marked: the system deletes it
    Fail("cannot write", fileName, error);
  }
  // Only now is the file worth keeping: it loses its mark and takes the
  // name in one step.
  std::lock_guard step(g_unmarkedStep);
  if (!MarkForDeletion(file, false)) {
    error = GetLastError();
    CloseHandle(file);
    Fail("cannot write", fileName, error);
  }
  if (!CloseHandle(file)) {
    error = GetLastError();
    DeleteFileW(temporary.c_str());
    Fail("cannot write", fileName, error);
  }
  if (!MoveFileExW(temporary.c_str(), (place.folder + L"\\" + place.base).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    DeleteFileW(temporary.c_str());
    Fail("cannot write", fileName, error);
  }
}

std::string CannotSave(const std::string& fileName) {
  switch (Examine(fileName)) {
    case Target::Folder:
      return "cannot create '" + fileName + "': it is a folder, not a file";
    case Target::ReadOnlyFile:
      return detail::SystemErrorText("cannot write", fileName, ERROR_ACCESS_DENIED);
    case Target::Other:
    case Target::RegularFile:
      return "";  // written in place, or replaced (in place where the folder takes no new file)
    case Target::Missing:
      break;
  }
  // A new file: the folder must exist and take one. Asked by making a file
  // there that the system deletes with its handle.
  Place place;
  if (!Locate(fileName, place)) return detail::SystemErrorText("cannot create", fileName, ERROR_INVALID_NAME);
  const std::wstring probe = place.folder + L"\\" + TemporaryName(place, 0xFFFFFFFFu);
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return "";  // a probe of another run
  return detail::SystemErrorText("cannot create", fileName, static_cast<int>(error));
}

SaveTarget::SaveTarget(const std::string& fileName) : fileName_(fileName) {
  const std::string why = CannotSave(fileName);
  if (!why.empty()) throw FileCreateError(why);
  if (Examine(fileName) != Target::RegularFile) return;  // a new file: the folder takes one
  // The file will be replaced, which a program that holds it open without
  // sharing it prevents: asked now by opening it as the replacement will
  // (an account that may write it but not delete it is asked for the write
  // alone: its folder will take it in place). Then it is held open for
  // writing until the save, shared with every reader and writer.
  const std::wstring name = WideFromUtf8(fileName);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED)
    Fail("cannot write", fileName, GetLastError());
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot write", fileName, GetLastError());
  held_ = reinterpret_cast<std::intptr_t>(file);
}

SaveTarget::~SaveTarget() { Release(); }

void SaveTarget::Release() {
  if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
  held_ = -1;
}

void SaveTarget::Save(const TBuffer& image, uint32_t fileType) {
  Release();
  image.SaveToFile(fileName_, fileType);
}

}  // namespace morvane
