#pragma once
// File access of the image layer: files opened for loading leave other
// programs free to read and write them, and every failure becomes an
// exception whose text names the file and the system's reason. The system's
// part is in file_io.cpp and save.cpp (Linux) or file_io_win.cpp and
// save_win.cpp (Windows).
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::detail {

// A file open for reading; closed when the object goes.
class InputFile {
 public:
  // Throws FileOpenError.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to size bytes into buffer; 0 at the end of the file. Throws
  // FileOpenError when the read fails (a directory, an I/O error).
  size_t Read(void* buffer, size_t size);

  // The size of a regular file, or -1 for anything else (a pipe, a device).
  long long RegularSize() const;

 private:
  std::string path_;
  std::intptr_t fd_ = -1;  // a descriptor on Linux, a handle on Windows; -1 for none
};

// "cannot open 'path': <system reason for the error>"; the error is an errno
// value on Linux, a GetLastError value on Windows.
std::string SystemErrorText(const char* what, const std::string& path, int error);

#ifndef _WIN32
// Linux: whether SaveToFile writes through an unnamed temporary file where
// the folder's file system takes one (the default), or always through a
// named one as on other file systems; for the tests of both ways.
void SetUnnamedTemporaryFiles(bool on);
#endif

}  // namespace morvane::detail
