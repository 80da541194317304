#pragma once
// Ctrl-C at the terminal as a request, not an end: while an InterruptCatcher
// lives, Ctrl-C (on Windows also Ctrl-Break) no longer ends the program but
// raises a flag that the program polls at its own checkpoints. Outside it,
// Ctrl-C ends the program as the system does by default.
//
// Linux: a handler for SIGINT. Windows: a console control handler
// (SetConsoleCtrlHandler) for the Ctrl-C and Ctrl-Break events; the console
// being closed, the user logging off and the system shutting down are left
// to the system, which ends the program.

namespace morvane {

// One catcher at a time.
class InterruptCatcher {
 public:
  // Clears the flag and starts catching.
  InterruptCatcher();
  // Puts back what was there before.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// The status the program ends with when Ctrl-C comes outside a catcher,
// while an EndOnInterrupt lives (one at a time). Windows: also Ctrl-Break,
// the console closed, the user logging off and the system shutting down;
// the program ends with this status once the handlers installed after this
// object (a save's, which lets its file be taken away first) have run.
// Without it the system ends the program with a status of its own (0 under
// wine), which would look like success. Linux: Ctrl-C ends the program by
// its signal, which the shell reports as 130 already; nothing is done.
class EndOnInterrupt {
 public:
  explicit EndOnInterrupt(int status);
  ~EndOnInterrupt();
  EndOnInterrupt(const EndOnInterrupt&) = delete;
  EndOnInterrupt& operator=(const EndOnInterrupt&) = delete;
};

// Whether Ctrl-C came since the catcher started (or since TakeInterrupt).
bool InterruptRequested();
// The same, clearing the flag: true once per Ctrl-C.
bool TakeInterrupt();

}  // namespace morvane
