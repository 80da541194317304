#pragma once
// File access of the image layer: files opened for loading leave other
// programs free to read and write them, and every failure becomes an
// exception whose text names the file and the system's reason. The system's
// part is in file_io.cpp and save.cpp (Linux) or file_io_win.cpp and
// save_win.cpp (Windows).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvane::detail {

// A file open for reading; closed when the object goes.
class InputFile {
 public:
  // Throws FileOpenError.
  explicit InputFile(const std::string& path);
  // The process's standard input, left open when the object goes; name
  // stands for it in messages ("cannot read standard input: ...").
  struct StandardInputTag {};
  InputFile(StandardInputTag, const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to size bytes into buffer; 0 at the end of the file. Throws
  // FileOpenError when the read fails (a directory, an I/O error).
  size_t Read(void* buffer, size_t size);

  // The bytes of a regular file from the read position to its end, or -1
  // for anything else (a pipe, a device, a terminal).
  long long RemainingSize() const;

 private:
  // The text of a failure: "cannot read 'path': reason", or for standard
  // input "cannot read standard input: reason".
  std::string ErrorText(const char* what, int error) const;

  std::string path_;
  std::intptr_t fd_ = -1;  // a descriptor on Linux, a handle on Windows; -1 for none
  bool standardInput_ = false;
};

// The bytes a save writes, handed out a piece at a time, so that a long
// text need not be made whole before it is written.
class SaveContent {
 public:
  virtual ~SaveContent() = default;
  // The next piece, valid until the next call; empty at the end.
  virtual std::span<const uint8_t> Next() = 0;
  // Starts over from the first piece, for a save begun again another way.
  virtual void Rewind() = 0;
};

// Bytes already in memory, as one piece.
class BytesContent : public SaveContent {
 public:
  BytesContent(const uint8_t* bytes, size_t size) : bytes_(bytes, size) {}
  std::span<const uint8_t> Next() override {
    const std::span<const uint8_t> piece = given_ ? std::span<const uint8_t>() : bytes_;
    given_ = true;
    return piece;
  }
  void Rewind() override { given_ = false; }

 private:
  std::span<const uint8_t> bytes_;
  bool given_ = false;
};

// Writes the content as the file fileName the way TBuffer::SaveToFile does:
// complete under a temporary name beside it, then renamed over it (devices
// and pipes, and files in a folder that takes no new file, in place).
// Throws FileCreateError.
void SaveBytes(const std::string& fileName, SaveContent& content);

// Writes the content to the process's standard output as it is (no line
// end conversion). Throws FileCreateError ("cannot write standard output:
// ...").
void WriteStandardOutput(SaveContent& content);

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
