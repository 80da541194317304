// A second process for the bus marker tests.
//   busmarker_helper try NAME    exit 0 when it took the marker, 1 when the
//                                marker is held, 2 on any other failure
//   busmarker_helper hold NAME   take the marker, write "held\n" (or
//                                "refused\n") to standard output, then wait
//                                until killed or until standard input ends
//   busmarker_helper crash NAME  as hold, but crash on the first byte that
//                                comes on standard input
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  morvane::BusMarkerResult r = morvane::AcquireBusMarker(argv[2]);
  if (std::strcmp(argv[1], "try") == 0) {
    switch (r.state) {
      case morvane::BusMarkerState::Acquired: return 0;
      case morvane::BusMarkerState::Held: return 1;
      case morvane::BusMarkerState::Failed: return 2;
    }
  }
  const bool crash = std::strcmp(argv[1], "crash") == 0;
  if (crash || std::strcmp(argv[1], "hold") == 0) {
    const char* answer = r.state == morvane::BusMarkerState::Acquired ? "held\n" : "refused\n";
    if (std::fputs(answer, stdout) < 0 || std::fflush(stdout) != 0) return 2;
    while (std::getchar() != EOF) {
      if (crash) Crash();
    }
    return 0;
  }
  return 2;
}
