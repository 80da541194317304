/*
 * Parses S-record text handed over in pieces of any size. Feed cuts the text into lines and keeps
 * a line cut by a piece's end in partial_. Record decodes and checks one line and copies its data
 * into image_.Data. Done fixes the result and, on success, closes the open run into extents_ and
 * sets Length. ReadSRecord drives a reader from an ImageSource and calls Finish when the input
 * ends; once result_ is set, Feed and Finish just return it.
 */
#include "image/srecord.h"

#include <array>
#include <cstring>

#include "image/source.h"

namespace morvane {
namespace {

// Value of a hexadecimal digit in either letter case; 0xFF for anything else.
constexpr std::array<uint8_t, 256> kDigit = [] {
  std::array<uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}();

// Bytes of the address field by record type; 0 for the reserved S4.
constexpr uint8_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The longest record is "S", the type, and 2 x 256 digits; a longer line is
// no record, and is not gathered further.
constexpr size_t kLongestLine = 2 + 2 * 256 + 64;

constexpr size_t kReadChunk = 256 * 1024;

}  // namespace

std::optional<SRecordResult> SRecordReader::Feed(const char* text, size_t size) {
  if (result_) return result_;
  const char* p = text;
  const char* end = text + size;
  if (!partial_.empty()) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size));
    if (lineEnd == nullptr) {
      partial_.append(p, size);
      if (partial_.size() > kLongestLine) {
        ++line_;
        return Done(SRecordResult::BadRecord);
      }
      return std::nullopt;
    }
    partial_.append(p, lineEnd);
    p = lineEnd + 1;
    ++line_;
    // Moved out so partial_ is free before Record runs; the clear puts the moved-from string in a
    // known empty state.
    const std::string whole = std::move(partial_);
    partial_.clear();
    if (auto result = Record(whole.data(), whole.size())) return result;
  }
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lineEnd == nullptr) {
      // Only an unended tail is measured here; a complete line of any length goes to Record, whose
      // count check refuses it.
      if (static_cast<size_t>(end - p) > kLongestLine) {
        ++line_;
        return Done(SRecordResult::BadRecord);
      }
      partial_.assign(p, end);
      break;
    }
    ++line_;
    if (auto result = Record(p, static_cast<size_t>(lineEnd - p))) return result;
    p = lineEnd + 1;
  }
  return std::nullopt;
}

SRecordResult SRecordReader::Finish() {
  if (result_) return *result_;
  if (!partial_.empty()) {
    ++line_;
    const std::string last = std::move(partial_);
    partial_.clear();
    if (auto result = Record(last.data(), last.size())) return *result;
  }
  // So that Line() is 0 for EndOfFile, and also for a success after a count.
  line_ = 0;
  // A matching count as the last record vouches that no data record is
  // missing; only the end record's start address is.
  return Done(countLast_ ? SRecordResult::Success : SRecordResult::EndOfFile);
}

SRecordResult SRecordReader::Done(SRecordResult result) {
  result_ = result;
  if (result != SRecordResult::Success) return result;
  // Record pushes a run only when a non-adjacent record starts, so the last run is still open
  // here.
  if (run_.end > run_.first) extents_.push_back(run_);
  MergeExtents(extents_);
  image_.Extents = std::move(extents_);
  image_.Length = static_cast<int32_t>(end_);
  // Data may be longer than Length after doubling; it is only grown here, never cut.
  if (image_.Data.size() < end_) image_.Data.resize(end_, kErasedByte);
  return result;
}

std::optional<SRecordResult> SRecordReader::Record(const char* line, size_t size) {
  while (size > 0 && (line[size - 1] == '\r' || line[size - 1] == ' ' || line[size - 1] == '\t')) --size;
  if (size == 0) return std::nullopt;  // a blank line
  if (size < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4' || size % 2 != 0)
    return Done(SRecordResult::BadRecord);
  const int type = line[1] - '0';

  // The digit pairs as bytes: count, address, data, checksum.
  uint8_t bytes[256];
  const size_t count = (size - 2) / 2;
  // Refused before decoding so that bytes[] is never overrun.
  if (count > 256) return Done(SRecordResult::BadRecord);
  uint8_t sum = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t high = kDigit[static_cast<uint8_t>(line[2 + 2 * k])];
    const uint8_t low = kDigit[static_cast<uint8_t>(line[3 + 2 * k])];
    // A bad digit maps to 0xFF, so the OR exceeds 0xF when either digit is bad.
    if ((high | low) > 0xF) return Done(SRecordResult::BadRecord);
    bytes[k] = static_cast<uint8_t>(high << 4 | low);
    sum = static_cast<uint8_t>(sum + bytes[k]);
  }
  const size_t addressBytes = kAddressBytes[type];
  // The count byte must equal the pairs after it and leave room for the address and checksum, so
  // dataSize cannot underflow.
  if (bytes[0] != count - 1 || bytes[0] < addressBytes + 1) return Done(SRecordResult::BadRecord);
  // The sum now includes the checksum byte: with it, a good record sums to 0xFF.
  if (sum != 0xFF) return Done(SRecordResult::ChecksumError);

  uint32_t address = 0;
  for (size_t k = 1; k <= addressBytes; ++k) address = address << 8 | bytes[k];
  const uint8_t* data = bytes + 1 + addressBytes;
  // E.g. an S1 line of 42 characters: count 20, bytes[0] 0x13, dataSize 20 - 2 - 2 = 16.
  const size_t dataSize = count - 2 - addressBytes;

  // Set on every record, so any record after a matching count clears it again.
  countLast_ = type == 5 || type == 6;
  switch (type) {
    case 0:
      return std::nullopt;  // the header: its text is not kept
    case 1:
    case 2:
    case 3: {
      // Counted even when empty, since S5/S6 compare against all data records.
      ++dataRecords_;
      if (dataSize == 0) return std::nullopt;
      const uint64_t last = uint64_t{address} + dataSize;
      if (last > kMaxImageSize) return Done(SRecordResult::TooLarge);
      std::vector<uint8_t>& image = image_.Data;
      if (image.size() < last) {
        // E.g. size 4096 and last 5000 grow to 8192; last itself is at most kMaxImageSize here.
        size_t grown = image.size() * 2 > last ? image.size() * 2 : static_cast<size_t>(last);
        if (grown > kMaxImageSize) grown = kMaxImageSize;
        image.reserve(grown);
        image.resize(grown, kErasedByte);
      }
      std::memcpy(image.data() + address, data, dataSize);
      if (last > end_) end_ = last;
      // A record starting where the open run ends extends it: a run from 0x100 to 0x110 and a
      // 16-byte record at 0x110 give 0x100 to 0x120.
      if (address == run_.end && run_.end > run_.first) {
        run_.end = static_cast<uint32_t>(last);
      } else {
        if (run_.end > run_.first) extents_.push_back(run_);
        run_ = {address, static_cast<uint32_t>(last)};
      }
      return std::nullopt;
    }
    case 5:
    case 6:
      if (dataSize != 0) return Done(SRecordResult::BadRecord);
      if (address != dataRecords_) return Done(SRecordResult::CountMismatch);
      return std::nullopt;
    default:  // 7, 8, 9
      if (dataSize != 0) return Done(SRecordResult::BadRecord);
      // Done sets result_, so further Feed calls return it without parsing any line after the end
      // record.
      return Done(SRecordResult::Success);
  }
}

SRecordResult ReadSRecord(TBuffer& image, ImageSource& source, unsigned& line) {
  SRecordReader reader(image);
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const size_t got = source.Read(chunk.data(), chunk.size());
    if (got == 0) {
      const SRecordResult result = reader.Finish();
      line = reader.Line();
      return result;
    }
    if (auto result = reader.Feed(chunk.data(), got)) {
      line = reader.Line();
      return *result;
    }
  }
}

}  // namespace morvane
