// Running programs for the tests, and the process limits they set, on Linux.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/image/test_files.h"

// The process environment, passed to the started programs and copied when pairs are added.
extern char** environ;

namespace morvane::test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdoutPath) {
  TempDir capture;
  // Captured output goes into files in a private folder that is removed when this call returns,
  // after they have been read.
  const std::string outPath = stdoutPath.empty() ? capture.File("stdout") : stdoutPath;
  const std::string errPath = capture.File("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child before exec: standard input reads from /dev/null, and output
  // and error go to new, truncated 0644 files.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers, so they point into copies. argvText is not resized
  // afterwards, so the pointers stay valid.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp searches PATH for program.
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  int wstatus = 0;
  // waitpid is retried until it succeeds, so an interrupted wait is repeated.
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  RunResult result;
  // A normal exit gives its status; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (stdoutPath.empty()) result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

namespace {

// In a forked child: the limits and the identity of the setup. Returns
// false when they cannot be had.
bool ApplySetup(const RunSetup& setup) {
  if (setup.fileSizeLimit != 0) {
    // Both the soft and the hard limit are set. SIGXFSZ is ignored so that a write past the limit
    // fails with EFBIG instead of killing the process, and an ignored signal stays ignored across
    // exec.
    const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    ::signal(SIGXFSZ, SIG_IGN);
  }
  // The identity changes only when running as root. The groups and the group id must be dropped
  // before setuid, since once the user id is no longer root those calls are refused.
  if (setup.unprivileged && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)
      return false;
  }
  return true;
}

int StatusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

int WaitForExit(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  return StatusOf(wstatus);
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunSetup& setup) {
  // A setup that asks for nothing beyond stdoutPath takes the posix_spawnp path. Otherwise fork
  // and execve are used, and execve does not search PATH, so program must be a path.
  if (!setup.unprivileged && setup.fileSizeLimit == 0 && setup.environment.empty() && !setup.noStreams &&
      setup.stdinPath.empty())
    return RunProgram(program, args, setup.stdoutPath);
  TempDir capture;
  OpenToEveryone(capture.path());
  const std::string outPath = setup.stdoutPath.empty() ? capture.File("stdout") : setup.stdoutPath;
  const std::string errPath = capture.File("stderr");
  // O_CLOEXEC closes these originals at exec, while the dup2 copies at 0, 1 and 2 do not carry the
  // flag and stay open in the program.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = ::open(setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::runtime_error("cannot open the output files of " + program);

  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A pair replaces a variable of the same name: the C library would find
  // the first of two.
  auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envText;
  // Example: with LANG=C in the environment and LANG=en in setup.environment, LANG=C is left out
  // and LANG=en is appended at the end.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& pair : setup.environment) replaced = replaced || name(pair) == name(entry);
    if (!replaced) envText.push_back(entry);
  }
  envText.insert(envText.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // argv and envp are built before the fork, so the child only makes system calls before execve.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + program);
  if (pid == 0) {
    // For noStreams the descriptors are closed before ApplySetup. The child exits with 126 when
    // its set-up fails and with 127 when execve fails.
    if (setup.noStreams) {
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
      if (!ApplySetup(setup)) ::_exit(126);
    } else if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || !ApplySetup(setup)) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  RunResult result;
  // The parent closes its copies first, so the child holds the only open descriptors of these
  // files.
  result.status = WaitForExit(pid);
  if (setup.stdoutPath.empty()) result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

int RunInChild(const RunSetup& setup, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  // fn runs in a forked copy of the test, and its return value becomes the exit status (only its
  // low byte survives). _exit skips atexit handlers and stdio flushing in the child. A failed
  // set-up gives 126.
  if (pid == 0) ::_exit(ApplySetup(setup) ? fn() : 126);
  return WaitForExit(pid);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args, bool errors) {
  int out[2], in[2];
  // O_CLOEXEC keeps the pipes out of other programs; the adddup2 copies at 0, 1 and 2 lose the
  // flag in the child.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Without errors, standard error stays the test's own.
  if (errors) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, unlike posix_spawnp, does not search PATH.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  out_ = out[0];
  in_ = in[1];
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  pid_ = pid;
}

RunningProgram::~RunningProgram() {
  // status_ stays negative until Alive or Wait has reaped the child, so only a child that has not
  // been reaped is killed and then reaped here.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  ::close(static_cast<int>(out_));
}

bool RunningProgram::WaitFor(const std::string& text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output.find(text) == std::string::npos) {
    // poll gets the remaining milliseconds, so the total wait stays within seconds. A read of 0
    // bytes means every writer has closed, which is the end of the output.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{static_cast<int>(out_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(static_cast<int>(out_), buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void RunningProgram::Signal(int signal) { ::kill(pid_, signal); }

// 19 is the lowest scheduling priority on Linux.
void RunningProgram::LowerPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), 19); }

void RunningProgram::CloseInput() {
  // Closing more than once is harmless: in_ becomes -1 after the first close.
  if (in_ >= 0) ::close(static_cast<int>(in_));
  in_ = -1;
}

bool RunningProgram::Alive() {
  if (status_ >= 0) return false;
  int wstatus = 0;
  // WNOHANG returns 0 while the child runs, and an error also counts as alive. A reaped child
  // cannot be waited for again, so its status is kept in status_.
  if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return true;
  status_ = StatusOf(wstatus);
  return false;
}

int RunningProgram::Wait() {
  // The marker text is not expected in the output, so this reads until the output ends or 60
  // seconds pass.
  WaitFor("\x01", 60);  // drain to the end
  if (status_ < 0) status_ = WaitForExit(pid_);
  return status_;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit");
  // Only the soft limit changes; the hard limit is kept, so the destructor may raise the soft
  // limit back to its saved value.
  savedCurrent_ = limit.rlim_cur;
  savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedCurrent_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, savedHandler_);
}

void OpenToEveryone(const std::string& path) {
  if (::chmod(path.c_str(), 0777) != 0) throw std::runtime_error("cannot open " + path + " to everyone");
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  // PATH is split at ':', and empty entries are skipped.
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

RunSetup OrdinaryUser(const std::string& folder) {
  OpenToEveryone(folder);
  RunSetup setup;
  setup.unprivileged = true;
  return setup;
}

void WriteProtect(const std::string& path, bool on) {
  if (::chmod(path.c_str(), on ? 0444 : 0644) != 0) throw std::runtime_error("cannot change the mode of " + path);
}

// On Linux a missing file and a missing folder both report ENOENT, so both give the same text.
std::string MissingFileText() { return std::strerror(ENOENT); }
std::string MissingFolderText() { return std::strerror(ENOENT); }
std::string AccessDeniedText() { return std::strerror(EACCES); }

}  // namespace morvane::test
