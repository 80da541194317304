// SaveToFile on Windows: the image as a raw binary file of exactly Length
// bytes.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "image/buffer.h"
#include "image/file_io.h"

namespace morvane {
namespace {

// Writes size bytes to the file; returns 0 or the error of the failure.
DWORD WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x100000));
    DWORD put = 0;
    if (!WriteFile(file, bytes, chunk, &put, nullptr)) return GetLastError();
    bytes += put;
    size -= put;
  }
  return ERROR_SUCCESS;
}

[[noreturn]] void Fail(const char* what, const std::string& fileName, DWORD error) {
  throw FileCreateError(detail::SystemErrorText(what, fileName, static_cast<int>(error)));
}

// Writes straight into the named file, creating or truncating it: for
// devices and pipes, and where no file can be made beside the target.
void WriteInPlace(const std::string& fileName, const uint8_t* bytes, size_t size) {
  const HANDLE file = CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot create", fileName, GetLastError());
  DWORD error = WriteAll(file, bytes, size);
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) Fail("cannot write", fileName, error);
}

// What is under the name now.
enum class Target { Missing, RegularFile, Folder, Other };

Target Examine(const std::string& fileName) {
  const HANDLE file = CreateFileA(fileName.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Target::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Target::Folder : Target::RegularFile;
  }
  Target target = Target::Other;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info))
    target = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Target::Folder : Target::RegularFile;
  CloseHandle(file);
  return target;
}

}  // namespace

void TBuffer::SaveToFile(const std::string& fileName) const {
  const size_t size = std::min<size_t>(Length > 0 ? static_cast<size_t>(Length) : 0, Data.size());
  const uint8_t* bytes = Data.data();

  const Target target = Examine(fileName);
  if (target == Target::Folder)
    throw FileCreateError("cannot create '" + fileName + "': it is a folder, not a file");
  if (target == Target::Other) {
    WriteInPlace(fileName, bytes, size);
    return;
  }

  // A regular file (or a new one) is written complete under a temporary name
  // beside it and then moved over it, so that a failed save leaves no
  // half-written file under the name and an existing one as it was.
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = fileName + ".part-" + std::to_string(_getpid()) + "-" + std::to_string(serial++);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (target == Target::RegularFile && error == ERROR_ACCESS_DENIED) {
      // The folder takes no new file, but the file itself may be writable.
      WriteInPlace(fileName, bytes, size);
      return;
    }
    Fail("cannot create", fileName, error);
  }

  error = WriteAll(file, bytes, size);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS &&
      !MoveFileExA(temporary.c_str(), fileName.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileA(temporary.c_str());
    Fail("cannot write", fileName, error);
  }
}

}  // namespace morvane
