/*
 * Test helpers for files: a uniquely named temporary folder that removes itself with its contents,
 * whole-file binary reads and writes, and builders for Intel HEX and Motorola S-record lines.
 * Paths travel as UTF-8 strings and are turned into filesystem paths with PathFromUtf8 at each
 * use. Each record builder that takes a checksum writes the fields as upper-case hex and appends
 * the given digit pair unchanged. The plain builders compute the right checksum and pass it to
 * that builder, so a test can make a bad record by calling the checksum version directly.
 */
#include "tests/image/test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/utf8.h"

namespace morvane::test {

TempDir::TempDir() {
  // A name nobody else has: creating the folder fails when it exists.
  std::random_device random;
  // Up to 100 random names are tried. create_directory returns false for a name that already
  // exists, so a clash moves on to the next attempt, while any other failure throws from it.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("morvane-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = Utf8FromPath(candidate);
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error is swallowed so that the destructor never throws; anything that cannot be removed
  // stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(PathFromUtf8(path_), ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(path_)))
    names.push_back(Utf8FromPath(entry.path().filename()));
  // Directory iteration order is unspecified, so the names are sorted to let tests compare them
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& contents) {
  // trunc replaces any earlier contents, and binary writes the bytes without translation. The
  // single stream check after the write catches both a failed open and a failed write.
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& contents) {
  WriteFile(path, std::string(contents.begin(), contents.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  // Reads every byte up to the end of the file; an empty file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing. An error leaves a
  // status for which exists is false.
  return std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(path), ignored));
}

std::string HexRecordWithChecksum(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                                  const std::string& checksum) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string record = ":";
  auto put = [&](uint8_t b) {
    record += kHex[b >> 4];
    record += kHex[b & 0xF];
  };
  // The count field is the data length truncated to its low byte.
  put(static_cast<uint8_t>(data.size()));
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (uint8_t b : data) put(b);
  return record + checksum;
}

std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // The checksum is the two's complement of the byte sum of count, both address bytes, type and
  // data. Example: type 0, address 0x0100, data {01, 02} give the sum 2+1+0+0+1+2 = 6 and the
  // check 0xFA, so the record is ":020100000102FA".
  uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  const uint8_t check = static_cast<uint8_t>(-sum);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return HexRecordWithChecksum(type, address, data, std::string{kHex[check >> 4], kHex[check & 0xF]});
}

std::string SRecordWithChecksum(int type, uint32_t address, const std::vector<uint8_t>& data,
                                const std::string& checksum) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The address width of each record type, indexed directly by type, so type must be 0 .. 9.
  static constexpr int kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  const int addressBytes = kAddressBytes[type];
  std::string record = "S" + std::to_string(type);
  auto put = [&](uint8_t b) {
    record += kHex[b >> 4];
    record += kHex[b & 0xF];
  };
  // The count covers the address bytes, the data and the checksum byte.
  put(static_cast<uint8_t>(addressBytes + data.size() + 1));
  // The address is written most significant byte first.
  for (int k = addressBytes - 1; k >= 0; --k) put(static_cast<uint8_t>(address >> (8 * k)));
  for (uint8_t b : data) put(b);
  return record + checksum;
}

std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
  static constexpr int kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  const int addressBytes = kAddressBytes[type];
  // The checksum is the ones' complement of the byte sum of count, address bytes and data; the
  // order of the address bytes does not matter to the sum. Example: type 1, address 0x1234, data
  // {AB} give count 4, sum 4+0x34+0x12+0xAB = 0xF5 and check 0x0A, so the record is
  // "S1041234AB0A".
  uint8_t sum = static_cast<uint8_t>(addressBytes + data.size() + 1);
  for (int k = 0; k < addressBytes; ++k) sum = static_cast<uint8_t>(sum + (address >> (8 * k)));
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  const uint8_t check = static_cast<uint8_t>(~sum);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return SRecordWithChecksum(type, address, data, std::string{kHex[check >> 4], kHex[check & 0xF]});
}

}  // namespace morvane::test
