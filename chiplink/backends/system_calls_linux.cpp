#include "chiplink/backends/system_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define MORVANE_HAVE_PORT_INSTRUCTIONS 1
#else
#define MORVANE_HAVE_PORT_INSTRUCTIONS 0
#endif

namespace morvane {
namespace {

#if MORVANE_HAVE_PORT_INSTRUCTIONS
// Where the fault of a probing read returns to, on the probing thread.
thread_local sigjmp_buf* t_probeReturn = nullptr;

extern "C" void OnProbeFault(int) {
  if (t_probeReturn) siglongjmp(*t_probeReturn, 1);
}
#endif

class Real final : public SystemCalls {
 public:
  int Ioperm(unsigned long from, unsigned long count, int on) override {
#if MORVANE_HAVE_PORT_INSTRUCTIONS
    return ::ioperm(from, count, on);
#else
    (void)from;
    (void)count;
    (void)on;
    errno = ENOSYS;  // no port instructions on this processor
    return -1;
#endif
  }

  uint8_t In(uint16_t port) override {
#if MORVANE_HAVE_PORT_INSTRUCTIONS
    uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
#else
    (void)port;
    return 0xFF;
#endif
  }

  void Out(uint16_t port, uint8_t value) override {
#if MORVANE_HAVE_PORT_INSTRUCTIONS
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port));
#else
    (void)port;
    (void)value;
#endif
  }

  bool PortAccessible(uint16_t port) override {
#if MORVANE_HAVE_PORT_INSTRUCTIONS
    // Without the permission the read raises a fault (SIGSEGV); the handler
    // returns here instead of ending the process. The previous handler is
    // put back either way.
    struct sigaction probe {};
    struct sigaction previous {};
    probe.sa_handler = OnProbeFault;
    sigemptyset(&probe.sa_mask);
    if (::sigaction(SIGSEGV, &probe, &previous) != 0) return false;
    sigjmp_buf back;
    volatile bool readable = false;
    t_probeReturn = &back;
    if (sigsetjmp(back, 1) == 0) {
      (void)In(port);
      readable = true;
    }
    t_probeReturn = nullptr;
    ::sigaction(SIGSEGV, &previous, nullptr);
    return readable;
#else
    (void)port;
    return false;  // no port instructions: no port is held
#endif
  }

  int Open(const char* path, int flags) override { return ::open(path, flags); }
  ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  int Close(int fd) override { return ::close(fd); }
  const char* Getenv(const char* name) override { return std::getenv(name); }
  pid_t Getpid() override { return ::getpid(); }
  uid_t Geteuid() override { return ::geteuid(); }
};

}  // namespace

SystemCalls& RealSystemCalls() {
  // Built in place and never destroyed: usable from any static destructor.
  alignas(Real) static unsigned char storage[sizeof(Real)];
  static Real* real = new (storage) Real;
  return *real;
}

}  // namespace morvane
