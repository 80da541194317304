#pragma once
// The in-memory flash image: the bytes loaded from a file, written to the
// chip, read back from it and compared with it. Image addresses start at 0;
// every byte that no source has given is 0xFF, the value of erased flash.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {

// Values of TBuffer::FileType. The first two are the index of the choice in
// the file-type dialog ("Binary", "Intel Hex").
inline constexpr uint32_t kBinaryFile = 0;
inline constexpr uint32_t kIntelHexFile = 1;
inline constexpr uint32_t kSRecordFile = 2;  // Motorola S-record, read only

// Flash addresses of the chip are 24 bits wide, so no image past 16 MiB can
// ever be programmed; a file that would make one is refused before anything
// is allocated for it.
inline constexpr uint32_t kMaxImageSize = 0x1000000;

// The value of a byte without a source.
inline constexpr uint8_t kErasedByte = 0xFF;

// Size of Data of a new image.
inline constexpr uint32_t kInitialDataSize = 0x10000;

// Why a file did not load as an image.
enum class LoadFailure {
  ChecksumError,    // a record does not match its checksum
  NoEndOfFile,      // the file ended before a valid end record
  TooLarge,         // the image would reach past kMaxImageSize
  UnknownFileType,  // FileType is none of the types above
  BadRecord,        // an S-record line that is not a well-formed record
  CountMismatch,    // an S5/S6 record count that differs from the data records before it
};

// Short text of a load failure, e.g. "checksum error".
const char* LoadFailureText(LoadFailure reason);

// The exception Load throws for a file whose contents do not make an image.
// The front ends show every load failure as "Illegal File Type"; the reason
// lets them say more.
class Bad_FileType : public std::exception {
 public:
  explicit Bad_FileType(LoadFailure reason, unsigned line = 0) : reason_(reason), line_(line) {}
  LoadFailure Reason() const { return reason_; }
  // The line of the file where the failure was found; 0 when not known
  // (the Intel HEX reader goes by characters, not lines).
  unsigned Line() const { return line_; }
  const char* what() const noexcept override { return LoadFailureText(reason_); }

 private:
  LoadFailure reason_;
  unsigned line_;
};

// A file that cannot be opened or read for loading. The text names the file
// and the system's reason: "cannot open 'fw.hex': No such file or directory".
class FileOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be created or written by SaveToFile; text as above.
// Incomplete() tells that the file was being written in place and now holds
// only part of the image (otherwise it is as it was before the save).
class FileCreateError : public std::runtime_error {
 public:
  explicit FileCreateError(const std::string& text, bool incomplete = false)
      : std::runtime_error(text), incomplete_(incomplete) {}
  bool Incomplete() const { return incomplete_; }

 private:
  bool incomplete_;
};

// Why SaveToFile could not save a file of that name, found before the work
// whose result it is to save: the text SaveToFile would fail with ("cannot
// create 'x': ..." or "cannot write 'x': ..."), or "" when it can. Nothing is
// created or changed; a disk that fills up meanwhile is not foreseen.
std::string CannotSave(const std::string& fileName);

// Image addresses first .. end - 1.
struct AddressRange {
  uint32_t first;
  uint32_t end;
  bool operator==(const AddressRange&) const = default;
};

class ImageSource;

class TBuffer;

// The file that a result still to be made (an image read from the chip) is
// to be saved in, opened for writing before the work begins and kept open
// until the result is saved: a name that cannot be written is refused at
// once, and on Windows a file that another program holds open without
// sharing it (an editor, a viewer) is found before the work rather than
// after it. The file itself is left as it is until Save.
//   SaveTarget target(name);    // before the chip is read; FileCreateError
//   ...read...
//   target.Save(image);         // as SaveToFile
// Linux keeps no file open (no program can hold a file against a writer
// there); the checks are those of CannotSave.
class SaveTarget {
 public:
  // Throws FileCreateError with the text SaveToFile would fail with, or
  // "cannot write 'x': <the system's reason>" when the file is held.
  explicit SaveTarget(const std::string& fileName);
  ~SaveTarget();
  SaveTarget(const SaveTarget&) = delete;
  SaveTarget& operator=(const SaveTarget&) = delete;

  // Lets the file go and saves the image there, as SaveToFile does (and
  // with its errors).
  void Save(const TBuffer& image, uint32_t fileType = kBinaryFile);
  const std::string& FileName() const { return fileName_; }

 private:
  void Release();
  std::string fileName_;
  std::intptr_t held_ = -1;  // Windows: the handle kept open until Save
};

class TBuffer {
 public:
  // A new image: Length 0, Data 65,536 bytes of 0xFF.
  TBuffer(std::string fileName, uint32_t fileType);

  // Fills the image from the file FileName according to FileType. Throws
  // Bad_FileType when the contents do not make an image and FileOpenError
  // when the file cannot be opened or read. After a failure Length is 0
  // and Extents empty (bytes of records read before the error may sit in
  // Data, past Length).
  void Load();
  // The same from an opened source (a file whose type was told from its
  // first bytes, standard input); FileName is left as it is.
  void Load(ImageSource& source);

  // Makes the image exactly m bytes of 0xFF long (none for m <= 0), all of
  // them held: the read that follows gives every one of them.
  void ResetForRead(int32_t m);

  // Direct access to Data; the caller keeps addr below Data.size().
  uint8_t& operator[](uint32_t addr) { return Data[addr]; }
  const uint8_t& operator[](uint32_t addr) const { return Data[addr]; }

  // The image byte at addr for reading anywhere: 0xFF from Length on, which
  // is what every address without a source holds.
  uint8_t ByteAt(uint32_t addr) const {
    return addr < static_cast<uint32_t>(Length > 0 ? Length : 0) && addr < Data.size() ? Data[addr] : kErasedByte;
  }

  // Writes the bytes 0 .. Length - 1 as a raw binary file, replacing an
  // existing one. The file is written under a temporary name beside it and
  // renamed over it, so it appears complete or not at all: on failure an
  // existing file keeps its contents. A file the user may not write is
  // refused. When its folder takes no new file, an existing file is written
  // in place; a failure then leaves it incomplete, and the error says so.
  // Throws FileCreateError.
  void SaveToFile(const std::string& fileName) const;
  // The same as fileType: kBinaryFile as above, or kIntelHexFile, the text
  // of IntelHexText (the held bytes only). Any other type is a caller's
  // mistake: std::invalid_argument.
  void SaveToFile(const std::string& fileName, uint32_t fileType) const;
  // The same bytes to the process's standard output, unchanged (no line end
  // conversion). Throws FileCreateError.
  void SaveToStandardOutput(uint32_t fileType) const;

  // Renders the image as hex-dump lines (16 bytes a line, 74 characters) and
  // replaces the whole content of lines with them in one assignment.
  void HexDump(std::vector<std::string>& lines) const;

  // Number of meaningful bytes: the image covers 0 .. Length - 1.
  int32_t Length = 0;
  // The file the image was loaded from; "buffer" for an image read from the chip.
  std::string FileName;
  // kBinaryFile, kIntelHexFile or kSRecordFile.
  uint32_t FileType;
  // The image bytes by address. It may hold more than Length bytes; those
  // past Length are 0xFF except after a failed load of records.
  std::vector<uint8_t> Data;
  // The addresses whose bytes a source gave: a file's data records, all of
  // a binary file, all of a read-back image. In address order, none
  // overlapping or touching another; empty for a new image. The gaps hold
  // 0xFF like any byte without a source, and a saved Intel HEX file leaves
  // them out.
  std::vector<AddressRange> Extents;
};

// The extents of ranges: sorted, and overlapping or touching ones merged.
void MergeExtents(std::vector<AddressRange>& ranges);

// Appends the bytes of the file image.FileName to image.Data and sets Length
// to their number. Throws FileOpenError, or Bad_FileType (TooLarge) for a file
// past kMaxImageSize.
void ReadBinary(TBuffer& image);
void ReadBinary(TBuffer& image, ImageSource& source);

// One hex-dump line for the bytes at addr .. addr + count - 1 (count 1 .. 16),
// appended to line.
void AppendHexDumpLine(std::string& line, uint32_t addr, const uint8_t* bytes, unsigned count);

}  // namespace morvane
