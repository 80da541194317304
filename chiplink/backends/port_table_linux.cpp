// The port table on Linux: ioperm, the launcher's grant, and why access fails.
#include "chiplink/backends/port_table.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace morvane {
namespace {

// The active lockdown mode, "" when the kernel is not locked down or does not
// say. The kernel shows the modes with the active one in brackets:
// "none [integrity] confidentiality".
std::string ActiveLockdown(SystemCalls& calls) {
  // A file that cannot be opened counts as no lockdown.
  int fd = calls.Open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[256];
  // At most 255 bytes are read; the view below is bounded by n, so no terminator is written.
  ssize_t n = calls.Read(fd, buffer, sizeof buffer - 1);
  calls.Close(fd);
  if (n <= 0) return "";
  std::string_view text(buffer, static_cast<size_t>(n));
  size_t open = text.find('[');
  // When open is npos, find starting there also returns npos, so the single check below covers
  // both.
  size_t close = text.find(']', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return "";
  // For "none [integrity] confidentiality", open is 5 and close is 15, giving 15 - 5 - 1 = 9
  // characters: "integrity".
  std::string mode(text.substr(open + 1, close - open - 1));
  // A bracketed "none" means not locked down and is reported as empty, like a missing file.
  return mode == "none" ? "" : mode;
}

}  // namespace

bool PortsGrantedByLauncher(SystemCalls& calls) {
  const char* value = calls.Getenv(kPortsGrantedVariable);
  // Unset and empty both count as no grant.
  if (!value || !*value) return false;
  char* end = nullptr;
  // errno is cleared first, because strtol sets it only on overflow.
  errno = 0;
  long pid = std::strtol(value, &end, 10);
  // Rejects trailing text such as "12x", overflow, and ids of zero or below.
  if (errno != 0 || *end != '\0' || pid <= 0) return false;
  // Only the process the launcher became has the ports; a child that merely
  // inherited the variable does not count.
  return pid == static_cast<long>(calls.Getpid());
}

bool PortsAnnounced(SystemCalls& calls) {
  const char* value = calls.Getenv(kPortsGrantedVariable);
  // Unlike PortsGrantedByLauncher, any nonempty value counts here, even one that is not a number
  // or names another process.
  return value && *value;
}

int OpenPortTable(SystemCalls& calls) {
  for (size_t i = 0; i < kPortTable.size(); ++i) {
    // Each call covers a base and the port after it, such as 0x378 and its status port 0x379.
    if (calls.Ioperm(kPortTable[i], 2, 1) != 0) {
      // errno is saved before the rollback calls below can change it.
      int error = errno;
      // Only the pairs before i were opened; closing them leaves no partial grant behind.
      for (size_t j = 0; j < i; ++j) calls.Ioperm(kPortTable[j], 2, 0);
      return error;
    }
  }
  return 0;
}

void ClosePortTable(SystemCalls& calls) {
  // Every pair is withdrawn, whichever were opened; the results are ignored.
  for (uint16_t base : kPortTable) calls.Ioperm(base, 2, 0);
}

std::string DescribePortTableFailure(int error, PortRequester requester, SystemCalls& calls) {
  const std::string head = "Cannot open the I/O ports of the bus: ";
  const std::string ppdev =
      "use a parallel-port adapter through the kernel's parport driver instead "
      "(Adapter=ppdev), which needs no root.";
  // Both mean direct access cannot be had at all, so only the ppdev route is offered.
  if (error == ENOSYS || error == EINVAL) {
    return head + "direct port access is not available here (ioperm: " + std::strerror(error) +
           "). It needs an x86 processor and a kernel that offers ioperm, which some sandboxes "
           "and virtual machines do not; " + ppdev;
  }
  if (error == EPERM) {
    // Lockdown is checked first, since it refuses even root and would make the advice below wrong.
    std::string lockdown = ActiveLockdown(calls);
    if (!lockdown.empty()) {
      return head + "the kernel is in lockdown (\"" + lockdown +
             "\"), which refuses direct port access even to root. Boot without lockdown "
             "(for example with Secure Boot off, or lockdown=none where the kernel allows it), or " +
             ppdev;
    }
    // The launcher is told about its own file capability; the program is told to go through the
    // launcher.
    if (requester == PortRequester::kLauncher) {
      // Root that is still refused points to a missing capability, not to running as root.
      if (calls.Geteuid() == 0) {
        return head +
               "morvane-ports runs as root but lacks the capability CAP_SYS_RAWIO (as in a "
               "container started without it). Give it that capability, or " + ppdev;
      }
      return head +
             "morvane-ports lacks the capability CAP_SYS_RAWIO. Install it with "
             "\"sudo setcap cap_sys_rawio+ep /path/to/morvane-ports\" (on a file system that "
             "keeps file capabilities, not mounted nosuid), or run it as root; or " + ppdev;
    }
    if (calls.Geteuid() == 0) {
      return head +
             "the process runs as root but lacks the capability CAP_SYS_RAWIO (as in a "
             "container started without it). Give it that capability, or " + ppdev;
    }
    return head +
           "this process has no permission to use them (it is not root and lacks "
           "CAP_SYS_RAWIO). Run it as root, or start it through morvane-ports once that has "
           "the capability (\"sudo setcap cap_sys_rawio+ep morvane-ports\", then "
           "\"morvane-ports PROGRAM ARGS...\"), or " + ppdev;
  }
  // Any other errno gets only its text, with no advice.
  return head + "ioperm failed (" + std::strerror(error) + ").";
}

}  // namespace morvane
