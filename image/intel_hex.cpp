/*
 * Reads and writes Intel HEX. IntelHexReader is a character-driven state machine fed chunk by
 * chunk; ReadIntelHex feeds it 256 KiB at a time from an ImageSource. Its member state carries a
 * record across chunk boundaries, and bytes go straight into the image's Data. Runs of consecutive
 * addresses become extents that the end-of-file record merges and hands to the image. Once a
 * result is set, later Feed calls return it, and Finish turns a source that ended first into
 * EndOfFile. IntelHexWriter walks the extents, emitting records in pieces of about kPieceSize
 * characters, which IntelHexText joins.
 */
#include "image/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/source.h"

namespace morvane {
namespace {

// Value of a character as a hexadecimal digit, after upper-casing: "0" .. "9"
// and "A" .. "F"; anything else counts as 0.
constexpr std::array<uint8_t, 256> kDigit = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}();

// Reader states: positions within a record.
enum : int {
  kWaitColon = 1,
  kCountHigh = 2,
  kCountLow = 3,
  kAddress3 = 4,  // address digits, most significant first
  kAddress2 = 5,
  kAddress1 = 6,
  kAddress0 = 7,
  kTypeHigh = 8,
  kTypeLow = 9,
  kDataHigh = 10,
  kDataLow = 11,
  kSumHigh = 12,
  kSumLow = 13,
  // The four value digits of an extended-address record.
  kExtended3 = 20,
  kExtended2 = 21,
  kExtended1 = 22,
  kExtended0 = 23,
};

constexpr size_t kReadChunk = 256 * 1024;

}  // namespace

std::optional<HexResult> IntelHexReader::Feed(const char* text, size_t size) {
  // After a result the reader is finished; the same result comes back without reading the text.
  if (result_) return result_;

  // The state lives in locals while the loop runs: the image bytes are
  // written through a byte pointer, which would otherwise force every member
  // to be reloaded after each store.
  int state = state_;
  uint8_t count = count_;
  uint32_t address = address_;
  uint8_t addressHigh = addressHigh_;
  uint8_t addressLow = addressLow_;
  uint8_t type = type_;
  uint8_t sum = sum_;
  uint8_t done = done_;
  uint8_t byte = byte_;
  uint8_t extendedType = extendedType_;
  uint32_t extendedValue = extendedValue_;
  uint32_t highest = highest_;
  uint32_t runFirst = runFirst_;
  uint32_t runEnd = runEnd_;
  std::vector<uint8_t>& data = image_.Data;
  // bytes and room cache Data's buffer and size, so they must be refreshed whenever data is
  // resized, as the growth below does.
  uint8_t* bytes = data.data();
  size_t room = data.size();
  std::optional<HexResult> result;

  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + size;
  while (p != end) {
    if (state == kWaitColon) {
      // Everything up to the next ":" (line ends, blanks, text) is skipped.
      const void* colon = std::memchr(p, ':', static_cast<size_t>(end - p));
      if (colon == nullptr) {
        p = end;
        break;
      }
      p = static_cast<const unsigned char*>(colon) + 1;
      // done counts the data bytes of the record just begun, so it restarts at each colon.
      done = 0;
      state = kCountHigh;
      continue;
    }
    // Outside kWaitColon each character is taken as one digit, so a record ends by its count, not
    // by its line end.
    const uint8_t digit = kDigit[*p++];
    switch (state) {
      case kCountHigh:
        count = static_cast<uint8_t>(digit << 4);
        state = kCountLow;
        break;
      case kCountLow:
        count = static_cast<uint8_t>(count + digit);
        state = kAddress3;
        break;
      case kAddress3:
        address = uint32_t{digit} << 12;
        state = kAddress2;
        break;
      case kAddress2:
        address += uint32_t{digit} << 8;
        // addressHigh and addressLow keep the 16-bit offset as written, for the checksum, before
        // kAddress0 adds the extended base.
        addressHigh = static_cast<uint8_t>(address >> 8);
        state = kAddress1;
        break;
      case kAddress1:
        address += uint32_t{digit} << 4;
        state = kAddress0;
        break;
      case kAddress0:
        address += digit;
        addressLow = static_cast<uint8_t>(address);
        // Type 2 gives a base times 16, and type 4 gives the upper 16 bits. With value 0x0001 and
        // offset 0x0010, type 4 gives 0x10010 and type 2 gives 0x0020.
        if (extendedType == 2) {
          address += extendedValue << 4;
        } else if (extendedType == 4) {
          address += extendedValue << 16;
        }
        state = kTypeHigh;
        break;
      case kTypeHigh:
        type = static_cast<uint8_t>(digit << 4);
        state = kTypeLow;
        break;
      case kTypeLow:
        type = static_cast<uint8_t>(type + digit);
        sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);
        // An extended-address record's value is read as four digits and then its checksum. It
        // replaces any earlier base of either kind.
        if (type == 2 || type == 4) {
          extendedType = type;
          extendedValue = 0;
          state = kExtended3;
        } else {
          state = count == 0 ? kSumHigh : kDataHigh;
        }
        break;
      case kExtended3:
      case kExtended2:
      case kExtended1:
        extendedValue = (extendedValue << 4) | digit;
        ++state;
        break;
      case kExtended0:
        extendedValue = (extendedValue << 4) | digit;
        sum = static_cast<uint8_t>(sum + (extendedValue >> 8) + (extendedValue & 0xFF));
        state = kSumHigh;
        break;
      case kDataHigh:
        byte = static_cast<uint8_t>(digit << 4);
        state = kDataLow;
        break;
      case kDataLow:
        byte = static_cast<uint8_t>(byte + digit);
        sum = static_cast<uint8_t>(sum + byte);
        // Bytes of other record types are counted in the checksum but not stored.
        if (type <= 1) {
          // Data and end-of-file records store their bytes.
          if (address >= kMaxImageSize) {
            result = HexResult::TooLarge;
            goto finished;
          }
          if (address > highest) highest = address;
          if (room <= highest) {
            // Doubling, or highest + count when doubling is not enough;
            // never past the largest image, which highest is below.
            size_t grown = 2 * room > highest ? 2 * room : size_t{highest} + count;
            if (grown > kMaxImageSize) grown = kMaxImageSize;
            data.reserve(grown);
            data.resize(grown, kErasedByte);
            bytes = data.data();
            room = grown;
          }
          bytes[address] = byte;
          // runFirst == runEnd means no run is open. A byte right after the open run extends it;
          // any other byte saves the run and starts a new one. Lower or overlapping records
          // therefore just add extents for MergeExtents to sort and join.
          if (address == runEnd && runEnd != runFirst) {
            ++runEnd;
          } else {
            if (runEnd != runFirst) extents_.push_back({runFirst, runEnd});
            runFirst = address;
            runEnd = address + 1;
          }
        }
        ++address;
        ++done;
        state = done == count ? kSumHigh : kDataHigh;
        break;
      case kSumHigh:
        byte = static_cast<uint8_t>(digit << 4);
        state = kSumLow;
        break;
      case kSumLow:
        byte = static_cast<uint8_t>(byte + digit);
        // The checksum byte must be the two's complement of the byte sum: a sum of 0x1F needs
        // 0xE1.
        if (byte != static_cast<uint8_t>(-sum)) {
          result = HexResult::ChecksumError;
          goto finished;
        }
        if (type == 1) {
          // Length reaches the highest stored address. Data is resized here in case growth never
          // reached that far.
          image_.Length = static_cast<int32_t>(highest + 1);
          if (data.size() < highest + 1) data.resize(highest + 1, kErasedByte);
          if (runEnd != runFirst) extents_.push_back({runFirst, runEnd});
          runFirst = runEnd = 0;
          MergeExtents(extents_);
          // Only the end-of-file record hands extents to the image; a failed read leaves them in
          // the reader.
          image_.Extents = std::move(extents_);
          result = HexResult::Success;
          goto finished;
        }
        // Every other record returns to skipping up to the next colon, so characters after a
        // checksum are ignored.
        state = kWaitColon;
        break;
    }
  }
// Every exit, the early ones included, saves the locals back, so the next Feed resumes mid-record.
finished:
  state_ = state;
  count_ = count;
  address_ = address;
  addressHigh_ = addressHigh;
  addressLow_ = addressLow;
  type_ = type;
  sum_ = sum;
  done_ = done;
  byte_ = byte;
  extendedType_ = extendedType;
  extendedValue_ = extendedValue;
  highest_ = highest;
  runFirst_ = runFirst;
  runEnd_ = runEnd;
  result_ = result;
  return result;
}

HexResult IntelHexReader::Finish() {
  // Text that ended before an end-of-file record yields EndOfFile. A result already reached, such
  // as a checksum error, is kept.
  if (!result_) result_ = HexResult::EndOfFile;
  return *result_;
}

HexResult ReadIntelHex(TBuffer& image) {
  ImageSource source(image.FileName);
  return ReadIntelHex(image, source);
}

HexResult ReadIntelHex(TBuffer& image, ImageSource& source) {
  IntelHexReader reader(image);
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const size_t got = source.Read(chunk.data(), chunk.size());
    if (got == 0) return reader.Finish();
    if (auto result = reader.Feed(chunk.data(), got)) return *result;
  }
}

namespace {

// The two digits of every byte value, upper case.
constexpr std::array<std::array<char, 2>, 256> kByteDigits = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = {kHex[b >> 4], kHex[b & 0xF]};
  return table;
}();

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// Appends one record at out and returns the position after it.
char* PutRecord(char* out, uint8_t type, uint16_t offset, const uint8_t* data, size_t count) {
  auto put = [&out](uint8_t b) {
    *out++ = kByteDigits[b][0];
    *out++ = kByteDigits[b][1];
  };
  // The checksum is the negated sum of count, offset bytes, type and data. For example, the end
  // record :00000001FF has sum 1 and checksum FF.
  uint8_t sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
  *out++ = ':';
  put(static_cast<uint8_t>(count));
  put(static_cast<uint8_t>(offset >> 8));
  put(static_cast<uint8_t>(offset));
  put(type);
  for (size_t i = 0; i < count; ++i) {
    put(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  put(static_cast<uint8_t>(-sum));
  for (char c : kLineEnd) *out++ = c;
  return out;
}

}  // namespace

// held_ is the number of bytes that may be written: Length, taken as 0 when negative and capped at
// Data's size. Extents past it are cut or skipped.
IntelHexWriter::IntelHexWriter(const TBuffer& image)
    : image_(image),
      held_(std::min<uint32_t>(static_cast<uint32_t>(std::max<int32_t>(image.Length, 0)),
                               static_cast<uint32_t>(image.Data.size()))) {
  Rewind();
}

void IntelHexWriter::Rewind() {
  range_ = 0;
  address_ = image_.Extents.empty() ? 0 : image_.Extents[0].first;
  haveBase_ = false;
  base_ = 0;
  ended_ = false;
}

std::string_view IntelHexWriter::Next() {
  if (ended_) return {};
  // The longest a record can be: ":", two digits for each of the count, the
  // two address bytes, the type, 16 data bytes and the checksum, the line end.
  constexpr size_t kRecordRoom = 1 + 2 * (5 + kHexRecordBytes) + 2;
  // Two records at most per step: a base and a data record.
  buffer_.resize(kPieceSize + 2 * kRecordRoom);
  char* out = buffer_.data();
  char* const full = out + kPieceSize;
  const std::vector<AddressRange>& extents = image_.Extents;
  const uint8_t* data = image_.Data.data();
  while (out < full) {
    // An extent starting at or past held_ ends the walk like the end of the list; the extents are
    // sorted, so none after it is held either.
    if (range_ < extents.size() && extents[range_].first < held_) {
      const uint32_t end = std::min(extents[range_].end, held_);
      if (address_ < end) {
        // A type 4 record is written before the first data record and again whenever a record
        // falls in another 64 KiB block; address 0x1FFF0 writes base 0x0001.
        if (!haveBase_ || address_ >> 16 != base_) {
          base_ = address_ >> 16;
          haveBase_ = true;
          const uint8_t value[2] = {static_cast<uint8_t>(base_ >> 8), static_cast<uint8_t>(base_)};
          out = PutRecord(out, 4, 0, value, 2);
        }
        // Records start at multiples of 16, like the lines of a dump, so
        // that none crosses a 64 KiB boundary; a range starts and ends
        // anywhere.
        const uint32_t next = std::min(end, (address_ | (kHexRecordBytes - 1)) + 1);
        out = PutRecord(out, 0, static_cast<uint16_t>(address_), data + address_, next - address_);
        address_ = next;
        continue;
      }
      ++range_;
      if (range_ < extents.size()) address_ = extents[range_].first;
      continue;
    }
    // Once every held extent is written, the end-of-file record closes the text, and later calls
    // return an empty piece.
    out = PutRecord(out, 1, 0, nullptr, 0);
    ended_ = true;
    break;
  }
  return {buffer_.data(), static_cast<size_t>(out - buffer_.data())};
}

std::string IntelHexText(const TBuffer& image) {
  IntelHexWriter writer(image);
  std::string text;
  for (std::string_view piece = writer.Next(); !piece.empty(); piece = writer.Next()) text += piece;
  return text;
}

}  // namespace morvane
