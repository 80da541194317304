/*
 * Implements the convert and dump commands on top of the loading and saving helpers of image_file.
 * RunConvert settles the save type of OUT and the load type of IN, loads IN into a TBuffer and
 * saves it only when the load succeeded. RunDump loads one file and streams its hex dump to the
 * context's output stream in chunks. Both run functions index positional arguments without
 * checking, so they rely on being called with the argument counts set in their Command entries.
 */
#include "cli/image_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/image_file.h"
#include "image/buffer.h"

namespace morvane::cli {
namespace {

constexpr OptionSpec kFileOptions[] = {kTypeOption};
constexpr OptionSpec kConvertOptions[] = {kTypeOption, kOutputTypeOption};
constexpr int kFileStatuses[] = {kExitSuccess, kExitUsage, kExitFileError};
// The dump chunk is written out once it holds this many lines; each line is reserved as 75 bytes
// (74 characters plus its line end), so the buffer holds 256 * 75 = 19200 bytes.
constexpr size_t kDumpChunkLines = 256;

int RunConvert(Context& context) {
  const std::string& in = context.args.positional[0];
  const std::string& out = context.args.positional[1];
  // Both types are settled, or refused, before anything is read.
  const uint32_t saveType = SaveTypeFor(out, context.args, kOutputTypeOption.name);
  const uint32_t type = FileTypeFor(in, context.args);
  std::optional<TBuffer> image = LoadImageFile(context, in, type);
  // LoadImageFile has already printed why IN failed; this line only adds that OUT was left
  // untouched.
  if (!image) {
    context.err << kProgram << ": nothing was written to " << ShownName(out, true) << "\n";
    return kExitFileError;
  }
  return SaveImageFile(context, *image, out, saveType) ? kExitSuccess : kExitFileError;
}

int RunDump(Context& context) {
  const std::string& file = context.args.positional[0];
  std::optional<TBuffer> image = LoadImageFile(context, file, FileTypeFor(file, context.args));
  if (!image) return kExitFileError;
  // The lines of HexDump, made a chunk at a time straight into the output
  // rather than as a list: a dump of several megabytes should not be held
  // twice in memory.
  const uint32_t length = static_cast<uint32_t>(image->Length);
  std::string chunk;
  chunk.reserve(kDumpChunkLines * 75);
  // For a length of 40 the loop makes lines at 0, 16 and 32, the last with min(16, 8) = 8 bytes;
  // an empty image skips the loop and writes nothing.
  for (uint32_t addr = 0; addr < length; addr += 16) {
    AppendHexDumpLine(chunk, addr, image->Data.data() + addr, std::min<uint32_t>(16, length - addr));
    chunk += '\n';
    // A chunk is written when it reaches the reserved size or when this was the last line, so the
    // final partial chunk is never dropped.
    if (chunk.size() >= kDumpChunkLines * 75 || addr + 16 >= length) {
      context.out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  // The stream's state is checked only once, after the flush, so a failure in any earlier chunk
  // write is reported here as well.
  context.out.flush();
  if (!context.out) {
    context.err << kProgram << ": cannot write the dump to standard output\n";
    return kExitFileError;
  }
  return kExitSuccess;
}

// Two to two positional arguments (IN OUT), with --type for IN and --output-type for OUT.
const Command kConvert{
    "convert",
    "IN OUT",
    "Load an image file and save it as a raw binary or Intel HEX file",
    "Loads IN as a flash image (raw binary, Intel HEX or Motorola S-records, told from its content\n"
    "unless --type says) and saves it to OUT. A raw binary OUT holds exactly the image's length: the\n"
    "bytes from address 0 to the highest address IN gives, gaps filled with 0xFF. An Intel HEX OUT\n"
    "(a name ending in .hex, or --output-type hex) holds only the bytes IN gives, in records of 16\n"
    "bytes with extended linear address records, and an end-of-file record. \"-\" as IN reads standard\n"
    "input; as OUT it writes the image to standard output (raw binary unless --output-type hex),\n"
    "and nothing else goes there. OUT is written only after IN has loaded, and it appears complete\n"
    "or not at all: a failed save leaves an existing OUT as it was.",
    kConvertOptions,
    2,
    2,
    kFileStatuses,
    RunConvert,
};

// Exactly one positional argument, FILE, with only --type.
const Command kDump{
    "dump",
    "FILE",
    "Write the hex dump of an image file to standard output",
    "Loads FILE as a flash image (raw binary, Intel HEX or Motorola S-records, told from its content\n"
    "unless --type says; \"-\" reads standard input) and writes its hex dump to standard output:\n"
    "one line of 74 characters per 16 bytes, the address (8 hexadecimal digits), \": \", the 16 bytes\n"
    "in hexadecimal, then the bytes 0x20 .. 0x7F as themselves and any other byte as \".\". An\n"
    "empty image gives no lines.",
    kFileOptions,
    1,
    1,
    kFileStatuses,
    RunDump,
};

}  // namespace

const Command& ConvertCommand() { return kConvert; }
const Command& DumpCommand() { return kDump; }

}  // namespace morvane::cli
