/*
 * Wraps a Backend and keeps what the program learned of the chip: the last device set-up and the
 * boot block's lock state. Start runs the fixed sequence of checking the configuration file,
 * starting the link, querying the IAP firmware and, when asked, setting up the device. It stops at
 * the first stage that fails and says why. EnterIap, SetUpDevice and NoteBootState update the
 * cached state. Device, SetupProblem, BusDescription and Facts report it together with the link's
 * shared globals.
 */
#include "connection/connection.h"

#include <cstdio>
#include <system_error>

#include "chiplink/discovery.h"
#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "platform/utf8.h"
#include "sim/machine.h"

namespace morvane {
namespace {

std::string Hex(uint32_t value, int width = 0) {
  char text[16];
  // A width of 0 means no padding and the value printed in uppercase hex, so 0xBF gives BF and
  // width 4 gives 00BF; sixteen bytes hold any 32-bit value.
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

}  // namespace

Connection::Connection(const BackendOptions& options) : backend_(options) {}

Connection::~Connection() = default;

std::string Connection::CheckConfig() const {
  const std::filesystem::path& config = backend_.ConfigFile();
  std::error_code ec;
  if (std::filesystem::is_regular_file(config, ec)) return {};
  // A failing filesystem query leaves both checks false, which then reads as does not exist.
  return "'" + Utf8FromPath(config) + "' " + (std::filesystem::exists(config, ec) ? "is not a file" : "does not exist");
}

void Connection::StartLink() {
  backend_.StartLink();
  linkStarted_ = true;
}

bool Connection::IapRunning() { return IapQuery() == kIapRunning; }

Connection::IapAnswerRead Connection::QueryIap() {
  const BusWatch bus;
  IapAnswerRead answer;
  // The BusWatch lives across the query; a bus error is kept only when no running firmware was
  // seen, and a running answer is taken as it stands.
  answer.running = IapRunning();
  if (!answer.running && bus.Failed()) answer.busError = bus.Text();
  return answer;
}

const DeviceSetup& Connection::SetUpDevice() {
  setup_ = SetupDevice(backend_.ConfigFile());
  // The lock state changes only when set-up actually read it; otherwise the earlier value is kept.
  if (setup_.bootStateRead) bootLocked_ = setup_.bootLocked;
  return setup_;
}

StartOutcome Connection::Start(bool setUp) {
  StartOutcome outcome;
  // Without its configuration file the program does not go on.
  if (std::string problem = CheckConfig(); !problem.empty()) {
    outcome.stage = StartOutcome::Stage::kNoConfig;
    outcome.reason = std::move(problem);
    return outcome;
  }
  StartLink();
  // A query the bus spoiled says nothing of the firmware: the answer read
  // back may be the idle bus's, so a missing firmware is only claimed over
  // a clean bus.
  const IapAnswerRead iap = QueryIap();
  if (!iap.running) {
    outcome.stage = iap.busError.empty() ? StartOutcome::Stage::kNoIap : StartOutcome::Stage::kBusFailed;
    outcome.reason = iap.busError;
    return outcome;
  }
  // Without set-up, the outcome keeps its default stage once the firmware answers.
  if (!setUp) return outcome;
  try {
    SetUpDevice();
  } catch (const DeviceEntryError& error) {
    outcome.stage = StartOutcome::Stage::kEntryError;
    outcome.reason = error.what();
    return outcome;
  }
  if (!Ready()) {
    outcome.stage = StartOutcome::Stage::kSetupFailed;
    outcome.reason = SetupProblem();
  }
  return outcome;
}

EnterIapResult Connection::EnterIap(const std::function<bool()>& giveUp, uint32_t phaseLimitMs) {
  EnterIapResult result = morvane::EnterIap(backend_.ConfigFile(), giveUp, phaseLimitMs);
  // Only a ready firmware replaces setup_; a canceled, unanswered or failed attempt keeps the
  // previous device.
  if (result.outcome == EnterIapResult::Outcome::kReady) {
    setup_ = result.setup;
    if (setup_.bootStateRead) bootLocked_ = setup_.bootLocked;
  }
  return result;
}

void Connection::NoteBootState(const LockBootBlockResult& result) {
  if (result.stateRead) bootLocked_ = result.locked;
}

std::string Connection::Stop() {
  linkStarted_ = false;
  return backend_.StopLink();
}

DeviceFacts Connection::Device() const {
  DeviceFacts facts;
  // Without a matched device entry, the device's fields keep DeviceFacts' defaults; the boot size
  // and lock state are copied either way.
  if (setup_.device) {
    facts.deviceEnd = setup_.device->deviceEnd;
    facts.unprotect = setup_.device->unprotect;
    facts.wholeChip = setup_.device->wholeChip;
  }
  facts.bootSize = setup_.bootSize;
  facts.bootLocked = bootLocked_;
  return facts;
}

std::string Connection::SetupProblem() const {
  if (Ready()) return {};
  // A bus error during set-up is reported in place of the set-up's own message.
  if (!setup_.busError.empty()) return setup_.busError;
  std::string text = setup_.message;
  if (setup_.outcome == DeviceSetup::Outcome::kUnsupported)
    text += "\nNo entry of [" + std::string(kDeviceSection) + "] in " + Utf8FromPath(ConfigFile()) +
            " has the flash id " + Hex(setup_.word, 4) + ".";
  return text;
}

std::string Connection::BusDescription() const {
  if (backend_.Simulated()) {
    const sim::Machine* machine = backend_.Simulator();
    // The machine exists only while the link runs, so before StartLink this reads Simulated chip
    // even when a flash file is set.
    const std::string file = machine ? machine->config().flashFile : std::string();
    if (file.empty()) return "Simulated chip";
    return "Simulated chip: " + file;
  }
  return "Adapter " + backend_.Adapter() + ", port " + Hex(BusPort);
}

LinkFacts Connection::Facts() const {
  LinkFacts facts;
  facts.adapter = VELQ::Settings().adapter;
  facts.port = BusPort;
  facts.vga = IsVgaPort(BusPort);
  // Only the first FoundCount entries of the discovery table are valid slaves.
  for (int i = 0; i < FoundCount; ++i) facts.slaves.push_back(FoundSlaves[i].address);
  facts.slaveAddress = SlaveAddress;
  facts.slaveKind = SlaveKind;
  facts.chipIdentified = ChipId != kUnidentifiedChipId;
  facts.chipId = ChipId;
  facts.chipVariant = ChipVariant;
  facts.iapAnswer = IapAnswer;
  return facts;
}

}  // namespace morvane
