// morvane-cli run as a user runs it: exit status, standard output and
// standard error of convert, dump, the help texts and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/image/test_files.h"

namespace morvane {
namespace {

using test::HexRecord;
using test::RunResult;

// kCli is the path of the program under test, fixed by the build. kEof is the Intel HEX
// end-of-file record, appended to most of the hex texts written below.
const std::string kCli = MORVANE_CLI_PATH;
const std::string kEof = ":00000001FF";

// Forwards stdoutPath to test::RunProgram. DumpToFullDeviceFails gives /dev/full there so that
// writes to standard output fail.
RunResult Cli(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
  return test::RunProgram(kCli, args, stdoutPath);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliTest : public testing::Test {
 protected:
  // fw.hex holds a 4-byte data record at address 0 and a 2-byte record at 0x10, so the loaded
  // image spans 0x00 to 0x11.
  void SetUp() override {
    hex = dir.File("fw.hex");
    test::WriteFile(hex, ":0400000001020304F2\n" + HexRecord(0, 0x0010, {0x41, 0x42}) + "\n" + kEof + "\n");
  }
  test::TempDir dir;
  std::string hex;
  // 18 bytes: offsets 0 to 3 come from the first record, 4 to 15 are the 0xFF gap fill, and 16 to
  // 17 are 'A' and 'B' from the record at 0x10.
  const std::vector<uint8_t> hexImage = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x42};
};

// Each of the three help spellings must print the program help to standard output, print nothing
// on standard error and exit with 0.
TEST_F(CliTest, ProgramHelpListsCommandsAndExitStatuses) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"/?"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(Contains(r.out, "Usage: morvane-cli [global options] COMMAND [arguments]")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  convert IN OUT")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  dump FILE")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Exit statuses:")) << r.out;
    // The leading "\n  " ties each status digit to the start of an indented line of the statuses
    // list, so a digit elsewhere in the text does not count.
    for (const char* status : {"\n  0 ", "\n  2 ", "\n  3 "}) EXPECT_TRUE(Contains(r.out, status)) << status;
    // The adapters of this build's own system, and no other's.
#ifdef _WIN32
    EXPECT_TRUE(Contains(r.out, "What carries the bus: sim or ports")) << r.out;
    // Help on Windows must not mention the ppdev adapter anywhere.
    EXPECT_FALSE(Contains(r.out, "ppdev")) << r.out;
#else
    EXPECT_TRUE(Contains(r.out, "What carries the bus: sim, ports, ppdev")) << r.out;
#endif
  }
}

// A help flag wins wherever it stands: before the command, after it, after complete operands, or
// after another option. The command is not run, and the status is 0.
TEST_F(CliTest, CommandHelpInAnyPosition) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"convert", "--help"}, {"--help", "convert"}, {"convert", "a", "b", "-h"}, {"convert", "--type=hex", "--help"},
           {"convert", "/?"}, {"/?", "convert"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_TRUE(Contains(r.out, "Usage: morvane-cli [global options] convert IN OUT")) << r.out;
    EXPECT_TRUE(Contains(r.out, "--type bin|hex|srec")) << r.out;
    EXPECT_TRUE(Contains(r.out, "--output-type bin|hex")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Exit statuses:")) << r.out;
  }
  // dump's help is checked once, outside the loop, for its own usage line.
  const RunResult dump = Cli({"dump", "--help"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_TRUE(Contains(dump.out, "Usage: morvane-cli [global options] dump FILE")) << dump.out;
}

// One bad command line and the exact two lines it must put on standard error.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;  // on standard error after "morvane-cli: "
  std::string hint;     // the help to look at
};

// The hint depends on more than the option. '--frob' before dump points to the program help and
// after dump to dump's, yet '--sim' before info points to info's help.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const std::vector<UsageCase> cases = {
      {{}, "no command given", "Try 'morvane-cli --help'."},
      {{"flash"}, "unknown command 'flash'", "Try 'morvane-cli --help'."},
      {{"--frob", "dump", "x"}, "unknown option '--frob'", "Try 'morvane-cli --help'."},
      {{"dump", hex, "--frob"}, "unknown option '--frob'", "Try 'morvane-cli dump --help'."},
      {{"dump", hex, "-x"}, "unknown option '-x'", "Try 'morvane-cli dump --help'."},
      {{"dump"}, "missing argument for 'dump'; it takes FILE", "Try 'morvane-cli dump --help'."},
      {{"convert", hex}, "missing argument for 'convert'; it takes IN OUT", "Try 'morvane-cli convert --help'."},
      {{"convert", hex, "a", "b"}, "too many arguments for 'convert'; it takes IN OUT",
       "Try 'morvane-cli convert --help'."},
      {{"dump", hex, "--type", "elf"}, "invalid value 'elf' for --type; use bin, hex or srec",
       "Try 'morvane-cli dump --help'."},
      {{"dump", hex, "--type"}, "option '--type' needs a value (bin|hex|srec)", "Try 'morvane-cli dump --help'."},
      {{"convert", hex, "out", "--output-type", "srec"}, "invalid value 'srec' for --output-type; use bin or hex",
       "Try 'morvane-cli convert --help'."},
      {{"convert", hex, "out.s19"},
       "'out.s19' is named as an S-record file, and S-records are read, not written; give --output-type hex or "
       "--output-type bin, or another name",
       "Try 'morvane-cli convert --help'."},
      {{"dump", hex, "--output-type", "hex"}, "unknown option '--output-type'", "Try 'morvane-cli dump --help'."},
      {{"dump", hex, "--type=bin", "--type=hex"}, "option '--type' given more than once",
       "Try 'morvane-cli dump --help'."},
      {{"dump", "--help=yes"}, "option '--help' takes no value", "Try 'morvane-cli dump --help'."},
      {{"info", "extra"}, "too many arguments for 'info'; it takes no arguments", "Try 'morvane-cli info --help'."},
      {{"--config=", "info"}, "option '--config' needs a value (FILE), not an empty one", "Try 'morvane-cli --help'."},
      {{"info", "--trace="}, "option '--trace' needs a value (FILE), not an empty one",
       "Try 'morvane-cli info --help'."},
      {{"--sim", "Port=zz", "info"},
       "invalid --sim setting: Port: \"zz\" is not a hexadecimal port number such as 378 or 3D4.",
       "Try 'morvane-cli info --help'."},
  };
  for (const UsageCase& c : cases) {
    const RunResult r = Cli(c.args);
    // Each case is labelled by its last argument. The empty command line gets "(none)", because
    // back() on an empty vector is undefined.
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    // Every usage error exits with 2, leaves standard output empty and matches standard error
    // exactly.
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_TRUE(r.out.empty()) << shown << ": " << r.out;
    EXPECT_EQ(r.err, "morvane-cli: " + c.message + "\n" + c.hint + "\n") << shown;
  }
}

// --version shows the version and the license and nothing else, wherever it stands.
TEST_F(CliTest, VersionWithACommandDoesNotRunIt) {
  // The last case names an output file, x.bin; it is checked after the loop to show that convert
  // never ran.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "info"}, {"info", "--version"}, {"convert", hex, dir.File("x.bin"), "--version"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out,
              "morvane-cli " MORVANE_VERSION "\n"  // the project version of the build
              "Copyright (C) the Morvane developers.\n"
              "License GPL-2.0-or-later: GNU GPL version 2 or later "
              "<https://www.gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_FALSE(test::FileExists(dir.File("x.bin")));
}

// The fixture's hex text is copied under three spellings of the .hex extension, and each must
// convert to hexImage in name + ".bin".
TEST_F(CliTest, ConvertIntelHexToBinary) {
  for (const std::string name : {"a.hex", "B.HEX", "c.Hex"}) {
    test::WriteFile(dir.File(name), test::ReadText(hex));
    const RunResult r = Cli({"convert", dir.File(name), dir.File(name + ".bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(test::ReadFile(dir.File(name + ".bin")), hexImage) << name;
  }
}

// The records of hexImage as S-records.
std::string SRecordText() {
  // An S0 header, two S1 data records at the same addresses as fw.hex, and an S9 end record.
  // Loading this text therefore gives the same 18 bytes of hexImage.
  return test::SRecord(0, 0, {'f', 'w'}) + "\n" + test::SRecord(1, 0, {1, 2, 3, 4}) + "\n" +
         test::SRecord(1, 0x10, {0x41, 0x42}) + "\n" + test::SRecord(9, 0, {}) + "\n";
}

// Pairs a file name with the kind of content written under it. Several pairs disagree, such as
// fw.bin holding Intel HEX or fw.hex holding S-records.
struct ContentCase {
  const char* name;
  enum { kHex, kSRecords, kBytes } content;
};

// Without --type the content says what a file is, whatever its name.
TEST_F(CliTest, TheContentTellsTheFileType) {
  // The length is given explicitly because the second byte is zero and would end a plain literal.
  // The ':0400' is not at the start, and these bytes must come out unchanged as raw binary.
  const std::string bytes("\x02\x00\x10:0400\xFF", 8);
  const std::vector<ContentCase> cases = {
      {"fw.ihx", ContentCase::kHex},      {"fw.txt", ContentCase::kHex},      {"firmware", ContentCase::kHex},
      {"fw.bin", ContentCase::kHex},      {"fw.s19", ContentCase::kSRecords}, {"fw.srec", ContentCase::kSRecords},
      {"fw.hex", ContentCase::kSRecords}, {"fw.txt", ContentCase::kSRecords}, {"fw.bin", ContentCase::kBytes},
      {"fw", ContentCase::kBytes},
  };
  for (const ContentCase& c : cases) {
    // Names repeat (fw.txt and fw.bin appear twice), so the trace adds the content value: 0 for
    // hex, 1 for S-records, 2 for bytes.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.content));
    const std::string in = dir.File(c.name);
    test::WriteFile(in, c.content == ContentCase::kHex        ? test::ReadText(hex)
                        : c.content == ContentCase::kSRecords ? SRecordText()
                                                              : bytes);
    const RunResult r = Cli({"convert", in, dir.File("out.bin")});
    // ASSERT leaves the whole test on failure, so the remaining cases do not run once one fails.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Raw bytes are copied as they are, while both text formats load to the same hexImage.
    if (c.content == ContentCase::kBytes)
      EXPECT_EQ(test::ReadText(dir.File("out.bin")), bytes);
    else
      EXPECT_EQ(test::ReadFile(dir.File("out.bin")), hexImage);
  }
}

// A name that stands for a text format is never taken for raw bytes: a file
// so named that holds none of its records fails to load.
TEST_F(CliTest, AFileNamedAsTextThatIsNotFailsToLoad) {
  // 6 bytes with an embedded zero, hence the explicit length. The content holds no record of
  // either text format.
  const std::string bytes("\x02\x00\x10\x55\xAA\x00", 6);
  // The first line on standard error comes from the reader the name selects. .hex and .IHX (upper
  // case too) are read as Intel HEX and lack an end record; .s19 is read as S-records and its
  // first line is malformed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fw.hex", "Illegal File Type: no end-of-file record"},
      {"fw.IHX", "Illegal File Type: no end-of-file record"},
      {"fw.s19", "Illegal File Type: malformed record"},
  };
  for (const auto& [name, firstLine] : cases) {
    const std::string in = dir.File(name);
    test::WriteFile(in, bytes);
    const RunResult r = Cli({"convert", in, dir.File("out.bin")});
    EXPECT_EQ(r.status, 3) << name;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), firstLine) << r.err;
    // A failed load must create no output file.
    EXPECT_FALSE(test::FileExists(dir.File("out.bin")));
  }
  // Read as raw binary only when asked.
  ASSERT_EQ(Cli({"convert", dir.File("fw.hex"), dir.File("out.bin"), "--type", "bin"}).status, 0);
  EXPECT_EQ(test::ReadText(dir.File("out.bin")), bytes);
}

TEST_F(CliTest, TypeOptionOverridesTheContent) {
  // --type=BIN, in upper case and joined by '=', makes the Intel HEX text itself be copied byte
  // for byte.
  ASSERT_EQ(Cli({"convert", hex, dir.File("raw.bin"), "--type=BIN"}).status, 0);
  EXPECT_EQ(test::ReadText(dir.File("raw.bin")), test::ReadText(hex));

  const std::string srec = dir.File("fw.txt");
  test::WriteFile(srec, SRecordText());
  // --type may stand before the operands. S-records in a .txt file then load to hexImage.
  ASSERT_EQ(Cli({"convert", "--type", "srec", srec, dir.File("image.bin")}).status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("image.bin")), hexImage);

  // Each reader refuses the other's records.
  const RunResult asSrec = Cli({"dump", hex, "--type", "srec"});
  EXPECT_EQ(asSrec.status, 3);
  EXPECT_TRUE(Contains(asSrec.err, "Illegal File Type: malformed record\nmorvane-cli: '" + hex +
                                       "' was read as Motorola S-records and line 1 is not a well-formed record"))
      << asSrec.err;
  const RunResult asHex = Cli({"dump", srec, "--type", "hex"});
  EXPECT_EQ(asHex.status, 3);
  EXPECT_TRUE(Contains(asHex.err, "Illegal File Type: no end-of-file record")) << asHex.err;
}

// Each text has one S-record fault. Every case must exit 3, start standard error with the reader's
// line, add a hint saying where the fault is, and write no output.
TEST_F(CliTest, ABadSRecordFileSaysWhatAndWhere) {
  const struct {
    std::string text;
    std::string firstLine;
    std::string hint;
  } cases[] = {
      {test::SRecord(1, 0, {1}) + "\n" + test::SRecordWithChecksum(1, 1, {2}, "00") + "\nS9030000FC\n",
       "Illegal File Type: checksum error", "the record on line 2 does not match its checksum"},
      {test::SRecord(1, 0, {1}) + "\n" + test::SRecord(5, 3, {}) + "\nS9030000FC\n",
       "Illegal File Type: record count mismatch", "the record count on line 2 (S5 or S6) differs"},
      {test::SRecord(1, 0, {1}) + "\n", "Illegal File Type: no end-of-file record",
       "ends before an end record (S7, S8 or S9)"},
      {test::SRecord(3, 0x1000000, {1}) + "\nS70500000000FA\n", "Illegal File Type: too large",
       "places data past 16 MiB"},
  };
  for (const auto& c : cases) {
    const std::string in = dir.File("bad.s19");
    test::WriteFile(in, c.text);
    const RunResult r = Cli({"convert", in, dir.File("out.bin")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine) << r.err;
    EXPECT_TRUE(Contains(r.err, c.hint)) << r.err;
    EXPECT_FALSE(test::FileExists(dir.File("out.bin")));
  }
}

#ifdef _WIN32
// Intel HEX written by convert ends its lines with CRLF on Windows and LF elsewhere, as the
// expected texts below require.
const std::string kNl = "\r\n";
#else
const std::string kNl = "\n";
#endif

// Joins the records, each followed by kNl, the last one included.
std::string HexLines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r + kNl;
  return text;
}

TEST_F(CliTest, ConvertWritesIntelHexForAHexNameOrWhenAsked) {
  // Output from the S-record file starts with an extended linear address record for upper address
  // 0. The 0xFF gap at 4 to 15 is not written, unlike the raw-binary case in
  // DashIsStandardInputAndOutput.
  const std::string expected = HexLines({":020000040000FA", ":0400000001020304F2", HexRecord(0, 0x10, {0x41, 0x42}), kEof});
  // args[0] is the output name and the rest are extra options. A .hex or .ihx name in any case, or
  // --output-type hex in either spelling, gives Intel HEX even for out.bin or a name without an
  // extension.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"out.hex"}, {"OUT.HEX"}, {"out.ihx"}, {"out.bin", "--output-type", "hex"}, {"out", "--output-type=HEX"}}) {
    const std::string out = dir.File(args[0]);
    std::vector<std::string> all{"convert", dir.File("fw.s19"), out};
    all.insert(all.end(), args.begin() + 1, args.end());
    test::WriteFile(dir.File("fw.s19"), SRecordText());
    const RunResult r = Cli(all);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
    EXPECT_EQ(test::ReadText(out), expected) << args[0];
  }
  // --output-type bin overrides the .hex name and writes the raw image.
  ASSERT_EQ(Cli({"convert", hex, dir.File("raw.hex"), "--output-type", "bin"}).status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("raw.hex")), hexImage);
}

// "-" is standard input for an image and standard output for convert's
// result; standard output then carries the image alone, and messages go to
// standard error.
TEST_F(CliTest, DashIsStandardInputAndOutput) {
  const std::string srec = dir.File("fw.s19");
  test::WriteFile(srec, SRecordText());
  const std::string binary = dir.File("image.bin");
  test::WriteFile(binary, hexImage);
  const std::string out = dir.File("stdout");
  // Sends the file `in` to standard input and collects standard output in the file `out`.
  auto run = [&](const std::vector<std::string>& args, const std::string& in) {
    test::RunSetup setup;
    setup.stdinPath = in;
    setup.stdoutPath = out;
    return test::RunProgram(kCli, args, setup);
  };

  // "-" as IN reads standard input, which is detected as S-records; standard output stays empty
  // because the result goes to a.bin.
  RunResult r = run({"convert", "-", dir.File("a.bin")}, srec);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_EQ(test::ReadFile(dir.File("a.bin")), hexImage);
  EXPECT_TRUE(test::ReadFile(out).empty());

  // "-" as OUT writes the raw image bytes themselves to standard output.
  r = run({"convert", hex, "-"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_EQ(test::ReadFile(out), hexImage);

  // Both ends at once, a binary in and Intel HEX out, unchanged by any line end rule.
  r = run({"convert", "-", "-", "--output-type", "hex"}, binary);
  ASSERT_EQ(r.status, 0) << r.err;
  // A raw binary holds all its bytes, 0xFF ones included.
  EXPECT_EQ(test::ReadText(out),
            HexLines({":020000040000FA", HexRecord(0, 0, {hexImage.begin(), hexImage.begin() + 16}),
                      HexRecord(0, 0x10, {0x41, 0x42}), kEof}));
  // Without --output-type, "-" as OUT gives raw bytes, so the binary comes back unchanged.
  r = run({"convert", "-", "-"}, binary);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFile(out), hexImage);

  // dump reads standard input, recognises Intel HEX and prints the line for offset 0x10.
  r = run({"dump", "-"}, hex);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(test::ReadText(out), "00000010: 41 42 ")) << test::ReadText(out);

#ifndef _WIN32
  // Through pipes, with more than the first bytes read ahead to tell the type.
  std::vector<uint8_t> large(100000);
  // Each byte is (i*31 + i/977) truncated to 8 bits. For example, i = 1000 gives 31001, and 31001
  // - 121*256 = 25.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 31 + i / 977);
  test::WriteFile(binary, large);
  // The .hex name makes this step write Intel HEX. The shell line then feeds that text through
  // `convert - -` with pipes on both ends, which cannot be rewound, and the result must equal
  // large byte for byte.
  ASSERT_EQ(Cli({"convert", binary, dir.File("large.hex")}).status, 0);
  r = test::RunProgram("/bin/sh", {"-c", "cat '" + dir.File("large.hex") + "' | '" + kCli + "' convert - - | cat > '" +
                                             dir.File("large.bin") + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_EQ(test::ReadFile(dir.File("large.bin")), large);
#endif

  // A bad input: nothing on standard output, the reason on standard error.
  const std::string broken = dir.File("broken");
  // Checksum F3 instead of the fixture's F2 for the same record makes the first record fail its
  // check.
  test::WriteFile(broken, ":0400000001020304F3\n" + kEof);
  r = run({"convert", "-", "-"}, broken);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(test::ReadFile(out).empty());
  // Standard error has three lines: the reader's, one naming standard input with the --type bin
  // hint, and one saying standard output got nothing.
  EXPECT_EQ(r.err,
            "Illegal File Type: checksum error\nmorvane-cli: standard input was read as Intel HEX and a record does "
            "not match its checksum: the file is damaged or is not Intel HEX (--type bin reads it as a raw binary "
            "file)\nmorvane-cli: nothing was written to standard output\n")
      << r.err;
}

// A 5000-byte file must be fully replaced by the 18-byte image, with no leftover tail.
TEST_F(CliTest, ConvertReplacesExistingOutput) {
  const std::string out = dir.File("out.bin");
  test::WriteFile(out, std::string(5000, 'x'));
  ASSERT_EQ(Cli({"convert", hex, out}).status, 0);
  EXPECT_EQ(test::ReadFile(out), hexImage);
}

// One input that fails to load and the first line it must put on standard error.
struct LoadFailureCase {
  const char* name;
  std::string contents;
  bool exists;            // false: no file of that name
  std::string firstLine;  // on standard error
};

TEST_F(CliTest, FileThatDoesNotLoadExitsWithThreeAndWritesNothing) {
  // far.hex sets the upper address to FFFF, placing its byte far past the size limit. missing.hex
  // expects the system's own text for a missing file after the path.
  const std::vector<LoadFailureCase> cases = {
      {"checksum.hex", ":0400000001020304F3\n" + kEof, true, "Illegal File Type: checksum error"},
      {"cut.hex", ":0400000001020304F2\n", true, "Illegal File Type: no end-of-file record"},
      {"far.hex", ":02000004FFFFFC\n:0100000055AA\n" + kEof, true, "Illegal File Type: too large"},
      {"missing.hex", "", false, "Illegal File Type: cannot open '" + dir.File("missing.hex") + "': " + test::MissingFileText()},
  };
  for (const LoadFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.File(c.name);
    // The missing.hex case writes nothing, so that name never exists.
    if (c.exists) test::WriteFile(in, c.contents);
    const std::string fresh = dir.File(std::string(c.name) + ".bin");
    // existing.bin is rewritten with "keep me" in every case, so a failed convert onto it can be
    // shown to leave it as it was.
    const std::string existing = dir.File("existing.bin");
    test::WriteFile(existing, "keep me");

    const RunResult convert = Cli({"convert", in, fresh});
    EXPECT_EQ(convert.status, 3);
    EXPECT_TRUE(convert.out.empty());
    EXPECT_EQ(convert.err.substr(0, convert.err.find('\n')), c.firstLine) << convert.err;
    EXPECT_TRUE(Contains(convert.err, "nothing was written to '" + fresh + "'")) << convert.err;
    EXPECT_FALSE(test::FileExists(fresh));

    // Converting onto an existing file must fail the same way and keep its old content.
    EXPECT_EQ(Cli({"convert", in, existing}).status, 3);
    EXPECT_EQ(test::ReadText(existing), "keep me");

    // dump of the same input fails with the same first line and prints nothing on standard output.
    const RunResult dump = Cli({"dump", in});
    EXPECT_EQ(dump.status, 3);
    EXPECT_TRUE(dump.out.empty()) << dump.out;
    EXPECT_EQ(dump.err.substr(0, dump.err.find('\n')), c.firstLine) << dump.err;
  }
}

TEST_F(CliTest, ConvertToUnwritablePlaceExitsWithThree) {
  // The parent folder does not exist, so the output cannot be created.
  const std::string out = dir.File("no-such-folder/out.bin");
  const RunResult r = Cli({"convert", hex, out});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Contains(r.err, "morvane-cli: cannot create '" + out + "': " + test::MissingFolderText())) << r.err;
  EXPECT_TRUE(Contains(r.err, "the image was not saved")) << r.err;
}

// As cp does: a file the user may not write is not replaced, even in a
// folder that would take a new file (run as an ordinary user).
TEST_F(CliTest, ConvertRefusesAWriteProtectedFile) {
  const std::string out = dir.File("out.bin");
  test::WriteFile(out, "keep me");
  test::WriteProtect(out);
  // Runs the program as an ordinary user, so the write protection applies and the folder's own
  // write permission does not let the file be replaced.
  const RunResult r = test::RunProgram(kCli, {"convert", hex, out}, test::OrdinaryUser(dir.path()));
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Contains(r.err, "morvane-cli: cannot write '" + out + "': " + test::AccessDeniedText())) << r.err;
  EXPECT_EQ(test::ReadText(out), "keep me");
  test::WriteProtect(out, false);  // so that the folder can go
}

TEST_F(CliTest, DumpWritesTheHexDumpLines) {
  const RunResult r = Cli({"dump", hex});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty());
  // Each line is an 8-digit hex offset, a colon, up to 16 bytes as "XX ", then text with '.' for
  // unprintable bytes. The short line pads 14 missing bytes × 3 = 42 spaces, so "AB" lines up with
  // the text column above.
  EXPECT_EQ(r.out,
            "00000000: 01 02 03 04 FF FF FF FF FF FF FF FF FF FF FF FF ................\n"
            "00000010: 41 42 " + std::string(42, ' ') + "AB\n");
}

// An empty .bin is a valid empty image, so dump prints nothing and exits with 0.
TEST_F(CliTest, DumpOfEmptyBinaryPrintsNothing) {
  test::WriteFile(dir.File("empty.bin"), "");
  const RunResult r = Cli({"dump", dir.File("empty.bin")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
  // "-x.bin" is taken as an unknown option (status 2). After "--" it is a file name that does not
  // exist (status 3).
  const RunResult asOption = Cli({"dump", "-x.bin"});
  EXPECT_EQ(asOption.status, 2);
  const RunResult asFile = Cli({"dump", "--", "-x.bin"});
  EXPECT_EQ(asFile.status, 3);
  EXPECT_TRUE(Contains(asFile.err, "cannot open '-x.bin'")) << asFile.err;
}

TEST_F(CliTest, DumpToFullDeviceFails) {
  // Opening /dev/full succeeds but every write to it fails for lack of space. The test is skipped
  // where the device is missing.
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const RunResult r = Cli({"dump", hex}, "/dev/full");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Contains(r.err, "cannot write the dump to standard output")) << r.err;
}

}  // namespace
}  // namespace morvane
