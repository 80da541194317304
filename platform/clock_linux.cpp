#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace morvane {
namespace {
int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

uint32_t SystemTickCount() { return static_cast<uint32_t>(MonotonicNanos() / 1'000'000); }

int64_t SystemPerformanceCounter() { return MonotonicNanos(); }

int64_t SystemPerformanceFrequency() { return 1'000'000'000; }

void SleepMilliseconds(uint32_t milliseconds) {
  // Towards an absolute end, so that a signal that interrupts the sleep does
  // not make it longer or shorter.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += milliseconds / 1000;
  end.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  if (end.tv_nsec >= 1'000'000'000) {
    end.tv_sec += 1;
    end.tv_nsec -= 1'000'000'000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

}  // namespace morvane
