/*
 * Lets the input's first bytes be peeked once and then replayed: Head fills head_ with up to
 * kDetectLength bytes from file_, Read hands out head_ through headUsed_ before reading file_
 * again, and Remaining counts the unread head bytes too.
 */
#include "image/source.h"

#include <algorithm>
#include <cstring>

#include "image/file_io.h"
#include "image/formats.h"

namespace morvane {

ImageSource::ImageSource(const std::string& fileName)
    : name_(fileName), file_(std::make_unique<detail::InputFile>(fileName)) {}

ImageSource ImageSource::StandardInput(const std::string& name) {
  ImageSource source;
  source.name_ = name;
  source.file_ = std::make_unique<detail::InputFile>(detail::InputFile::StandardInputTag{}, name);
  return source;
}

ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;
ImageSource::~ImageSource() = default;

std::span<const uint8_t> ImageSource::Head() {
  if (!headRead_) {
    headRead_ = true;
    head_.resize(kDetectLength);
    size_t filled = 0;
    // A pipe gives what its writer has written so far: read until the head
    // is full or the input ends.
    while (filled < head_.size()) {
      const size_t got = file_->Read(head_.data() + filled, head_.size() - filled);
      if (got == 0) break;
      filled += got;
    }
    // Shrunk to what was read; since headRead_ is already set, an empty or short head is never
    // read again.
    head_.resize(filled);
  }
  return head_;
}

size_t ImageSource::Read(void* buffer, size_t size) {
  if (headUsed_ < head_.size()) {
    // E.g. a 64-byte head with 60 used and size 10 copies 4 bytes; the file is read only on the
    // next call.
    const size_t n = std::min(size, head_.size() - headUsed_);
    std::memcpy(buffer, head_.data() + headUsed_, n);
    headUsed_ += n;
    return n;
  }
  return file_->Read(buffer, size);
}

long long ImageSource::Remaining() const {
  const long long rest = file_->RemainingSize();
  return rest < 0 ? -1 : rest + static_cast<long long>(head_.size() - headUsed_);
}

}  // namespace morvane
