// SaveToFile's file work: the bytes of a saved image (raw binary or Intel
// HEX text) written complete under a temporary name, then renamed.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "image/buffer.h"
#include "image/file_io.h"

namespace morvane {
namespace {

// Writes size bytes to fd; returns 0 or the errno of the failure.
int WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return 0;
}

// Writes the whole content to fd from its start; returns 0 or the errno of
// the failure.
int WriteAll(int fd, detail::SaveContent& content) {
  content.Rewind();
  for (std::span<const uint8_t> piece = content.Next(); !piece.empty(); piece = content.Next()) {
    if (const int error = WriteAll(fd, piece.data(), piece.size())) return error;
  }
  return 0;
}

int CloseChecked(int fd) { return ::close(fd) == 0 ? 0 : errno; }

// Writes straight into the named file, creating or truncating it: for
// devices and pipes, and for a file whose folder takes no new file. For a
// file, a failure after the truncation leaves it incomplete.
void WriteInPlace(const std::string& fileName, detail::SaveContent& content, bool isFile) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw FileCreateError(detail::SystemErrorText("cannot create", fileName, errno));
  int error = WriteAll(fd, content);
  const int closeError = CloseChecked(fd);
  if (error == 0) error = closeError;
  if (error == 0) return;
  std::string text = detail::SystemErrorText("cannot write", fileName, error);
  if (!isFile) throw FileCreateError(text);
  throw FileCreateError(text + "; '" + fileName +
                            "' is incomplete: its folder takes no new file, so it was written in place",
                        true);
}

// The temporary file of the save under way, for the signal handler: a save
// that Ctrl-C or SIGTERM ends takes its temporary file with it. One save at
// a time uses it (g_saveMutex).
std::mutex g_saveMutex;
int g_tempDir = -1;
char g_tempName[NAME_MAX + 1];
volatile sig_atomic_t g_tempActive = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (g_tempActive) ::unlinkat(g_tempDir, g_tempName, 0);
  // The handler was installed only over the default action, which it puts
  // back on entry (SA_RESETHAND): the signal then ends the process as it
  // would have.
  ::raise(signal);
}

// Installs the handler for the signals that would end the process during
// the save; signals the program handles itself or ignores do not end it, so
// they are left alone. Restores the default action when it goes.
class TemporaryGuard {
 public:
  TemporaryGuard() {
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      struct sigaction current {};
      if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
          (current.sa_flags & SA_SIGINFO))
        continue;
      struct sigaction action {};
      action.sa_handler = RemoveTemporaryAndEnd;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      installed_[i] = ::sigaction(kCleanupSignals[i], &action, nullptr) == 0;
    }
  }
  // Creates the temporary file, which a signal that ends the save then
  // removes. The signals wait meanwhile, so that none falls between the
  // file's creation and its being known to the handler.
  int Create(int dir, const std::string& name) {
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signal : kCleanupSignals) sigaddset(&block, signal);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int error = errno;
    if (fd >= 0) {
      std::memcpy(g_tempName, name.c_str(), name.size() + 1);
      g_tempDir = dir;
      g_tempActive = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
  }
  ~TemporaryGuard() {
    g_tempActive = 0;
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      if (installed_[i]) ::signal(kCleanupSignals[i], SIG_DFL);
    }
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  bool installed_[std::size(kCleanupSignals)] = {};
};

// The temporary name beside the file "base": base.part-PID-N, with base cut
// short (at a character boundary) when the whole would pass the folder's
// longest name, so that any name the file system takes can be saved.
std::string TemporaryName(const std::string& base, long nameMax, unsigned serial) {
  const std::string suffix = ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
  std::string head = base;
  const size_t room = nameMax > static_cast<long>(suffix.size()) ? static_cast<size_t>(nameMax) - suffix.size() : 1;
  if (head.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;  // inside a UTF-8 character
    head.resize(cut);
  }
  return head + suffix;
}

int OpenFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The new file takes the old one's owner (where the system allows) and
// permissions.
void TakeOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only the owner's own group may be kept; the file becomes this user's.
  }
  ::fchmod(fd, old.st_mode & 07777);
}

std::atomic<bool> g_unnamedTemporaries{true};

// Gives the unnamed file `fd` the name `name` in the folder: 0, or the errno
// of the failure (EEXIST when the name is taken).
int LinkUnnamed(int fd, int dir, const std::string& name) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, path, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    // Without /proc: the same through the descriptor, which needs a
    // privilege that few processes hold.
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    error = errno;
  }
  return error;
}

enum class Unnamed { kSaved, kUnsupported };

// Saves through an unnamed file in the folder (Linux's O_TMPFILE), which
// gets its name only once it holds the whole image: a new file is linked
// under its own name; an existing one is replaced by linking a temporary
// name and renaming it over the file, while the signals that would end the
// program wait, so that only the two calls in between can see the
// temporary name. kUnsupported when the folder's file system or the system
// takes no unnamed files, or the file cannot be put in place this way (the
// caller then saves the named way, which has its own answers to a folder
// that takes no new file). Throws FileCreateError when the image cannot be
// written.
Unnamed SaveUnnamed(const std::string& fileName, int dir, const std::string& base, long nameMax,
                    const struct stat* old, detail::SaveContent& content) {
  if (!g_unnamedTemporaries.load()) return Unnamed::kUnsupported;
  int fd;
  do {
    fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Unnamed::kUnsupported;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (old) TakeOwnerAndMode(fd, *old);
  if (const int error = WriteAll(fd, content))
    throw FileCreateError(detail::SystemErrorText("cannot write", fileName, error));

  int error = old ? EEXIST : LinkUnnamed(fd, dir, base);
  if (error == EEXIST) {
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signal : kCleanupSignals) sigaddset(&block, signal);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temporary = TemporaryName(base, nameMax, serial++);
      error = LinkUnnamed(fd, dir, temporary);
    }
    if (error == 0 && ::renameat(dir, temporary.c_str(), dir, base.c_str()) != 0) {
      error = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (error != 0) return Unnamed::kUnsupported;
  const int closeError = CloseChecked(fd);
  closer.fd = -1;
  if (closeError != 0) throw FileCreateError(detail::SystemErrorText("cannot write", fileName, closeError));
  return Unnamed::kSaved;
}

}  // namespace

namespace detail {
void SetUnnamedTemporaryFiles(bool on) { g_unnamedTemporaries = on; }
}  // namespace detail

void detail::SaveBytes(const std::string& fileName, SaveContent& content) {

  std::string target = fileName;
  struct stat st;
  const bool exists = ::stat(fileName.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    WriteInPlace(fileName, content, false);  // a device or a pipe
    return;
  }
  struct stat link;
  if (exists && ::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Replace the file the link names, not the link.
    if (char* real = ::realpath(fileName.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // A file the user may not write is refused, as cp refuses it, although
  // the folder would let a new file take its place.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    throw FileCreateError(detail::SystemErrorText("cannot write", fileName, errno));
  }

  // The temporary file goes beside the target, in the same folder, so that
  // the rename is one step of the file system.
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const int dir = OpenFolder(folder);
  if (dir < 0) throw FileCreateError(detail::SystemErrorText("cannot create", fileName, errno));
  struct FolderCloser {
    int fd;
    ~FolderCloser() { ::close(fd); }
  } closer{dir};
  long nameMax = ::fpathconf(dir, _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;

  std::lock_guard lock(g_saveMutex);
  // An unnamed file first: it has no name until it is complete, so nothing
  // that ends the program (a kill included) can leave it behind.
  switch (SaveUnnamed(fileName, dir, base, nameMax, exists ? &st : nullptr, content)) {
    case Unnamed::kSaved:
      return;
    case Unnamed::kUnsupported:
      break;
  }

  TemporaryGuard guard;
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(base, nameMax, serial++);
    fd = guard.Create(dir, temporary);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM)) {
      // The folder takes no new file, but the file itself may be written.
      WriteInPlace(fileName, content, true);
      return;
    }
    throw FileCreateError(detail::SystemErrorText("cannot create", fileName, error));
  }
  if (exists) TakeOwnerAndMode(fd, st);

  int error = WriteAll(fd, content);
  const int closeError = CloseChecked(fd);
  if (error == 0) error = closeError;
  if (error == 0 && ::renameat(dir, temporary.c_str(), dir, base.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    if (exists && (error == EACCES || error == EPERM)) {
      // A folder that lets this user add files but not replace another
      // user's (the sticky bit of /tmp): the file itself may be written.
      WriteInPlace(fileName, content, true);
      return;
    }
    throw FileCreateError(detail::SystemErrorText("cannot write", fileName, error));
  }
}

std::string CannotSave(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
  struct stat st;
  const bool exists = ::stat(fileName.c_str(), &st) == 0;
  const char* what = "cannot create";
  int error = 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (exists) {
    // A file the user may not write is refused, wherever it is; a device or
    // a pipe is written in place.
    if (::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0) {
      error = errno;
      what = "cannot write";
    }
  } else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  return error == 0 ? std::string() : detail::SystemErrorText(what, fileName, error);
}

SaveTarget::SaveTarget(const std::string& fileName) : fileName_(fileName) {
  const std::string why = CannotSave(fileName);
  if (!why.empty()) throw FileCreateError(why);
}

SaveTarget::~SaveTarget() { Release(); }

void SaveTarget::Release() {
  if (held_ != -1) ::close(static_cast<int>(held_));  // none is kept here
  held_ = -1;
}

void SaveTarget::Save(const TBuffer& image, uint32_t fileType) { image.SaveToFile(fileName_, fileType); }

}  // namespace morvane
