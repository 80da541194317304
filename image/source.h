#pragma once
// An image file opened for loading: a named file or the process's standard
// input. Its first bytes can be read ahead, so that the file's type is told
// from its content before it is loaded (formats.h); loading then starts
// with those bytes, and the input is read only once, as a pipe must be.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvane {

namespace detail {
class InputFile;
}

class ImageSource {
 public:
  // Opens the file, leaving other programs free to read and write it.
  // Throws FileOpenError.
  explicit ImageSource(const std::string& fileName);
  // The process's standard input; name stands for it in messages.
  static ImageSource StandardInput(const std::string& name = "standard input");

  ImageSource(ImageSource&&) noexcept;
  ImageSource& operator=(ImageSource&&) noexcept;
  ~ImageSource();

  // The file name, or the name given for standard input.
  const std::string& Name() const { return name_; }

  // The first kDetectLength bytes of the input (all of it when shorter),
  // read at the first call. Call it before Read. Throws FileOpenError.
  std::span<const uint8_t> Head();

  // Up to size bytes: what is left of the head, then the rest of the input;
  // 0 at its end. Throws FileOpenError.
  size_t Read(void* buffer, size_t size);

  // The number of bytes still to come when the input is a regular file,
  // else -1.
  long long Remaining() const;

 private:
  ImageSource() = default;

  std::string name_;
  std::unique_ptr<detail::InputFile> file_;
  std::vector<uint8_t> head_;
  size_t headUsed_ = 0;
  bool headRead_ = false;
};

}  // namespace morvane
