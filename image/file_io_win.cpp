/*
 * Windows counterpart of the Linux file access, with the same classes and message forms. Files are
 * opened by UTF-8 names converted to UTF-16 and kept as handles in the integer fd_. Reads and
 * writes are split into blocks that a DWORD count can carry. Error texts come from GetLastError
 * values through WindowsErrorText.
 */
#include <windows.h>

#include "image/buffer.h"
#include "image/file_io.h"
#include "platform/utf8.h"
#include "platform/win_error.h"

namespace morvane::detail {
namespace {
HANDLE Handle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }
}  // namespace

std::string SystemErrorText(const char* what, const std::string& path, int error) {
  return std::string(what) + " '" + path + "': " + WindowsErrorText(static_cast<uint32_t>(error));
}

InputFile::InputFile(const std::string& path) : path_(path) {
  // Others may go on reading, writing, renaming or deleting the file while
  // it is loaded. The name is UTF-8, for the system UTF-16.
  const std::wstring name = WideFromUtf8(path);
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The error is saved before GetFileAttributesW can replace it. A folder gets its own message;
    // any other failure gets the text of the saved error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw FileOpenError("cannot open '" + path + "': it is a folder, not a file");
    throw FileOpenError(SystemErrorText("cannot open", path, static_cast<int>(error)));
  }
  fd_ = reinterpret_cast<std::intptr_t>(file);
}

InputFile::InputFile(StandardInputTag, const std::string& name) : path_(name), standardInput_(true) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr)
    throw FileOpenError(ErrorText("cannot read", static_cast<int>(in == nullptr ? ERROR_INVALID_HANDLE : GetLastError())));
  fd_ = reinterpret_cast<std::intptr_t>(in);
}

InputFile::~InputFile() {
  // -1 is the integer form of INVALID_HANDLE_VALUE, which fd_ holds when nothing is open. Borrowed
  // standard input is left open.
  if (fd_ != -1 && !standardInput_) CloseHandle(Handle(fd_));
}

std::string InputFile::ErrorText(const char* what, int error) const {
  if (standardInput_) return std::string(what) + " " + path_ + ": " + WindowsErrorText(static_cast<uint32_t>(error));
  return SystemErrorText(what, path_, error);
}

size_t InputFile::Read(void* buffer, size_t size) {
  DWORD got = 0;
  // At most 1 GiB is read per call: a 3 GiB request reads 0x40000000 bytes now, and callers loop
  // for the rest.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(Handle(fd_), buffer, want, &got, nullptr)) {
    const DWORD error = GetLastError();
    // A pipe reports a closed writer as ERROR_BROKEN_PIPE rather than as a zero-byte read, so both
    // errors end the file like a read of 0.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer is gone
    throw FileOpenError(ErrorText("cannot read", static_cast<int>(error)));
  }
  return got;
}

long long InputFile::RemainingSize() const {
  LARGE_INTEGER size, at, zero{};
  // Only disk files have a size; pipes and consoles give -1. The position is found by moving the
  // pointer zero bytes from FILE_CURRENT.
  if (GetFileType(Handle(fd_)) != FILE_TYPE_DISK || !GetFileSizeEx(Handle(fd_), &size)) return -1;
  // Standard input may have been read in part before the program started.
  if (!SetFilePointerEx(Handle(fd_), zero, &at, FILE_CURRENT)) return -1;
  return at.QuadPart < size.QuadPart ? size.QuadPart - at.QuadPart : 0;
}

void WriteStandardOutput(SaveContent& content) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr)
    throw FileCreateError("cannot write standard output: " + WindowsErrorText(ERROR_INVALID_HANDLE));
  content.Rewind();
  for (std::span<const uint8_t> piece = content.Next(); !piece.empty(); piece = content.Next()) {
    const uint8_t* bytes = piece.data();
    size_t size = piece.size();
    while (size > 0) {
      // Writes go in blocks of at most 1 MiB. A call that succeeds but puts nothing raises
      // ERROR_WRITE_FAULT, so the loop cannot spin forever.
      const DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
      DWORD put = 0;
      if (!WriteFile(out, bytes, chunk, &put, nullptr))
        throw FileCreateError("cannot write standard output: " + WindowsErrorText(GetLastError()));
      if (put == 0) throw FileCreateError("cannot write standard output: " + WindowsErrorText(ERROR_WRITE_FAULT));
      bytes += put;
      size -= put;
    }
  }
}

}  // namespace morvane::detail
