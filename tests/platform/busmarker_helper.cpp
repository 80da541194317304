// A second process for the bus marker tests.
//   busmarker_helper try NAME [FOLDER]   exit 0 when it took the marker, 1 when
//                                        the marker is held, 2 on any other
//                                        failure (with FOLDER: the lock file
//                                        FOLDER/NAME.lock, on Linux)
//   busmarker_helper hold NAME [FOLDER]  take the marker, write "held\n" (or
//                                        "refused\n") to standard output, then
//                                        wait until killed or until standard
//                                        input ends
//   busmarker_helper crash NAME          as hold, but crash on the first byte
//                                        that comes on standard input
//   busmarker_helper lock FILE           as hold, with the lock of FILE itself
//   busmarker_helper trylock FILE        as try, with the lock of FILE itself
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/busmarker.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

[[noreturn]] void Crash() {
#ifdef _WIN32
  // No crash dialog and no debugger: the helper just ends.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

bool Is(const char* mode, const char* name) { return std::strcmp(mode, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const char* mode = argv[1];
  const bool onFile = Is(mode, "lock") || Is(mode, "trylock");
  morvane::BusMarkerResult r = onFile ? morvane::LockBusFile(argv[2])
                                      : morvane::AcquireBusMarker(argv[2], argc == 4 ? argv[3] : "");
  if (Is(mode, "try") || Is(mode, "trylock")) {
    switch (r.state) {
      case morvane::BusMarkerState::Acquired: return 0;
      case morvane::BusMarkerState::Held: return 1;
      case morvane::BusMarkerState::Failed: return 2;
    }
  }
  const bool crash = Is(mode, "crash");
  if (crash || Is(mode, "hold") || Is(mode, "lock")) {
    const char* answer = r.state == morvane::BusMarkerState::Acquired ? "held\n" : "refused\n";
    if (std::fputs(answer, stdout) < 0 || std::fflush(stdout) != 0) return 2;
    while (std::getchar() != EOF) {
      if (crash) Crash();
    }
    return 0;
  }
  return 2;
}
