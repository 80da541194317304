/*
 * Turns the command line's file arguments into load and save types and runs the image loads and
 * saves behind the commands. FileTypeFor and SaveTypeFor work only on options and names, throwing
 * UsageError before any I/O. LoadImageFile opens the source, lets the content decide the type when
 * kTypeFromContent was passed, then loads; Bad_FileType and FileOpenError are caught and turned
 * into a two-line message, with Hint choosing advice from the failure reason. SaveImageFile writes
 * to a file or standard output and turns FileCreateError into a message and a false result.
 */
#include "cli/image_file.h"

#include <cctype>

#include "image/formats.h"
#include "image/source.h"

namespace morvane::cli {
namespace {

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 0x7F, which pass through as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Builds the advice line for a failed load from the error's reason and the type the load used
// (fileType). Each listed reason returns its own text; UnknownFileType breaks out of the switch to
// the final line suggesting --type.
std::string Hint(const Bad_FileType& error, const std::string& name, uint32_t fileType) {
  const std::string other = " (--type bin reads it as a raw binary file)";
  const std::string line = error.Line() != 0 ? "line " + std::to_string(error.Line()) : std::string("a record");
  const bool srec = fileType == kSRecordFile;
  switch (error.Reason()) {
    case LoadFailure::ChecksumError:
      if (srec)
        return name + " was read as Motorola S-records and the record on " + line +
               " does not match its checksum: the file is damaged or is not an S-record file" + other;
      return name + " was read as Intel HEX and a record does not match its checksum: the file is damaged or is "
                    "not Intel HEX" + other;
    case LoadFailure::NoEndOfFile:
      if (srec)
        return name + " was read as Motorola S-records and ends before an end record (S7, S8 or S9): the file is "
                      "cut short or is not an S-record file" + other;
      return name + " was read as Intel HEX and ends before a valid end-of-file record (:00000001FF): the file "
                    "is cut short or is not Intel HEX" + other;
    case LoadFailure::BadRecord:
      return name + " was read as Motorola S-records and " + line +
             " is not a well-formed record (\"S\", a type digit other than 4, then digit pairs whose count "
             "matches the line): the file is damaged or is not an S-record file" + other;
    case LoadFailure::CountMismatch:
      return name + " was read as Motorola S-records and the record count on " + line +
             " (S5 or S6) differs from the number of data records before it: records are missing or repeated";
    case LoadFailure::TooLarge:
      // A raw binary file "is" past 16 MiB, a record file "places data" there; only for Intel HEX
      // is the advice about extended address records added.
      return name + (fileType == kBinaryFile ? " is" : " places data") +
             " past 16 MiB, beyond any 24-bit flash address: check that it is the right file" +
             (fileType == kIntelHexFile ? " and its extended address records" : "");
    case LoadFailure::UnknownFileType:
      break;
  }
  return name + " has an unknown file type: use --type bin, --type hex or --type srec";
}

}  // namespace

std::string ShownName(const std::string& fileName, bool output) {
  if (fileName == kStandardStream) return output ? "standard output" : "standard input";
  return "'" + fileName + "'";
}

// The file name is not used: the type comes only from --type, matched in any letter case ("HEX"
// gives kIntelHexFile), and the error quotes the value as the user typed it.
uint32_t FileTypeFor(const std::string&, const ParsedArgs& args) {
  if (const std::string* type = args.Value(kTypeOption.name)) {
    const std::string value = Lower(*type);
    if (value == "bin") return kBinaryFile;
    if (value == "hex") return kIntelHexFile;
    if (value == "srec") return kSRecordFile;
    throw UsageError("invalid value '" + *type + "' for --type; use bin, hex or srec");
  }
  return kTypeFromContent;
}

std::optional<TBuffer> LoadImageFile(Context& context, const std::string& fileName, uint32_t fileType) {
  const bool standardInput = fileName == kStandardStream;
  const std::string name = ShownName(fileName, false);
  // The buffer is made before the try so both handlers can read its FileType; with
  // kTypeFromContent it holds kBinaryFile until FileTypeOf returns, and that is the type Hint sees
  // for a failure before then.
  std::optional<TBuffer> image(std::in_place, fileName, fileType == kTypeFromContent ? kBinaryFile : fileType);
  try {
    ImageSource source = standardInput ? ImageSource::StandardInput() : ImageSource(fileName);
    if (fileType == kTypeFromContent) {
      // Standard input has no name to go by: its content alone says.
      image->FileType = FileTypeOf(standardInput ? std::string() : fileName, source.Head());
    }
    image->Load(source);
    // Exceptions other than the two caught below are not handled here and leave the function.
    return image;
  } catch (const Bad_FileType& error) {
    // Both handlers print "Illegal File Type" with the error's own text first, then the program's
    // advice on a second line.
    context.err << "Illegal File Type: " << error.what() << "\n"
                << kProgram << ": " << Hint(error, name, image->FileType) << "\n";
  } catch (const FileOpenError& error) {
    context.err << "Illegal File Type: " << error.what() << "\n"
                << kProgram << ": "
                << (standardInput ? "check what is fed to the program's standard input"
                                  : "check the file name and that you may read the file")
                << "\n";
  }
  return std::nullopt;
}

// Only bin and hex are accepted for the option; without it, "-" is always raw binary, and a name
// FileTypeOfName does not recognise is raw binary too. For example "fw.s19" without the option
// throws UsageError, since S-records are never saved.
uint32_t SaveTypeFor(const std::string& fileName, const ParsedArgs& args, std::string_view option) {
  if (const std::string* type = args.Value(option)) {
    const std::string value = Lower(*type);
    if (value == "bin") return kBinaryFile;
    if (value == "hex") return kIntelHexFile;
    throw UsageError("invalid value '" + *type + "' for --" + std::string(option) + "; use bin or hex");
  }
  if (fileName == kStandardStream) return kBinaryFile;
  const std::optional<uint32_t> named = FileTypeOfName(fileName);
  if (named == kSRecordFile)
    throw UsageError("'" + fileName + "' is named as an S-record file, and S-records are read, not written; "
                     "give --" + std::string(option) + " hex or --" + std::string(option) + " bin, or another name");
  return named.value_or(kBinaryFile);
}

// Returns true only when the save call returned without throwing FileCreateError; the three
// message cases depend on Incomplete() first, then on whether the target was standard output.
bool SaveImageFile(Context& context, const TBuffer& image, const std::string& fileName, uint32_t fileType) {
  try {
    if (fileName == kStandardStream) {
      // The image's bytes go to the process's standard output as they are;
      // nothing else was or will be written there.
      context.out.flush();
      image.SaveToStandardOutput(fileType);
    } else {
      image.SaveToFile(fileName, fileType);
    }
    return true;
  } catch (const FileCreateError& error) {
    context.err << kProgram << ": " << error.what() << "\n";
    if (error.Incomplete())
      context.err << kProgram << ": save again once the cause is mended, or save to another folder\n";
    else if (fileName == kStandardStream)
      context.err << kProgram << ": the image was not saved whole; check where standard output goes\n";
    else
      context.err << kProgram << ": the image was not saved; check that the folder exists, that you may write "
                     "there and the file, and that the disk has room\n";
  }
  return false;
}

}  // namespace morvane::cli
