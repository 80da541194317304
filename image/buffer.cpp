/*
 * Loads an image file into a TBuffer and writes the buffer back out, and supplies the helpers
 * around it. Load checks the file type, empties the buffer, then hands the source to the
 * raw-binary, S-record or Intel HEX reader and turns its result into a Bad_FileType with a
 * LoadFailure. A save picks its content (the raw bytes up to Length, or Intel HEX text) and passes
 * it to a file or to standard output. MergeExtents tidies address ranges, and HexDump renders the
 * buffer sixteen bytes per line.
 */
#include "image/buffer.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "image/file_io.h"
#include "image/intel_hex.h"
#include "image/source.h"
#include "image/srecord.h"

namespace morvane {

const char* LoadFailureText(LoadFailure reason) {
  switch (reason) {
    case LoadFailure::ChecksumError:
      return "checksum error";
    case LoadFailure::NoEndOfFile:
      return "no end-of-file record";
    case LoadFailure::TooLarge:
      return "too large";
    case LoadFailure::UnknownFileType:
      return "unknown file type";
    case LoadFailure::BadRecord:
      return "malformed record";
    case LoadFailure::CountMismatch:
      return "record count mismatch";
  }
  // Reached only for a value outside the enumerators listed.
  return "unknown failure";
}

TBuffer::TBuffer(std::string fileName, uint32_t fileType)
    : FileName(std::move(fileName)), FileType(fileType), Data(kInitialDataSize, kErasedByte) {}

namespace {

bool KnownFileType(uint32_t fileType) {
  return fileType == kBinaryFile || fileType == kIntelHexFile || fileType == kSRecordFile;
}

// Called only with a result other than Success; EndOfFile, like anything unmapped, becomes
// NoEndOfFile.
LoadFailure FailureOf(SRecordResult result) {
  switch (result) {
    case SRecordResult::ChecksumError:
      return LoadFailure::ChecksumError;
    case SRecordResult::BadRecord:
      return LoadFailure::BadRecord;
    case SRecordResult::CountMismatch:
      return LoadFailure::CountMismatch;
    case SRecordResult::TooLarge:
      return LoadFailure::TooLarge;
    case SRecordResult::EndOfFile:
    case SRecordResult::Success:
      break;
  }
  return LoadFailure::NoEndOfFile;
}

}  // namespace

void TBuffer::Load() {
  // Checked before the source is opened, so an unknown type throws without touching the file.
  if (!KnownFileType(FileType)) throw Bad_FileType(LoadFailure::UnknownFileType);
  ImageSource source(FileName);
  Load(source);
}

void TBuffer::Load(ImageSource& source) {
  if (!KnownFileType(FileType)) throw Bad_FileType(LoadFailure::UnknownFileType);
  // The loaded file replaces whatever the image held.
  Data.clear();
  // Readers append to Data, so this makes ReadBinary start at offset 0 instead of after the
  // constructor's initial bytes.
  Length = 0;
  Extents.clear();
  if (FileType == kBinaryFile) {
    ReadBinary(*this, source);
    return;
  }
  if (FileType == kSRecordFile) {
    unsigned line = 0;
    const SRecordResult result = ReadSRecord(*this, source, line);
    if (result != SRecordResult::Success) throw Bad_FileType(FailureOf(result), line);
    return;
  }
  // S-record reports the failing line number; Intel HEX failures carry none.
  switch (ReadIntelHex(*this, source)) {
    case HexResult::Success:
      return;
    case HexResult::ChecksumError:
      throw Bad_FileType(LoadFailure::ChecksumError);
    case HexResult::EndOfFile:
      throw Bad_FileType(LoadFailure::NoEndOfFile);
    case HexResult::TooLarge:
      throw Bad_FileType(LoadFailure::TooLarge);
  }
}

// A zero or negative m leaves an empty image with no extents; m = 0x100 gives 256 erased bytes and
// one extent {0, 256}.
void TBuffer::ResetForRead(int32_t m) {
  const size_t size = m > 0 ? static_cast<size_t>(m) : 0;
  Data.assign(size, kErasedByte);
  Length = static_cast<int32_t>(size);
  Extents.clear();
  if (size > 0) Extents.push_back({0, static_cast<uint32_t>(size)});
}

namespace {

// The Intel HEX text of an image as the content of a save.
class IntelHexContent : public detail::SaveContent {
 public:
  explicit IntelHexContent(const TBuffer& image) : writer_(image) {}
  std::span<const uint8_t> Next() override {
    const std::string_view piece = writer_.Next();
    return {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()};
  }
  void Rewind() override { writer_.Rewind(); }

 private:
  IntelHexWriter writer_;
};

// What a save of the image as fileType writes.
std::unique_ptr<detail::SaveContent> ContentOf(const TBuffer& image, uint32_t fileType) {
  if (fileType == kBinaryFile) {
    // Writes min(Length, Data.size()) bytes, so a Length past Data is cut to the stored bytes and
    // a negative one writes nothing.
    const size_t size = std::min<size_t>(image.Length > 0 ? static_cast<size_t>(image.Length) : 0, image.Data.size());
    return std::make_unique<detail::BytesContent>(image.Data.data(), size);
  }
  if (fileType == kIntelHexFile) return std::make_unique<IntelHexContent>(image);
  // S-record files can be loaded but not saved.
  throw std::invalid_argument("an image is saved as raw binary or Intel HEX only");
}

}  // namespace

void TBuffer::SaveToFile(const std::string& fileName) const { SaveToFile(fileName, kBinaryFile); }

void TBuffer::SaveToFile(const std::string& fileName, uint32_t fileType) const {
  const std::unique_ptr<detail::SaveContent> content = ContentOf(*this, fileType);
  detail::SaveBytes(fileName, *content);
}

void TBuffer::SaveToStandardOutput(uint32_t fileType) const {
  const std::unique_ptr<detail::SaveContent> content = ContentOf(*this, fileType);
  detail::WriteStandardOutput(*content);
}

// Ranges are [first, end); empty or inverted ones are dropped, then overlapping or touching ranges
// merge in place: {16,32}, {0,16}, {40,40} becomes {0,32}.
void MergeExtents(std::vector<AddressRange>& ranges) {
  std::erase_if(ranges, [](const AddressRange& r) { return r.end <= r.first; });
  if (!std::is_sorted(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) {
        return a.first < b.first;
      }))
    std::sort(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (kept > 0 && ranges[i].first <= ranges[kept - 1].end) {
      ranges[kept - 1].end = std::max(ranges[kept - 1].end, ranges[i].end);
    } else {
      ranges[kept++] = ranges[i];
    }
  }
  ranges.resize(kept);
}

void ReadBinary(TBuffer& image) {
  ImageSource source(image.FileName);
  ReadBinary(image, source);
}

void ReadBinary(TBuffer& image, ImageSource& file) {
  std::vector<uint8_t>& data = image.Data;
  const size_t start = data.size();
  size_t filled = start;
  const long long known = file.Remaining();
  if (known >= 0) {
    // Checked before resizing, so an oversized file allocates nothing.
    if (start + static_cast<unsigned long long>(known) > kMaxImageSize) throw Bad_FileType(LoadFailure::TooLarge);
    // A regular file: in one piece of its size.
    data.resize(start + static_cast<size_t>(known));
    while (filled < data.size()) {
      const size_t got = file.Read(data.data() + filled, data.size() - filled);
      if (got == 0) break;
      filled += got;
    }
    // A file that turned out shorter than reported keeps only the bytes read.
    data.resize(filled);
  }
  // Whatever follows: all of a pipe or device, or what a file gained while
  // it was read; the limit is watched as it grows.
  uint8_t chunk[64 * 1024];
  for (;;) {
    const size_t got = file.Read(chunk, sizeof chunk);
    if (got == 0) break;
    if (filled + got > kMaxImageSize) {
      // Restores Data to its size before the read; Length and Extents are untouched because they
      // are set only after the loop.
      data.resize(start);
      throw Bad_FileType(LoadFailure::TooLarge);
    }
    data.insert(data.end(), chunk, chunk + got);
    filled += got;
  }
  // Length grows by the bytes read, and Extents becomes one range from 0 covering all of Length.
  image.Length += static_cast<int32_t>(filled - start);
  image.Extents.clear();
  if (image.Length > 0) image.Extents.push_back({0, static_cast<uint32_t>(image.Length)});
}

// Fills at most 74 characters: 8 address digits, ": ", 16 three-character hex slots, 16 text
// characters. Missing bytes pad the hex slots with spaces so the text column lines up; bytes
// 0x20..0x7F print as themselves, others as '.'.
void AppendHexDumpLine(std::string& line, uint32_t addr, const uint8_t* bytes, unsigned count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[74];
  char* out = text;
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHex[(addr >> shift) & 0xF];
  *out++ = ':';
  *out++ = ' ';
  for (unsigned i = 0; i < 16; ++i) {
    if (i < count) {
      *out++ = kHex[bytes[i] >> 4];
      *out++ = kHex[bytes[i] & 0xF];
    } else {
      *out++ = ' ';
      *out++ = ' ';
    }
    *out++ = ' ';
  }
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    *out++ = b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.';
  }
  line.append(text, static_cast<size_t>(out - text));
}

// One line per 16 bytes, the last one partial: Length 20 gives lines at 0 and 0x10, the second
// with 4 bytes.
void TBuffer::HexDump(std::vector<std::string>& lines) const {
  const uint32_t length = Length > 0 ? static_cast<uint32_t>(Length) : 0;
  std::vector<std::string> dump;
  dump.reserve((length + 15) / 16);
  for (uint32_t addr = 0; addr < length; addr += 16) {
    const unsigned count = std::min<uint32_t>(16, length - addr);
    const uint8_t* bytes = Data.data() + addr;
    uint8_t copy[16];
    if (addr + count > Data.size()) {
      // Length reaches past Data only if someone set it so; such bytes are 0xFF.
      for (unsigned i = 0; i < count; ++i) copy[i] = addr + i < Data.size() ? Data[addr + i] : kErasedByte;
      bytes = copy;
    }
    std::string line;
    line.reserve(74);
    AppendHexDumpLine(line, addr, bytes, count);
    dump.push_back(std::move(line));
  }
  // Built in a local vector, so lines is replaced only once every line is made.
  lines = std::move(dump);
}

}  // namespace morvane
