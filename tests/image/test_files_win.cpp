// Running programs for the tests, on Windows.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/utf8.h"
#include "platform/win_error.h"
#include "tests/image/test_files.h"

namespace morvane::test {
namespace {

// One argument as the C run time of the started program splits it again:
// in double quotes, with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count until the next other character. Before a quote they are doubled and one
    // more escapes the quote, so a\"b becomes "a\\\"b". Elsewhere they are kept as they are, so
    // a\b stays a\b.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The test's texts are UTF-8, as the program's are.
  std::wstring line = Quoted(WideFromUtf8(program));
  // Each argument is quoted, even an empty one, and they are separated by single spaces.
  for (const std::string& arg : args) line += L" " + Quoted(WideFromUtf8(arg));
  return line;
}

// This process's environment with the NAME=VALUE pairs added (a pair
// replaces a variable of the same name, whatever its case), as a block for
// CreateProcess.
std::string EnvironmentBlock(const std::vector<std::string>& additions) {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  // The block holds NUL-ended strings and ends with an empty one; each string is copied before the
  // block is freed.
  for (const char* e = block; e && *e; e += std::char_traits<char>::length(e) + 1) entries.emplace_back(e);
  if (block) FreeEnvironmentStringsA(block);
  auto name = [](const std::string& entry) {
    // The search for '=' starts at index 1, so an entry that begins with '=' keeps that sign in
    // its name instead of having an empty name. The name is upper-cased so that names are compared
    // without regard to case.
    std::string n = entry.substr(0, entry.find('=', 1));
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  };
  for (const std::string& add : additions) {
    std::erase_if(entries, [&](const std::string& e) { return name(e) == name(add); });
    entries.push_back(add);
  }
  std::string text;
  for (const std::string& e : entries) text += e + '\0';
  // The extra NUL ends the block. These are narrow strings, matching CreateProcess without
  // CREATE_UNICODE_ENVIRONMENT.
  return text + '\0';
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  // The handle is made inheritable so that the child receives it through STARTF_USESTDHANDLES. The
  // sharing flags let the test read or delete the file while it is open.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file for a started program");
  return h;
}

HANDLE Started(const std::string& program, const std::vector<std::string>& args, STARTUPINFOW& startup,
               DWORD flags, const std::string* environment, bool inherit, int* pid) {
  std::wstring line = CommandLine(program, args);
  PROCESS_INFORMATION info{};
  // With an application name given, CreateProcessW does not search PATH. The command line must be
  // writable, hence line.data().
  if (!CreateProcessW(WideFromUtf8(program).c_str(), line.data(), nullptr, nullptr, inherit,
                      flags, environment ? const_cast<char*>(environment->data()) : nullptr, nullptr, &startup,
                      &info))
    throw std::runtime_error("cannot start " + program);
  // The thread handle is not needed. The caller owns the returned process handle and must close
  // it.
  CloseHandle(info.hThread);
  if (pid) *pid = static_cast<int>(info.dwProcessId);
  return info.hProcess;
}

// The program's text lines end in "\r\n", as Windows text does; the tests
// read them as lines ending in "\n".
std::string Lines(std::string text) {
  // Only the \r of each \r\n pair is removed, and a lone \r stays. After the erase, at points at
  // the \n, so the search resumes past it: "a\r\n\r\n" becomes "a\n\n".
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

int ExitCode(HANDLE process) {
  // Blocks until the process ends, then returns its exit code.
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdoutPath) {
  // On Windows the plain overload forwards to the one with a setup; on Linux it is the other way
  // round.
  RunSetup setup;
  setup.stdoutPath = stdoutPath;
  return RunProgram(program, args, setup);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunSetup& setup) {
  // Another user and a file-size limit exist only on Linux, so asking for them here is a
  // logic_error.
  if (setup.unprivileged || setup.fileSizeLimit != 0)
    throw std::logic_error("RunSetup: another user and file-size limits are Linux's");
  TempDir capture;
  const std::string outPath = setup.stdoutPath.empty() ? capture.File("stdout") : setup.stdoutPath;
  const std::string errPath = capture.File("stderr");
  // The environment block is always passed, and with no additions it is a copy of this process's
  // environment.
  const std::string environment = EnvironmentBlock(setup.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  DWORD flags = 0;
  if (setup.noStreams) {
    // DETACHED_PROCESS starts the child without a console. The null handles and inherit FALSE
    // leave it no standard streams, and out and err stay empty.
    flags = DETACHED_PROCESS;  // no console either
  } else {
    in = Inheritable(setup.stdinPath.empty() ? std::wstring(L"NUL") : WideFromUtf8(setup.stdinPath), GENERIC_READ,
                     OPEN_EXISTING);
    out = Inheritable(WideFromUtf8(outPath), GENERIC_WRITE, CREATE_ALWAYS);
    err = Inheritable(WideFromUtf8(errPath), GENERIC_WRITE, CREATE_ALWAYS);
  }
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  HANDLE process = nullptr;
  try {
    process = Started(program, args, startup, flags, &environment, !setup.noStreams, nullptr);
  } catch (...) {
    // The handles are closed whether or not the start succeeded. After a successful start the
    // child holds its own copies, and the files can then be read once it ends.
    for (HANDLE h : {in, out, err})
      if (h) CloseHandle(h);
    throw;
  }
  for (HANDLE h : {in, out, err})
    if (h) CloseHandle(h);
  RunResult result;
  result.status = ExitCode(process);
  CloseHandle(process);
  if (!setup.noStreams) {
    if (setup.stdoutPath.empty()) result.out = Lines(ReadText(outPath));
    result.err = Lines(ReadText(errPath));
  }
  return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args, bool errors) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild, &inherit, 0) || !CreatePipe(&fromChild, &childOut, &inherit, 0))
    throw std::runtime_error("pipe");
  // The parent's ends must not be inherited. If the child held the writing end of its own input,
  // CloseInput would never end that input, and its own copy of the reading end would do no harm
  // but is kept out too.
  SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
  in_ = reinterpret_cast<std::intptr_t>(toChild);
  out_ = reinterpret_cast<std::intptr_t>(fromChild);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  // Without errors, standard error is the test's own.
  startup.hStdError = errors ? childOut : GetStdHandle(STD_ERROR_HANDLE);
  HANDLE process = nullptr;
  try {
    process = Started(program, args, startup, 0, nullptr, true, &pid_);
  } catch (...) {
    CloseHandle(childIn);
    CloseHandle(childOut);
    throw;
  }
  // Closing the child's ends here makes the output pipe report its end once the program's copies
  // close.
  CloseHandle(childIn);
  CloseHandle(childOut);
  process_ = reinterpret_cast<std::intptr_t>(process);
}

RunningProgram::~RunningProgram() {
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  // A process still running is terminated with exit code 99, and the call then waits until it has
  // ended before closing the handle.
  if (!ended_ && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 99);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  CloseInput();
  CloseHandle(reinterpret_cast<HANDLE>(out_));
}

bool RunningProgram::WaitFor(const std::string& text, int seconds) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(out_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output.find(text) == std::string::npos) {
    DWORD available = 0;
    // PeekNamedPipe never blocks. It fails once the writing end has closed and the pipe is empty,
    // which is the end of the output.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // its end
    if (available == 0) {
      // With nothing to read, the pipe is checked again every 10 milliseconds until the deadline.
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return false;
    // Lines is applied to the joined text, so a \r ending one read and a \n starting the next
    // still become one \n.
    output = Lines(output + std::string(buffer, got));
  }
  return true;
}

void RunningProgram::Signal(int signal) {
  // The system delivers a console's events by starting a thread in the
  // program at the console's control routine, which runs the program's
  // handlers (or, without one, ends it). The same, from here.
  DWORD event = CTRL_C_EVENT;
  if (signal == SIGBREAK) event = CTRL_BREAK_EVENT;
  if (signal == SIGTERM) event = CTRL_CLOSE_EVENT;
  // The routine's address comes from this process. It is used in the child because system modules
  // are loaded at the same address in every process.
  const HMODULE base = GetModuleHandleA("kernelbase.dll");
  const FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
  if (!routine) throw std::runtime_error("no console control routine to deliver the event");
  // The event number is passed as the thread's parameter.
  const HANDLE thread = CreateRemoteThread(reinterpret_cast<HANDLE>(process_), nullptr, 0,
                                           reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (!thread) throw std::runtime_error("cannot deliver the console event");
  CloseHandle(thread);
}

void RunningProgram::LowerPriority() {
  // IDLE_PRIORITY_CLASS is the lowest priority class.
  SetPriorityClass(reinterpret_cast<HANDLE>(process_), IDLE_PRIORITY_CLASS);
}

void RunningProgram::CloseInput() {
  if (in_ != -1) CloseHandle(reinterpret_cast<HANDLE>(in_));
  in_ = -1;
}

bool RunningProgram::Alive() {
  if (ended_) return false;
  // A wait of zero tests whether the process has ended without blocking. Once it has, the exit
  // code is kept and ended_ is set.
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) != WAIT_OBJECT_0) return true;
  status_ = ExitCode(reinterpret_cast<HANDLE>(process_));
  ended_ = true;
  return false;
}

int RunningProgram::Wait() {
  // The marker text is not expected in the output, so this reads until the output ends or 60
  // seconds pass.
  WaitFor("\x01", 60);  // drain to the end
  if (!ended_) status_ = ExitCode(reinterpret_cast<HANDLE>(process_));
  ended_ = true;
  return status_;
}

bool HaveProgram(const std::string& name) {
  char found[MAX_PATH];
  // With no path given, SearchPathA uses the system search order, which includes PATH, and adds
  // .exe to a name that has no extension.
  return SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, found, nullptr) != 0;
}

// The test's own user already sees a read-only file as read-only, so the folder is left as it is.
RunSetup OrdinaryUser(const std::string&) { return RunSetup{}; }

void WriteProtect(const std::string& path, bool on) {
  const std::wstring name = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(name.c_str(), on ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY))
    throw std::runtime_error("cannot change the attributes of " + path);
}

std::string MissingFileText() { return WindowsErrorText(ERROR_FILE_NOT_FOUND); }
// Windows has separate codes for a missing file and a missing folder.
std::string MissingFolderText() { return WindowsErrorText(ERROR_PATH_NOT_FOUND); }
std::string AccessDeniedText() { return WindowsErrorText(ERROR_ACCESS_DENIED); }

}  // namespace morvane::test
