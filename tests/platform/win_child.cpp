/*
 * Starts a helper program with pipes to its standard input and from its standard output, sharing
 * this process's standard error. A test can then send bytes, read a line or all the output, and
 * wait for the exit code. The object keeps our ends of the pipes, and the constructor closes the
 * child's ends once the child has them. The destructor closes the input, ends a child that is
 * still running with code 99, and waits for it.
 */
#include "tests/platform/win_child.h"

#include <utility>

#include "platform/configpath.h"

namespace morvane::test {

std::filesystem::path ProgramBesideThisOne(const std::string& name) {
  return ExecutableDir() / name;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args)
    : ChildProcess(program, args, Options{}) {}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const Options& options) {
  // The pipe ends the child gets are inheritable; ours are not.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild_, &inherit, 0)) return;
  if (!CreatePipe(&fromChild_, &childOut, &inherit, 0)) return;
  // Our ends are not inherited: a child holding the write end of its own input would never see
  // that input end.
  SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine =
      L"\"" + (options.fullProgramPath ? program.wstring() : program.filename().wstring()) + L"\"";
  for (const std::string& arg : args) {
    commandLine += L" \"" + std::filesystem::path(arg).wstring() + L"\"";
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (options.pipes) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  const std::wstring dir = options.workingDir.wstring();
  // The command line is passed through data() because CreateProcessW may change that buffer.
  // Handles are inherited only when pipes are asked for.
  if (CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                     options.pipes ? TRUE : FALSE,
                     options.creationFlags, nullptr, dir.empty() ? nullptr : dir.c_str(),
                     &startup, &info)) {
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    CloseHandle(info.hThread);
  }
  // Our copies of the child's ends are closed whether or not the child started. That leaves the
  // child as the only writer, so reads from fromChild_ end when it exits.
  CloseHandle(childIn);
  CloseHandle(childOut);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (process_) {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) Terminate(99);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  if (fromChild_) CloseHandle(fromChild_);
}

// Reads one byte at a time so that nothing after the line is consumed. At the end of the output it
// returns what it has gathered, which may be empty.
std::string ChildProcess::ReadLine() {
  std::string line;
  char c;
  DWORD got = 0;
  while (ReadFile(fromChild_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ChildProcess::ReadAll() {
  std::string all;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(fromChild_, buffer, sizeof buffer, &got, nullptr) && got > 0)
    all.append(buffer, got);
  return all;
}

void ChildProcess::Send(const std::string& bytes) {
  DWORD put = 0;
  WriteFile(toChild_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
}

void ChildProcess::CloseInput() {
  // exchange sets toChild_ to null, so the destructor's call after an explicit CloseInput closes
  // nothing.
  if (toChild_) CloseHandle(std::exchange(toChild_, nullptr));
}

void ChildProcess::Terminate(UINT exitCode) { TerminateProcess(process_, exitCode); }

DWORD ChildProcess::Wait() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

}  // namespace morvane::test
