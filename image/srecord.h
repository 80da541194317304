#pragma once
// The Motorola S-record reader: one record a line, each checked in full.
//
// A line is "S", the type digit, then pairs of hexadecimal digits (either
// letter case): the count (of the address, data and checksum bytes that
// follow), the address (2 bytes for S0, S1, S5 and S9; 3 for S2, S6 and S8;
// 4 for S3 and S7), the data, and the checksum, the ones' complement of the
// low byte of the sum of the count, address and data bytes. Line ends may
// be LF or CR LF; blank lines and blanks at a line's end are passed over.
//
// S0 (the header) is checked and ignored; S1, S2 and S3 place their data at
// their address; S5 and S6 give the number of data records before them,
// which must match; S7, S8 and S9 end the file (their start address is
// ignored), and nothing after them is read. A file may also end right
// after a count record that matched, as files without a start address are
// often written. Anything else fails: a line that is not a record of that
// form, the reserved S4, a count that does not match the line, a count or
// end record that carries data, a wrong checksum, a file that ends
// otherwise, data past kMaxImageSize.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/buffer.h"

namespace morvane {

enum class SRecordResult {
  Success,        // an end record (or a last count) was read; Length and Extents are set
  ChecksumError,  // a record does not match its checksum
  BadRecord,      // a line that is not a well-formed record
  CountMismatch,  // an S5/S6 count that differs from the data records before it
  EndOfFile,      // the input ended before an end record
  TooLarge,       // data would land at or past kMaxImageSize
};

// The reader over one image, whose Data it fills (growing it by doubling,
// new bytes 0xFF). Feed it the file's characters in pieces of any size; the
// result does not depend on where the pieces are cut. On success Length is
// one past the highest address that received a byte (0 when none did) and
// Extents the addresses that did.
class SRecordReader {
 public:
  explicit SRecordReader(TBuffer& image) : image_(image) {}

  // Reads characters until a result is reached (returned) or the piece is
  // used up (nullopt). Once a result is reached, further calls return it.
  std::optional<SRecordResult> Feed(const char* text, size_t size);

  // The end of the input: the result reached, or that of a last line
  // without a line end; else Success right after a count record, or
  // EndOfFile.
  SRecordResult Finish();

  // The line (from 1) of the record that failed; 0 for EndOfFile.
  unsigned Line() const { return line_; }

 private:
  std::optional<SRecordResult> Record(const char* line, size_t size);
  SRecordResult Done(SRecordResult result);

  TBuffer& image_;
  std::optional<SRecordResult> result_;
  std::string partial_;  // the start of a line cut by the end of a piece
  unsigned line_ = 0;
  uint32_t dataRecords_ = 0;
  bool countLast_ = false;  // the last record was a count that matched
  uint64_t end_ = 0;  // one past the highest address that received a byte
  AddressRange run_{0, 0};  // the extent being added to
  std::vector<AddressRange> extents_;
};

// Loads image.Data from the source as S-records and returns the result;
// line is set to the reader's Line(). Throws FileOpenError.
class ImageSource;
SRecordResult ReadSRecord(TBuffer& image, ImageSource& source, unsigned& line);

}  // namespace morvane
