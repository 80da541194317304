#pragma once
// Intel HEX: the reader, a state machine fed one character at a time that
// places every data byte at its full address in the image, and the writer
// of an image's held bytes (IntelHexText, below).
//
// A record is read by character positions, not by lines: ":" starts a record,
// and from there every character is taken as the next digit, line ends and
// ":" included, until the checksum. A character that is not a hexadecimal
// digit counts as 0; a malformed record shows only through its checksum.
// Record types: 0x00 data, 0x01 end of file (its data bytes are stored too),
// 0x02 extended segment address, 0x04 extended linear address. An
// extended-address record always carries two bytes, whatever its count says,
// and its base applies to every following record until the next one. Records
// of any other type (start addresses 0x03, 0x05) carry no image bytes: their
// data is read for the checksum and stored nowhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/buffer.h"

namespace morvane {

enum class HexResult {
  Success,        // a valid end-of-file record was read; Length is set
  ChecksumError,  // a record does not match its checksum
  EndOfFile,      // the input ended before a valid end-of-file record
  TooLarge,       // a data byte would land at or past kMaxImageSize
};

// The reader over one image. Feed it the file's characters in pieces of any
// size; the result does not depend on where the pieces are cut.
//
// Data grows by doubling (or to highest + count of the current record when
// doubling is not enough), never past kMaxImageSize; new bytes are 0xFF.
// Length is set only on success, to one past the highest address that
// received a byte (1 when none did).
class IntelHexReader {
 public:
  explicit IntelHexReader(TBuffer& image) : image_(image) {}

  // Reads characters from text until a result is reached (returned; the
  // characters after it are not looked at) or the piece is used up (nullopt).
  // Once a result is reached, further calls return it again.
  std::optional<HexResult> Feed(const char* text, size_t size);

  // The end of the input: the result reached, or EndOfFile.
  HexResult Finish();

 private:
  TBuffer& image_;
  std::optional<HexResult> result_;
  int state_ = 1;
  uint8_t count_ = 0;
  uint32_t address_ = 0;
  uint8_t addressHigh_ = 0;
  uint8_t addressLow_ = 0;
  uint8_t type_ = 0;
  uint8_t sum_ = 0;
  uint8_t done_ = 0;
  uint8_t byte_ = 0;  // data byte or received checksum being assembled
  uint8_t extendedType_ = 0;
  uint32_t extendedValue_ = 0;
  uint32_t highest_ = 0;
  // The extent being added to, and those before it.
  uint32_t runFirst_ = 0;
  uint32_t runEnd_ = 0;
  std::vector<AddressRange> extents_;
};

// Fills image.Data from the file image.FileName as Intel HEX and returns the
// result. The file is opened read-only, leaving other programs free to read
// and write it, and closed before return. Throws FileOpenError when it cannot
// be opened or read.
HexResult ReadIntelHex(TBuffer& image);
// The same from an opened source.
class ImageSource;
HexResult ReadIntelHex(TBuffer& image, ImageSource& source);

// Data bytes in a record that IntelHexText writes.
inline constexpr uint32_t kHexRecordBytes = 16;

// The image as Intel HEX text: its held bytes (Extents, up to Length) in
// data records of up to 16 bytes, each starting at a multiple of 16 or
// where an extent starts; an extended linear address record (type 04)
// before the first data record and wherever the upper 16 bits of the
// address change; then the end-of-file record. Digits are upper case; lines
// end as the system's text does (LF, on Windows CR LF). The gaps between
// extents are left out, so the file loads back into the same image.
std::string IntelHexText(const TBuffer& image);

// The same text a piece at a time, for a save that writes it as it is
// made. The image must not change while the writer is in use.
class IntelHexWriter {
 public:
  // About this many characters a piece.
  static constexpr size_t kPieceSize = 256 * 1024;

  explicit IntelHexWriter(const TBuffer& image);
  // The next whole records (the end record in the last piece); valid until
  // the next call; empty once the text is complete.
  std::string_view Next();
  // Starts the text over.
  void Rewind();

 private:
  const TBuffer& image_;
  uint32_t held_;       // the end of the bytes that may be written: Length, within Data
  size_t range_ = 0;    // the extent being written
  uint32_t address_ = 0;
  bool haveBase_ = false;
  uint32_t base_ = 0;   // the upper 16 address bits of the last base record
  bool ended_ = false;
  std::vector<char> buffer_;
};

}  // namespace morvane
