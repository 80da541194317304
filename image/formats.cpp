/*
 * Tells a firmware file's type from the form of its first non-blank line and, only when that reads
 * as raw binary, from its name's extension. DetectFileType does the content check through
 * RecordDigits, and FileTypeOfName does the extension check through LowerExtension. FileTypeOf
 * joins the two; its one-argument form opens the file through ImageSource to get its head.
 */
#include "image/formats.h"

#include <array>
#include <cctype>
#include <string_view>

#include "image/buffer.h"
#include "image/source.h"

namespace morvane {
namespace {

bool IsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Whether text holds only hexadecimal digits: an even number of them, and
// no fewer than least. A line cut short by the end of the head (cut) may
// hold an odd number so far.
bool RecordDigits(std::span<const uint8_t> text, size_t least, bool cut) {
  // An odd count of digits passes only on a cut line, whose rest lies past the head; the minimum
  // count still applies.
  if (text.size() < least || (!cut && text.size() % 2 != 0)) return false;
  for (uint8_t c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash or backslash belongs to a folder, so 'dir.v2/image' has no
  // extension. The dot is kept, e.g. '.HEX' gives '.hex'.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = fileName.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

uint32_t DetectFileType(std::span<const uint8_t> head) {
  size_t i = 0;
  const size_t n = head.size();
  if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;
  while (i < n && (IsBlank(head[i]) || head[i] == '\r' || head[i] == '\n')) ++i;
  size_t end = i;
  while (end < n && head[end] != '\r' && head[end] != '\n') ++end;
  // A line counts as cut only when it runs to the end of a full kDetectLength head. A shorter head
  // is the whole file, so its last line is complete.
  const bool cut = end == n && n == kDetectLength;
  while (end > i && IsBlank(head[end - 1])) --end;
  const std::span<const uint8_t> line = head.subspan(i, end - i);
  // 10 digits is the least an Intel HEX record has: count, two address bytes, type and checksum.
  // An S-record has at least 8: count, two address bytes and checksum.
  if (line.size() >= 1 && line[0] == ':' && RecordDigits(line.subspan(1), 10, cut)) return kIntelHexFile;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' &&
      RecordDigits(line.subspan(2), 8, cut))
    return kSRecordFile;
  return kBinaryFile;
}

std::optional<uint32_t> FileTypeOfName(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  for (std::string_view hex : {".hex", ".ihx", ".ihex"}) {
    if (extension == hex) return kIntelHexFile;
  }
  for (std::string_view srec : {".srec", ".s19", ".s28", ".s37", ".mot"}) {
    if (extension == srec) return kSRecordFile;
  }
  return std::nullopt;
}

uint32_t FileTypeOf(const std::string& fileName, std::span<const uint8_t> head) {
  const uint32_t content = DetectFileType(head);
  if (content != kBinaryFile) return content;
  // Content wins over the name: a '.hex' file whose first line is an S-record is read as
  // S-records.
  return FileTypeOfName(fileName).value_or(kBinaryFile);
}

uint32_t FileTypeOf(const std::string& fileName) {
  ImageSource source(fileName);
  return FileTypeOf(fileName, source.Head());
}

const char* FileTypeName(uint32_t fileType) {
  switch (fileType) {
    case kBinaryFile:
      return "raw binary";
    case kIntelHexFile:
      return "Intel HEX";
    case kSRecordFile:
      return "Motorola S-record";
  }
  return "unknown";
}

}  // namespace morvane
