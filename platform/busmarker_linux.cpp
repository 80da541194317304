#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/busmarker.h"

namespace morvane {
namespace {

// The inodes of the sockets bound to the abstract name, from the kernel's
// table of Unix sockets: "Num RefCount Protocol Flags Type St Inode Path",
// where an abstract name shows as "@" followed by the name.
std::vector<std::string> SocketInodes(std::string_view name) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  const std::string path = "@" + std::string(name);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skip, inode, bound;
    for (int i = 0; i < 6; ++i) fields >> skip;
    fields >> inode >> bound;
    if (bound == path && fields.peek() == std::char_traits<char>::eof()) inodes.push_back(inode);
  }
  return inodes;
}

// The process holding one of those sockets open, looked for among the
// processes whose descriptors this one may see (its own user's, or all of
// them for root). 0 when none is found.
long SocketHolder(const std::vector<std::string>& inodes) {
  if (inodes.empty()) return 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  long found = 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or gone meanwhile
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      const std::string link = fdDir + "/" + fd->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string text(target, static_cast<size_t>(n));
      for (const std::string& inode : inodes) {
        if (text == "socket:[" + inode + "]") found = pid;
      }
      if (found) break;
    }
    ::closedir(fds);
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

std::string ProgramName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The process holding a flock on the file open as fd, from the kernel's
// table of locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
// device as major:minor in hexadecimal, then the inode (lines with "->" are
// waiters). Where the table shows another device number than stat (some
// file systems do), a lone match of the inode does. 0 when none is found.
long LockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string inode = ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
  std::ifstream table("/proc/locks");
  std::string line;
  long exact = 0, byInode = 0;
  int inodeMatches = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file;
    fields >> id >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> file;
    if (kind != "FLOCK") continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (file == device) exact = holder;
    if (file.size() > inode.size() && file.compare(file.size() - inode.size(), inode.size(), inode) == 0) {
      byInode = holder;
      ++inodeMatches;
    }
  }
  if (exact != 0) return exact;
  return inodeMatches == 1 ? byInode : 0;
}

// How often a lock file that is replaced between its opening and its
// locking is opened again before giving up.
constexpr int kLockAttempts = 20;

// Opens the file (making it when missing, with `mode`; `everyone` makes a
// new file readable for every user whatever the umask) and locks it with
// flock, without waiting.
BusMarkerResult LockFile(const std::string& path, mode_t mode, bool everyone) {
  BusMarkerResult result;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Opened for reading only: flock needs no more, and a file another user
    // made (and may not let others write) can be locked all the same. An
    // existing file is opened without O_CREAT, which a sticky folder such
    // as /run/lock refuses for other users' files.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      if (fd < 0 && errno == EEXIST) continue;  // made by another meanwhile: open that one
      if (fd >= 0 && everyone) ::fchmod(fd, mode);
    }
    if (fd < 0) {
      result.error = "Cannot open \"" + path + "\": " + std::strerror(errno) + ".";
      return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        result.state = BusMarkerState::Held;
        result.holderPid = LockHolder(fd);
        if (result.holderPid != 0) result.holderName = ProgramName(result.holderPid);
      } else {
        result.error = "Cannot lock \"" + path + "\": " + std::strerror(err) + ".";
      }
      ::close(fd);
      return result;
    }
    // The lock counts only while the name still leads to the locked file: a
    // file removed or replaced meanwhile would be locked by nobody else.
    struct stat locked {}, named {};
    if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      result.state = BusMarkerState::Acquired;
      result.handle = BusMarkerHandle(fd);
      return result;
    }
    ::close(fd);
  }
  result.error = "Cannot lock \"" + path + "\": it is replaced again and again.";
  return result;
}

// The lock file of a real adapter's marker.
BusMarkerResult AcquireLockFile(std::string_view name, const std::filesystem::path& folder) {
  constexpr std::size_t kMaxName = 250;  // with ".lock", within a file name's 255
  if (name.empty() || name.size() > kMaxName || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    BusMarkerResult result;
    result.error = "The bus marker name \"" + std::string(name.substr(0, name.find('\0'))) +
                   "\" is empty, too long or not a file name; use a name of at most " + std::to_string(kMaxName) +
                   " characters without \"/\".";
    return result;
  }
  const std::string path = (folder / (std::string(name) + ".lock")).string();
  BusMarkerResult result = LockFile(path, 0644, true);
  if (result.state == BusMarkerState::Failed) {
    result.error = "Cannot take the bus lock file: " + result.error + " The folder " + folder.string() +
                   " must exist and be writable by every user of the bus (as /run/lock is on Debian).";
  }
  return result;
}

}  // namespace

void BusMarkerHandle::Close() {
  if (IsOpen()) ::close(static_cast<int>(std::exchange(native_, kClosed)));
}

BusMarkerResult LockBusFile(const std::filesystem::path& file) {
  BusMarkerResult result = LockFile(file.string(), 0666, false);
  if (result.state == BusMarkerState::Failed) result.error = "Cannot lock the file: " + result.error;
  return result;
}

BusMarkerResult AcquireBusMarker(std::string_view name, const std::filesystem::path& lockFolder) {
  if (!lockFolder.empty()) return AcquireLockFile(name, lockFolder);
  BusMarkerResult result;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte; the rest is the name itself,
  // its length given by the address length, not by a terminator.
  if (name.empty() || name.size() + 1 > sizeof addr.sun_path) {
    result.error = "The bus marker name \"" + std::string(name) +
                   "\" is empty or too long; use a name of at most " +
                   std::to_string(sizeof addr.sun_path - 1) + " characters.";
    return result;
  }
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = std::string("Cannot create the bus marker socket: ") + std::strerror(errno) +
                   ". Check the process's limit of open files.";
    return result;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) {
      result.state = BusMarkerState::Held;
      result.holderPid = SocketHolder(SocketInodes(name));
      if (result.holderPid != 0) result.holderName = ProgramName(result.holderPid);
    } else {
      result.error = std::string("Cannot take the bus marker: ") + std::strerror(err) + ".";
    }
    return result;
  }
  result.state = BusMarkerState::Acquired;
  result.handle = BusMarkerHandle(fd);
  return result;
}

}  // namespace morvane
