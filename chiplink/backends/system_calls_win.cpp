// The port instructions on Windows. User mode may execute in and out only on
// the ports Ventrel opened to the process; any other port access raises a
// privileged-instruction fault. A vectored exception handler catches those
// faults: during a probe it steps over the instruction, so the probe learns
// that the port is not held; after GuardPortInstructions it ends the program
// with a message that says how to get the ports, instead of a crash.
#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "chiplink/backends/system_calls.h"
#include "platform/messagebox.h"
#include "platform/terminal.h"

namespace morvane {
namespace {

constexpr char kPortFaultCaption[] = "VELQ I2C Error";

// Set and read around the probing read, on its thread.
thread_local volatile bool t_probing = false;
thread_local volatile bool t_probeFaulted = false;
std::atomic<bool> g_guarded{false};

// The length of the port instruction at code (in or out, to or from AL, AX
// or EAX, at DX or an immediate port, with an operand-size prefix or not);
// 0 when the instruction there is none.
size_t PortInstructionLength(const unsigned char* code) {
  const size_t prefix = code[0] == 0x66 ? 1 : 0;
  const unsigned char op = code[prefix];
  if (op >= 0xEC && op <= 0xEF) return prefix + 1;  // in/out at DX
  if (op >= 0xE4 && op <= 0xE7) return prefix + 2;  // in/out at an immediate port
  return 0;
}

[[noreturn]] void EndWithoutPorts() {
  const std::string text = "A port instruction faulted.\n" + NoPortAccessText();
  if (StandardErrorAvailable()) {
    const std::string line = std::string(kPortFaultCaption) + ": " + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    SystemMessageBox(text, kPortFaultCaption, MessageBoxKind::kError);
  }
  // At once: the faulting thread cannot go on, and the rest of the program
  // cannot be trusted to end cleanly around it.
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) {
  }
}

LONG CALLBACK OnPortFault(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  // A port the process does not hold faults as a privileged instruction
  // (some systems report it as an access violation).
  if (code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  const auto* at = static_cast<const unsigned char*>(info->ExceptionRecord->ExceptionAddress);
  const size_t length = PortInstructionLength(at);
  if (length == 0) return EXCEPTION_CONTINUE_SEARCH;
  if (t_probing) {
    t_probeFaulted = true;
#if defined(_WIN64)
    info->ContextRecord->Rip += length;
#else
    info->ContextRecord->Eip += length;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (g_guarded.load()) EndWithoutPorts();
  return EXCEPTION_CONTINUE_SEARCH;
}

class Real final : public SystemCalls {
 public:
  Real() { AddVectoredExceptionHandler(1, OnPortFault); }

  uint8_t In(uint16_t port) override {
    uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "d"(port));
    return value;
  }

  void Out(uint16_t port, uint8_t value) override {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "d"(port));
  }

  bool PortAccessible(uint16_t port) override {
    t_probing = true;
    t_probeFaulted = false;
    uint8_t value;
    // The handler may step over it; the flags are not to move across it.
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "d"(port) : "memory");
    (void)value;
    t_probing = false;
    return !t_probeFaulted;
  }
};

}  // namespace

SystemCalls& RealSystemCalls() {
  // Built in place and never destroyed: usable from any static destructor.
  alignas(Real) static unsigned char storage[sizeof(Real)];
  static Real* real = new (storage) Real;
  return *real;
}

void GuardPortInstructions() {
  RealSystemCalls();  // the handler is in place
  g_guarded.store(true);
}

std::string NoPortAccessText() {
  BOOL wow64 = FALSE;
#if defined(_WIN64)
  wow64 = TRUE;
#else
  IsWow64Process(GetCurrentProcess(), &wow64);
#endif
  if (wow64) {
    // Nothing to install here: say so first.
    return "This process may not use the I/O ports of the bus, and on this 64-bit Windows no program "
           "can: Ventrel, the port-access driver that opens them, runs on 32-bit Windows only. Use a "
           "32-bit Windows machine with the 32-bit package for real hardware, or Adapter=sim for the "
           "simulated chip.";
  }
  return "This process may not use the I/O ports of the bus. Ventrel, the port-access driver "
         "(ventrel.sys), opens them to the programs started after it: an administrator must install "
         "and start it (sc create Ventrel ..., then sc start Ventrel; docs/driver.md and INSTALL.txt "
         "show how) before this program starts. A program started before the driver gets no access: "
         "start it again.";
}

}  // namespace morvane
