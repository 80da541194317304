#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstddef>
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

}  // namespace

void BusMarkerHandle::Close() {
  if (IsOpen()) ::close(static_cast<int>(std::exchange(native_, kClosed)));
}

BusMarkerResult AcquireBusMarker(std::string_view name) {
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
