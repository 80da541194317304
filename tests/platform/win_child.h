#pragma once
// Windows tests: a helper program started as a second process, from the
// folder of the test program, with pipes on its standard input and output.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// The full name of a program that the build puts beside the test program.
std::filesystem::path ProgramBesideThisOne(const std::string& name);

class ChildProcess {
 public:
  struct Options {
    DWORD creationFlags = 0;             // DEBUG_ONLY_THIS_PROCESS, ...
    std::filesystem::path workingDir;    // empty: the test's own
    bool fullProgramPath = true;         // false: the command line names the bare file name
    bool pipes = true;                   // false: the standard handles are the system's choice
  };

  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return process_ != nullptr; }
  HANDLE Process() const { return process_; }
  DWORD ProcessId() const { return processId_; }

  // The next line of its standard output, without the line end ("\n" or
  // "\r\n"); what there is when the output ends first.
  std::string ReadLine();
  // All of its standard output up to its end.
  std::string ReadAll();
  // Writes to its standard input.
  void Send(const std::string& bytes);
  // Ends its standard input.
  void CloseInput();
  // Ends it at once, as a kill does.
  void Terminate(UINT exitCode);
  // Waits for its end; its exit code.
  DWORD Wait();

 private:
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
};

}  // namespace morvane::test
