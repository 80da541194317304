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
// On Linux the marker is a Unix socket bound to a name in the abstract
// namespace: binding is atomic, a second bind of the name fails, and the
// kernel drops the name when the last descriptor of the socket closes, which
// it does itself for a process that ends. The descriptor is close-on-exec,
// so programs the holder starts do not keep the bus.
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// The name of the marker every copy of the program uses.
inline constexpr std::string_view kBusMarkerName = "VELQObject";

// An open marker; closing it (or destroying it) releases the bus.
class BusMarkerHandle {
 public:
  BusMarkerHandle() = default;
  // Takes over the system's handle (a socket descriptor on Linux, a section
  // handle on Windows).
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

// Tries to take the marker of the given name, without waiting. Tests pass a
// name of their own so as not to meet a copy of the program running beside
// them. An empty name, and names longer than the system allows (107
// characters on Linux, 260 on Windows), are refused as Failed.
BusMarkerResult AcquireBusMarker(std::string_view name = kBusMarkerName);

}  // namespace morvane
