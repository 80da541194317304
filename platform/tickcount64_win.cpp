// GetTickCount64 for every program of the Windows builds, found at run time.
//
// The C++ run time's threading library (winpthreads) calls GetTickCount64
// for its timed waits, and Windows XP's kernel32 has no such function: a
// program that imports it does not start there. In the 32-bit build this
// file therefore defines the import's own pointer, __imp__GetTickCount64@0,
// which the linker then takes instead of the import library's: the
// threading library calls TickCount64 below, and the program imports
// nothing of the kind. The build links this file into every program
// (cmake/windows.cmake).
#include "platform/win_compat.h"

namespace morvane::win {
namespace {

using GetTickCount64Function = ULONGLONG(WINAPI*)();

// Looked up once; a race only looks it up twice. No function-local static:
// its guard would take a lock of the threading library that calls here.
std::atomic<GetTickCount64Function> g_system{nullptr};
std::atomic<bool> g_looked{false};

}  // namespace

namespace fallback {

uint64_t ExtendTickCount(uint32_t now, std::atomic<uint64_t>& last) {
  uint64_t seen = last.load();
  for (;;) {
    // The first reading is taken as it is: nothing to count from yet.
    if (seen == 0) {
      if (last.compare_exchange_weak(seen, now)) return now;
      continue;
    }
    const uint32_t ahead = now - static_cast<uint32_t>(seen);
    if (ahead >= 0x80000000u) return seen - (0x100000000ull - ahead);  // an earlier reading
    if (last.compare_exchange_weak(seen, seen + ahead)) return seen + ahead;
  }
}

uint64_t TickCount64() {
  static std::atomic<uint64_t> last{0};
  return ExtendTickCount(GetTickCount(), last);
}

}  // namespace fallback

uint64_t TickCount64() {
  if (!g_looked.load(std::memory_order_acquire)) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    g_system.store(kernel ? reinterpret_cast<GetTickCount64Function>(
                                reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount64")))
                          : nullptr);
    g_looked.store(true, std::memory_order_release);
  }
  if (const GetTickCount64Function system = g_system.load()) return system();
  return fallback::TickCount64();
}

}  // namespace morvane::win

#if !defined(_WIN64)
namespace {
ULONGLONG WINAPI RunTimeGetTickCount64() { return morvane::win::TickCount64(); }
}  // namespace

extern "C" {
ULONGLONG(WINAPI* morvane_GetTickCount64)() __asm__("__imp__GetTickCount64@0") = RunTimeGetTickCount64;
}
#endif
