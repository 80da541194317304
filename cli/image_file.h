#pragma once
// Image files for the commands: the file type from "--type" or else from the
// content, "-" for standard input and standard output, and the user's
// message when a file does not load or save.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cli/options.h"
#include "image/buffer.h"

namespace morvane::cli {

// The name that stands for standard input (for an image read) or standard
// output (for an image saved).
inline constexpr std::string_view kStandardStream = "-";

// The "--type bin|hex|srec" option shared by every command that loads a file.
inline constexpr OptionSpec kTypeOption{
    "type", 0, "bin|hex|srec", false,
    "Read the file as raw binary (bin), Intel HEX (hex) or Motorola S-records (srec). By default the content "
    "says: Intel HEX or S-records when the file's first line is such a record, raw binary otherwise; a name "
    "ending in .hex, .ihx, .ihex, .srec, .s19, .s28, .s37 or .mot is never read as raw binary"};

// The "--output-type bin|hex" option of convert: the type of the saved file.
inline constexpr OptionSpec kOutputTypeOption{
    "output-type", 0, "bin|hex", false,
    "Save OUT as raw binary (bin) or Intel HEX (hex); by default Intel HEX when OUT's name ends in .hex, .ihx "
    "or .ihex (any letter case), raw binary otherwise"};

// What FileTypeFor answers when no type is given: LoadImageFile tells it
// from the file's content (and name) as it reads the file.
inline constexpr uint32_t kTypeFromContent = 0xFFFFFFFF;

// kBinaryFile, kIntelHexFile or kSRecordFile from the "--type" option when
// given (UsageError for another value), else kTypeFromContent.
uint32_t FileTypeFor(const std::string& fileName, const ParsedArgs& args);

// Loads the image of fileName ("-": standard input) as fileType, or with
// kTypeFromContent as its content (and name) say. On failure prints
// "Illegal File Type", the reason and what to do on the error stream and
// returns nullopt.
std::optional<TBuffer> LoadImageFile(Context& context, const std::string& fileName, uint32_t fileType);

// The type to save fileName as: the value of the option named option (bin
// or hex) when given, else Intel HEX for a name ending in .hex, .ihx or
// .ihex, raw binary otherwise ("-" included). A UsageError for another
// value, and for a name that stands for S-records (which are read, not
// written) without the option.
uint32_t SaveTypeFor(const std::string& fileName, const ParsedArgs& args, std::string_view option);

// Saves the image to fileName ("-": standard output, the context's output
// stream flushed first) as fileType (kBinaryFile or kIntelHexFile). On
// failure prints the reason and what to do on the error stream and returns
// false.
bool SaveImageFile(Context& context, const TBuffer& image, const std::string& fileName, uint32_t fileType);

// How messages name a file: 'fw.hex' in quotes, or "standard input" /
// "standard output" for "-".
std::string ShownName(const std::string& fileName, bool output);

}  // namespace morvane::cli
