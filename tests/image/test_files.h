#pragma once
// Files for the image and command-line tests: a private temporary folder,
// whole-file reads and writes, Intel HEX records and S-records with their
// checksums, and running a program with its output captured.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
void WriteFile(const std::string& path, const std::vector<uint8_t>& contents);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);

// One Intel HEX record, upper-case digits, without a line end.
std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data);
// The same with its checksum digit pair replaced by the given one.
std::string HexRecordWithChecksum(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                                  const std::string& checksum);

// One Motorola S-record of type 0 .. 9 (S4 taking 2 address bytes),
// upper-case digits, without a line end; the address takes the bytes of the
// type (2, 3 or 4).
std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data);
// The same with its checksum digit pair replaced by the given one.
std::string SRecordWithChecksum(int type, uint32_t address, const std::vector<uint8_t>& data,
                                const std::string& checksum);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs program with args (not through a shell), standard input empty. With
// stdoutPath, standard output goes to that file and out stays empty. The
// text lines of a Windows program end in "\r\n"; out and err (and the
// output of a RunningProgram) hold them ending in "\n".
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdoutPath = "");

// How RunProgram (and on Linux RunInChild) set up the process they start.
struct RunSetup {
  std::string stdoutPath;  // as above
  // Standard input from this file; empty: an empty input.
  std::string stdinPath;
  // NAME=VALUE pairs added to the environment; each replaces a variable of
  // the same name.
  std::vector<std::string> environment;
  // No standard input, output or error at all, as for a program started
  // without a terminal or redirection (Linux: the descriptors closed;
  // Windows: no handles and no console). out and err stay empty.
  bool noStreams = false;
  // Linux only:
  // The file permissions of an ordinary user count: a test running as root
  // starts the process as the user "nobody" (kUnprivilegedId) without
  // groups; folders and files it uses must be open to it.
  bool unprivileged = false;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so that a write past it
  // fails with EFBIG (a full disk, for what the program can tell); 0: none.
  unsigned long fileSizeLimit = 0;
};
inline constexpr unsigned kUnprivilegedId = 65534;

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunSetup& setup);

// The setup under which the user's file permissions count, for a program
// that is to find a file write-protected: on Linux, where the tests may run
// as root, another user, to whom `folder` is opened; on Windows the test's
// own user, to whom a read-only file is read-only already.
RunSetup OrdinaryUser(const std::string& folder);

// Makes a file write-protected for ordinary users (Linux: mode 0444;
// Windows: the read-only attribute), or writable again.
void WriteProtect(const std::string& path, bool on = true);

// The system's own texts, as the program prints them, for a name whose file
// does not exist, one whose folder does not exist, and a file or folder the
// user may not write.
std::string MissingFileText();
std::string MissingFolderText();
std::string AccessDeniedText();

// A program running beside the test: its standard output read as it comes,
// its standard input a pipe that stays open until CloseInput. Killed when
// the object goes, unless it was waited for.
class RunningProgram {
 public:
  // With errors, standard error goes into the same output.
  RunningProgram(const std::string& program, const std::vector<std::string>& args, bool errors = false);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads until the output holds text; false after the time-out or at its end.
  bool WaitFor(const std::string& text, int seconds = 20);
  // Linux: sends the signal. Windows: SIGINT and SIGBREAK are the console's
  // Ctrl-C and Ctrl-Break events, SIGTERM its close event, delivered as the
  // system delivers them (a thread of the program runs its handlers).
  void Signal(int signal);
  void CloseInput();
  // Lowers its priority to the least, so that it leaves the processor to
  // everything else.
  void LowerPriority();
  // True while it has not ended.
  bool Alive();
  // Reads the output to its end; the exit status, or (Linux) 128 + signal number.
  int Wait();
  int pid() const { return pid_; }

  std::string output;

 private:
  int pid_ = -1;
  int status_ = -1;     // Linux: -1 until it has ended
  bool ended_ = false;  // Windows: its exit code is in status_
  std::intptr_t out_ = -1;  // descriptors on Linux, handles on Windows
  std::intptr_t in_ = -1;
  std::intptr_t process_ = -1;
};

#ifndef _WIN32
// Process set-up of Linux's own: forked children, limits, permissions.

// Runs fn in a forked child set up as above (stdoutPath and environment
// unused) and returns its result, or 128 + signal when a signal ended it.
int RunInChild(const RunSetup& setup, const std::function<int()>& fn);

// A file-size limit (RLIMIT_FSIZE) on this process for the object's
// lifetime, with SIGXFSZ ignored: a write past it fails with EFBIG, as one
// on a full disk fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long savedCurrent_;
  void (*savedHandler_)(int);
};

// Opens a folder to every user (mode 0777), for an unprivileged process.
void OpenToEveryone(const std::string& path);
#endif

// Whether a program is found on PATH.
bool HaveProgram(const std::string& name);

}  // namespace morvane::test
