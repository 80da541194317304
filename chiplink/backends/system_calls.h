#pragma once
// The operating-system calls that the hardware port backends and the port
// launcher make, behind one small interface so that tests can replace them
// and never reach this machine's ports or parallel-port devices.
//
// The port instructions are the same on both systems. The rest is Linux's
// own (ioperm, the parallel-port devices, the launcher's checks); every such
// call keeps the system's convention: a failure returns -1 and leaves the
// reason in errno. On Windows the ports are opened by Ventrel, outside the
// program, so the program has nothing to ask the system for but the
// instructions themselves.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // A single byte-wide port read or write; only for ports that are open.
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // Whether this process may read the port: a read that survives the fault
  // it raises when the process does not hold the port. The one call that may
  // be made for a port that is not open.
  virtual bool PortAccessible(uint16_t port) = 0;

#ifndef _WIN32
  // Grants (on = 1) or withdraws (on = 0) access to count ports from `from`.
  virtual int Ioperm(unsigned long from, unsigned long count, int on) = 0;
  virtual int Open(const char* path, int flags) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int Close(int fd) = 0;

  virtual const char* Getenv(const char* name) = 0;
  virtual pid_t Getpid() = 0;
  virtual uid_t Geteuid() = 0;
#endif
};

// The real calls. The object is never destroyed, so backends that are torn
// down while the process exits (static destructors) can still use it.
SystemCalls& RealSystemCalls();

#ifdef _WIN32
// What the user is told when this process may not use the ports: Ventrel
// is not running, or was started after this program (see docs/driver.md).
std::string NoPortAccessText();

// From now on, a port instruction that faults (the ports are not open to
// this process) ends the process with exit code 1 and NoPortAccessText,
// on standard error or, without one, in a message box, instead of a crash.
// The probe of PortAccessible is not affected. Idempotent.
void GuardPortInstructions();
#endif

}  // namespace morvane
