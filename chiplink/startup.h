#pragma once
// Link start-up and shutdown. The program has one VELQ object, created first
// thing in main (before any window) and destroyed after the message loop:
// its construction reads the [I2C] settings, takes the bus marker, opens the
// port space the program hands it and runs bus discovery; when no chip
// answers, it tells the user and ends the process with exit code 1. Its
// destruction closes the ports and then releases the bus.
//
// What carries the bus (a real adapter or the simulated one) is the
// program's choice, not the link's: the link drives whatever BusCarrier it
// is given.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chiplink/ports.h"
#include "platform/busmarker.h"

namespace morvane {

inline constexpr char kConnectErrorText[] = "Can not connect VELQ via I2C.";
inline constexpr char kConnectErrorCaption[] = "VELQ I2C Error";

// What carries the bus, as the program hands it to the link: the name of
// the marker that keeps other processes off this bus, and the port space,
// which the link opens only once it holds the marker, so that a process
// refused the bus touches nothing of it.
class BusCarrier {
 public:
  virtual ~BusCarrier() = default;
  // What the front ends show as the adapter ("sim", "ppdev:/dev/parport1").
  virtual std::string Name() const = 0;
  // The bus marker's name: every process that would drive this same bus
  // asks for the same name. Empty for a bus that no other process can
  // reach, which needs no marker.
  virtual std::string MarkerName() const = 0;
  // Where the marker is a lock file (Linux; see platform/busmarker.h): the
  // folder of real adapters' lock files. Empty (the default): the marker is
  // not a lock file.
  virtual std::filesystem::path MarkerLockFolder() const { return {}; }
  // Opens the port space; null, with *error saying why and what to do,
  // when it cannot be opened. Called at most once per start-up.
  virtual PortSpace* OpenPorts(std::string* error) = 0;
  // Closes what OpenPorts opened, while this process still holds the
  // marker. Returns "" or what went wrong (something the bus had to keep
  // and could not), for the user.
  virtual std::string ClosePorts() = 0;
};

struct LinkOptions {
  // The configuration file; empty: Morvane.ini next to the executable.
  std::filesystem::path configFile;
  // What carries the bus; it must outlive the link.
  BusCarrier* carrier = nullptr;
};

// The settings start-up used, for front ends that show them.
struct LinkSettings {
  std::filesystem::path configFile;
  std::string adapter;
};

class VELQ {
 public:
  explicit VELQ(const LinkOptions& options);
  // Shutdown, unless it was done already.
  ~VELQ();
  VELQ(const VELQ&) = delete;
  VELQ& operator=(const VELQ&) = delete;

  // Takes the link down: the ports closed first, then the bus released, so
  // that nobody takes the bus before what it keeps is written. Returns ""
  // or what the carrier could not keep. Later calls do nothing.
  std::string Shutdown();

  // What start-up used.
  static const LinkSettings& Settings();
};

// The second line of the connection message when the bus marker is refused:
// who holds the bus, or why the marker could not be made.
std::string DescribeMarkerRefusal(const BusMarkerResult& result);

// The longest pause after each change of a bus line that the WAIT setting
// may ask for, in delay units of about a microsecond. At 1000 a bit takes
// about 4 ms and a byte about 36 ms, so that reading a 512 KiB flash takes
// hours: no adapter needs a slower bus, and a larger number (a slip of the
// keyboard) would only make the program seem to hang.
inline constexpr int32_t kMaxWaitUnits = 1000;

// Reads the WAIT text: blanks around it skipped, decimal digits or "0x" and
// hexadecimal ones; empty is 0. Nothing for anything else (a sign, a letter,
// a number past kMaxWaitUnits): the link refuses to start then.
std::optional<int32_t> ParseWait(std::string_view text);
// Why a WAIT value is refused, for the second line of the connection message.
std::string DescribeBadWait(std::string_view value, const std::filesystem::path& file);

// Reads the SlaveAddress text: blanks skipped, an optional "0x", hexadecimal
// digits up to the first other character; the low 8 bits of the number.
// Nothing when the text holds no number.
std::optional<uint8_t> ParseSlaveAddress(std::string_view text);

}  // namespace morvane
