#pragma once
// What brings a program to a ready chip, once for both front ends: the
// backend (which adapter carries the bus), the configuration check, the
// link's start, the IAP query and device set-up, with what the front ends
// show of them (the bus description, the link's facts, the texts). A front
// end asks a Connection for these and words the answers its own way; it
// reaches nothing of the chip link directly.
//
// The order of a start-up: construct (the settings are read; nothing of the
// bus is opened), CheckConfig, StartLink (when no chip answers, the link
// tells the user and ends the process with exit code 1), IapRunning, and,
// when the firmware runs, SetUpDevice; or Start for all of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/backend.h"
#include "connection/link_ui.h"
#include "connection/range_text.h"
#include "flash/chip_commands.h"
#include "flash/device.h"
#include "flash/jobs.h"

namespace morvane {

inline constexpr char kNoIapText[] = "No IAP found!";
// When the bus failed during the IAP query.
inline constexpr char kIapUnknownText[] = "The bus failed while the chip was asked whether its IAP firmware runs: "
                                          "that is not known.";

// What the link found on the bus, for a front end to show.
struct LinkFacts {
  std::string adapter;  // as the Adapter key ("sim", "ports", "ppdev:/dev/parport1")
  uint16_t port = 0;    // the bus port
  bool vga = false;     // the port is a VGA controller's DDC lines
  std::vector<uint8_t> slaves;  // the slave addresses that answered
  uint8_t slaveAddress = 0;     // the one in use, and its kind
  uint8_t slaveKind = 0;
  bool chipIdentified = false;
  uint32_t chipId = 0;
  uint8_t chipVariant = 0;
  uint8_t iapAnswer = 0;  // the IAP presence query's answer at discovery
};

// How far a start-up got.
struct StartOutcome {
  enum class Stage {
    kReady,        // the device is set up: Device() holds it
    kNoConfig,     // the configuration file is missing (kNoConfigFileText; reason says where it was looked for)
    kNoIap,        // the link runs, the IAP firmware does not answer (kNoIapText)
    kBusFailed,    // the bus failed during the IAP query, so its answer tells nothing (reason: the
                   // "I2C bus error: ..." text)
    kSetupFailed,  // device set-up found no device to work with: Setup() says why
    kEntryError,   // a device entry that does not read (reason names it)
  };
  Stage stage = Stage::kReady;
  std::string reason;
};

class Connection {
 public:
  // Reads the settings. Throws BackendError (nothing is opened then).
  explicit Connection(const BackendOptions& options = {});
  // Stops the link when it still runs; what is lost then goes unreported.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "" when the configuration file is there, else why it is not usable.
  std::string CheckConfig() const;
  // Starts the link. When no chip answers, the process ends (exit code 1).
  void StartLink();
  // The IAP presence query: the chip's IAP firmware runs.
  bool IapRunning();
  // The same, with the bus watched: a query the bus spoiled says nothing of
  // the firmware (the answer read back may be the idle bus's), so it comes
  // back with the bus error instead of an answer.
  struct IapAnswerRead {
    bool running = false;
    std::string busError;  // "I2C bus error: ..." when the bus failed
  };
  IapAnswerRead QueryIap();
  // Device set-up against the configuration file. Throws DeviceEntryError.
  const DeviceSetup& SetUpDevice();
  // All of the above in order; `setUp` false stops after the IAP query.
  StartOutcome Start(bool setUp = true);

  // Enter IAP (see EnterIap), and with a ready firmware the device set-up's
  // result kept as SetUpDevice keeps it. Throws DeviceEntryError.
  EnterIapResult EnterIap(const std::function<bool()>& giveUp = {}, uint32_t phaseLimitMs = kIapWaitLimitMs);
  // A Lock Boot Block that read the boot block's state back changes what
  // the jobs are told about it.
  void NoteBootState(const LockBootBlockResult& result);

  // Stops the link and closes the bus: "" or what the bus could not keep.
  std::string Stop();

  // The result of the last device set-up (Ready() when it found a device).
  const DeviceSetup& Setup() const { return setup_; }
  bool Ready() const { return setup_.outcome == DeviceSetup::Outcome::kReady && setup_.device.has_value(); }
  // The device's facts for a job request (defaults until Ready()).
  DeviceFacts Device() const;
  // The boot block is reported locked.
  bool BootLocked() const { return bootLocked_; }
  // Why device set-up found nothing to work with, in full: its message, and
  // for an unknown flash id the file and section where an entry would go.
  std::string SetupProblem() const;

  const std::filesystem::path& ConfigFile() const { return backend_.ConfigFile(); }
  // What carries the bus, for a status bar: "Simulated chip" (with its flash
  // file when it keeps one), or the adapter and its port.
  std::string BusDescription() const;
  // What the link found; meaningful once the link runs.
  LinkFacts Facts() const;
  Backend& GetBackend() { return backend_; }

 private:
  Backend backend_;
  bool linkStarted_ = false;
  DeviceSetup setup_;
  bool bootLocked_ = false;
};

}  // namespace morvane
