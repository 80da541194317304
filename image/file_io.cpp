/*
 * Linux file access of the image layer: InputFile opens a named file or borrows standard input,
 * reads it, and measures what is left of a regular file, while WriteStandardOutput pushes save
 * content to standard output piece by piece. Interrupted calls (EINTR) are retried. Every other
 * failure becomes FileOpenError or FileCreateError carrying the strerror text.
 */
#include "image/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/buffer.h"

namespace morvane::detail {

std::string SystemErrorText(const char* what, const std::string& path, int error) {
  return std::string(what) + " '" + path + "': " + std::strerror(error);
}

InputFile::InputFile(const std::string& path) : path_(path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw FileOpenError(SystemErrorText("cannot open", path, errno));
  struct stat st;
  // O_RDONLY opens a directory without error, so a directory is refused here with EISDIR. fd_ is
  // closed and reset first because no destructor runs for a constructor that throws.
  if (::fstat(static_cast<int>(fd_), &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(static_cast<int>(fd_));
    fd_ = -1;
    throw FileOpenError(SystemErrorText("cannot open", path, EISDIR));
  }
}

InputFile::InputFile(StandardInputTag, const std::string& name) : path_(name), standardInput_(true) {
  fd_ = STDIN_FILENO;
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0) throw FileOpenError(ErrorText("cannot read", errno));
  if (S_ISDIR(st.st_mode)) throw FileOpenError(ErrorText("cannot read", EISDIR));
}

InputFile::~InputFile() {
  if (fd_ >= 0 && !standardInput_) ::close(static_cast<int>(fd_));
}

std::string InputFile::ErrorText(const char* what, int error) const {
  if (standardInput_) return std::string(what) + " " + path_ + ": " + std::strerror(error);
  return SystemErrorText(what, path_, error);
}

size_t InputFile::Read(void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(fd_), buffer, size);
    // A return of 0 is the end of the file. A short count is returned as it is, so callers read
    // until they get 0.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw FileOpenError(ErrorText("cannot read", errno));
  }
}

long long InputFile::RemainingSize() const {
  struct stat st;
  if (::fstat(static_cast<int>(fd_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // Standard input may have been read in part before the program started.
  const off_t at = ::lseek(static_cast<int>(fd_), 0, SEEK_CUR);
  if (at < 0) return -1;
  // A read position at or past the end gives 0 rather than a negative size.
  return at < st.st_size ? static_cast<long long>(st.st_size - at) : 0;
}

void WriteStandardOutput(SaveContent& content) {
  content.Rewind();
  for (std::span<const uint8_t> piece = content.Next(); !piece.empty(); piece = content.Next()) {
    const uint8_t* bytes = piece.data();
    size_t size = piece.size();
    while (size > 0) {
      // write may put fewer bytes than asked, so the loop advances by what it put until the whole
      // piece is written.
      const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        throw FileCreateError(std::string("cannot write standard output: ") + std::strerror(errno));
      }
      bytes += put;
      size -= static_cast<size_t>(put);
    }
  }
}

}  // namespace morvane::detail
