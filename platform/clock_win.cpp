#include <windows.h>

#include "platform/clock.h"

namespace morvane {

uint32_t SystemTickCount() { return GetTickCount(); }

int64_t SystemPerformanceCounter() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);  // cannot fail on Windows XP and later
  return count.QuadPart;
}

int64_t SystemPerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

void SleepMilliseconds(uint32_t milliseconds) {
  // INFINITE is 0xFFFFFFFF: a sleep of that length would never end, so it is
  // done as two halves.
  if (milliseconds == INFINITE) {
    Sleep(milliseconds / 2);
    milliseconds -= milliseconds / 2;
  }
  Sleep(milliseconds);
}

}  // namespace morvane
