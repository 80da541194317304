#pragma once
// The firmware file formats: telling a file's type from its content (and,
// where the content does not say, from its name), and their names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morvane {

// The bytes at the start of a file that DetectFileType looks at: enough for
// the longest record and blank lines before it.
inline constexpr size_t kDetectLength = 4096;

// The type of a file by its first bytes (up to kDetectLength of them):
// kIntelHexFile when its first line that is not blank reads as an Intel HEX
// record (":" and at least 10 hexadecimal digits, an even number, nothing
// else up to the line end), kSRecordFile when it reads as an S-record ("S",
// the type digit, at least 8 hexadecimal digits, an even number, nothing
// else), kBinaryFile otherwise. A UTF-8 byte-order mark, blanks and line
// ends before that line are skipped, and so are blanks after it. The check
// is of the line's form, not of its count or checksum: a damaged record
// still makes the file the text it is, so that its reader fails on it
// rather than the text being taken for raw bytes.
uint32_t DetectFileType(std::span<const uint8_t> head);

// The type a file name stands for: kIntelHexFile for ".hex", ".ihx" and
// ".ihex", kSRecordFile for ".srec", ".s19", ".s28", ".s37" and ".mot" (in
// any letter case); nothing for any other name.
std::optional<uint32_t> FileTypeOfName(const std::string& fileName);

// The type of a file loaded without a type chosen: its content's when that
// is a text format; else the type its name stands for, so that a file named
// as Intel HEX or S-records that is neither fails to load rather than being
// taken for raw bytes; else raw binary.
uint32_t FileTypeOf(const std::string& fileName, std::span<const uint8_t> head);

// The same for a named file, opened and its first bytes read. Throws
// FileOpenError.
uint32_t FileTypeOf(const std::string& fileName);

// "raw binary", "Intel HEX", "Motorola S-record"; "unknown" for any other value.
const char* FileTypeName(uint32_t fileType);

}  // namespace morvane
