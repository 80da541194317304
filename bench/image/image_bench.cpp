// In-process speed of the image layer: the Intel HEX reader on the text of
// an 8 MiB random image (16-byte records with extended linear addresses),
// the Intel HEX writer on a 16 MiB image, the S-record reader on the S3
// records of an 8 MiB image, and the hex dump of a 512 KiB image.
// bench/image-vs-peers measures the whole program against objcopy and xxd.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "image/buffer.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace morvane {
namespace {

// The fixed seed gives the same bytes on every run, so timings compare across runs; each byte is
// the low 8 bits of a 32-bit draw.
std::vector<uint8_t> RandomImage(size_t size) {
  std::mt19937 rng(8);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void AppendRecord(std::string& text, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto put = [&](uint8_t b) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  };
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  text += ':';
  put(static_cast<uint8_t>(count));
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (size_t i = 0; i < count; ++i) {
    put(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  put(static_cast<uint8_t>(-sum));
  text += "\r\n";
}

std::string IntelHexText(const std::vector<uint8_t>& image) {
  std::string text;
  for (size_t addr = 0; addr < image.size(); addr += 16) {
    // Data records carry only the low 16 bits of the address. Each 64 KiB boundary therefore gets
    // a type 4 record with the upper 16 bits; at 0x10000 these are 00 01.
    if (addr % 0x10000 == 0) {
      const uint8_t base[2] = {static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16)};
      AppendRecord(text, 4, 0, base, 2);
    }
    // The last record is shorter when the size is not a multiple of 16.
    AppendRecord(text, 0, static_cast<uint16_t>(addr), image.data() + addr, std::min<size_t>(16, image.size() - addr));
  }
  AppendRecord(text, 1, 0, nullptr, 0);
  return text;
}

void BM_IntelHexReader8MiB(benchmark::State& state) {
  const std::string text = IntelHexText(RandomImage(8 << 20));
  for (auto _ : state) {
    TBuffer image("bench.hex", kIntelHexFile);
    // Each iteration reads into an emptied Data vector.
    image.Data.clear();
    IntelHexReader reader(image);
    auto result = reader.Feed(text.data(), text.size());
    // An empty result or anything but Success marks the benchmark failed rather than timing a
    // broken read.
    if (!result || *result != HexResult::Success) state.SkipWithError("the reader failed");
    benchmark::DoNotOptimize(image.Data.data());
  }
  // Throughput counts bytes of hex text, not image bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IntelHexReader8MiB)->Unit(benchmark::kMillisecond);

void BM_IntelHexWriter16MiB(benchmark::State& state) {
  TBuffer image("bench.bin", kBinaryFile);
  image.ResetForRead(16 << 20);
  image.Data = RandomImage(16 << 20);
  size_t size = 0;
  for (auto _ : state) {
    IntelHexWriter writer(image);
    size = 0;
    for (std::string_view piece = writer.Next(); !piece.empty(); piece = writer.Next()) {
      benchmark::DoNotOptimize(piece.data());
      size += piece.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_IntelHexWriter16MiB)->Unit(benchmark::kMillisecond);

std::string SRecordText(const std::vector<uint8_t>& image) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t addr = 0; addr < image.size(); addr += 32) {
    const size_t count = std::min<size_t>(32, image.size() - addr);
    uint8_t bytes[4 + 32];
    // Each record gets a 4-byte big-endian address, written ahead of its data bytes.
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(addr >> (24 - 8 * k));
    std::copy(image.begin() + static_cast<long>(addr), image.begin() + static_cast<long>(addr + count), bytes + 4);
    // The count field includes the 4 address bytes and the checksum byte, so 32 data bytes give
    // 37, written as 25.
    uint8_t sum = static_cast<uint8_t>(count + 5);
    text += "S3";
    text += kHex[(count + 5) >> 4];
    text += kHex[(count + 5) & 0xF];
    for (size_t k = 0; k < 4 + count; ++k) {
      text += kHex[bytes[k] >> 4];
      text += kHex[bytes[k] & 0xF];
      sum = static_cast<uint8_t>(sum + bytes[k]);
    }
    // The S-record checksum is the ones' complement of the low byte of the sum of the count,
    // address and data bytes.
    sum = static_cast<uint8_t>(~sum);
    text += kHex[sum >> 4];
    text += kHex[sum & 0xF];
    text += "\n";
  }
  // The end record has start address 0; its checksum is the complement of 05, which is FA.
  return text + "S70500000000FA\n";
}

void BM_SRecordReader8MiB(benchmark::State& state) {
  const std::string text = SRecordText(RandomImage(8 << 20));
  for (auto _ : state) {
    TBuffer image("bench.s37", kSRecordFile);
    image.Data.clear();
    SRecordReader reader(image);
    auto result = reader.Feed(text.data(), text.size());
    if (!result || *result != SRecordResult::Success) state.SkipWithError("the reader failed");
    benchmark::DoNotOptimize(image.Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SRecordReader8MiB)->Unit(benchmark::kMillisecond);

void BM_HexDump512KiB(benchmark::State& state) {
  TBuffer image("bench.bin", kBinaryFile);
  image.ResetForRead(512 << 10);
  image.Data = RandomImage(512 << 10);
  std::vector<std::string> lines;
  for (auto _ : state) {
    image.HexDump(lines);
    benchmark::DoNotOptimize(lines.data());
  }
  // One item is one dump line of 16 bytes: 524288 / 16 = 32768.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}
BENCHMARK(BM_HexDump512KiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane

BENCHMARK_MAIN();
