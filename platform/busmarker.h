#pragma once
// The bus marker: the machine-wide sign that one process holds the I2C bus.
// Only one holder exists at a time; a second process that asks is refused.
// The system releases the marker when the holder ends, however it ends
// (normal exit, crash, SIGKILL), so there is never a stale marker to remove.
//
// On Windows the marker is a named section of 16 bytes in the page file,
// created with CreateFileMappingW; its existence is the marker (the holder
// leaves its process id in it, for the refusal message). Creating it is atomic,
// a second creation of the name finds it already there, and the system
// deletes it when the last handle closes, which it does itself for a process
// that ends. The handle is not inheritable, so programs the holder starts do
// not keep the bus. The name lives in the session's namespace, as a bare
// name does: users of other sessions on the same machine have their own.
//
// On Linux a marker is one of two things, by what the bus is:
// - A real adapter's marker is a lock file, <folder>/<name>.lock (the folder
//   /run/lock, where device locks live), locked with flock: a second lock of
//   the same file fails at once, for any process of any user on the machine,
//   whatever its network namespace, and the kernel drops the lock when the
//   last descriptor of the file closes, which it does itself for a process
//   that ends. The file stays behind, empty and unlocked: it blocks nobody.
//   It is made readable for every user, so that any user's copy can lock it
//   (flock needs no write access). A lock file someone replaces or removes
//   between the opening and the locking is opened again, so two holders
//   never lock two different files of the same name.
// - Any other marker (a simulated chip's) is a Unix socket bound to the name
//   in the abstract namespace: binding is atomic, a second bind of the name
//   fails, and the kernel drops the name when the last descriptor of the
//   socket closes. Its reach is the network namespace; the simulated chip's
//   flash file, locked itself while it is in use (LockBusFile), holds beyond.
// Either descriptor is close-on-exec, so programs the holder starts do not
// keep the bus. A refused process learns the holder's process id and program
// name where the system tells (/proc/locks and /proc/net/unix).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// The name of the marker every copy of the program uses.
inline constexpr std::string_view kBusMarkerName = "VELQObject";
// Where a real adapter's lock file lives on Linux.
inline constexpr char kBusLockFolder[] = "/run/lock";

// An open marker; closing it (or destroying it) releases the bus.
class BusMarkerHandle {
 public:
  BusMarkerHandle() = default;
  // Takes over the system's handle (a socket or file descriptor on Linux, a
  // section or file handle on Windows).
  explicit BusMarkerHandle(std::intptr_t native) : native_(native) {}
  BusMarkerHandle(BusMarkerHandle&& other) noexcept;
  BusMarkerHandle& operator=(BusMarkerHandle&& other) noexcept;
  BusMarkerHandle(const BusMarkerHandle&) = delete;
  BusMarkerHandle& operator=(const BusMarkerHandle&) = delete;
  ~BusMarkerHandle();

  bool IsOpen() const { return native_ != kClosed; }
  // Releases the marker; does nothing when none is open.
  void Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;
};

enum class BusMarkerState {
  Acquired,  // this process holds the bus now
  Held,      // another holder has it (another process, or this one already)
  Failed,    // the system refused for another reason; see error
};

struct BusMarkerResult {
  BusMarkerState state = BusMarkerState::Failed;
  BusMarkerHandle handle;  // open only when state is Acquired
  std::string error;       // what went wrong when state is Failed
  // When state is Held and the system tells: the holder's process id and
  // program name; 0 and "" when it does not (another user's process).
  long holderPid = 0;
  std::string holderName;
};

// Tries to take the marker of the given name, without waiting. With a lock
// folder, on Linux, the marker is the lock file <lockFolder>/<name>.lock
// (real adapters: kBusLockFolder); without, the abstract socket. Windows
// makes the named section either way. Tests pass a name (and a folder) of
// their own so as not to meet a copy of the program running beside them.
// An empty name, and names longer than the system allows (107 characters
// for a socket, 250 for a lock file, 260 on Windows) or holding a "/" (for a
// lock file), are refused as Failed.
BusMarkerResult AcquireBusMarker(std::string_view name = kBusMarkerName, const std::filesystem::path& lockFolder = {});

// Locks a file itself for as long as the handle stays open (the simulated
// chip's flash file): a second lock of the same file, through any of its
// names and from any namespace, is refused as Held. A missing file is made,
// empty. Linux: flock, as for a lock file; Windows: a lock of the byte at
// 1 GiB, far past the end of a flash file, which keeps the file's own reads
// and writes free.
// Failed, with the system's reason, when the file cannot be opened or made.
BusMarkerResult LockBusFile(const std::filesystem::path& file);

}  // namespace morvane
