#include "cli/chip_commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/image_file.h"
#include "connection/connection.h"
#include "flash/chip_commands.h"
#include "flash/jobs.h"
#include "image/buffer.h"
#include "image/iap_marks.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace morvane::cli {
namespace {

std::string Hex(uint32_t value, int width = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

// The connection to a ready chip for one command. When the session ends,
// the bus is closed; what it could not keep then (the simulated flash, the
// trace) fails the run.
struct Session {
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (!connection) return;
    const std::string lost = connection->Stop();
    if (lost.empty() || !context) return;
    context->err << kProgram << ": " << lost << "\n";
    context->lateFailure = kExitFileError;
  }

  std::unique_ptr<Connection> connection;
  Context* context = nullptr;
  bool iap = false;  // the IAP firmware answered at start-up
};

// The global options that choose and set up the bus. Their values are
// checked here, before anything is opened: a bad one is a usage error.
BackendOptions OptionsFrom(const ParsedArgs& args) {
  BackendOptions options;
  if (const std::string* file = args.Value("config")) options.configFile = *file;
  if (const std::string* adapter = args.Value("adapter")) options.adapter = *adapter;
  for (const std::string& setting : args.Values("sim")) {
    const std::size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--sim takes KEY=VALUE, not '" + setting + "'");
    std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
    const std::string problem = CheckSimSetting(key, value);
    if (!problem.empty()) throw UsageError("invalid --sim setting: " + problem);
    options.simSettings.emplace_back(std::move(key), std::move(value));
  }
  if (const std::string* trace = args.Value("trace")) options.traceFile = *trace;
  if (args.Has("debug")) options.debug = true;
  return options;
}

// What device set-up found, when it is not a device to work with.
int ReportSetupProblem(Context& context, const Connection& connection) {
  const DeviceSetup& setup = connection.Setup();
  if (!setup.busError.empty()) {
    context.out << "FAILED!\n" << setup.busError << "\n";
    return kExitJobFailed;
  }
  context.err << connection.SetupProblem() << "\n";
  return kExitNoDevice;
}

int ReportEntryError(Context& context, const Connection& connection, const std::string& what) {
  context.err << kProgram << ": " << what << "\n"
              << kProgram << ": correct that entry in " << connection.ConfigFile().string() << "\n";
  return kExitNoDevice;
}

// Start-up and the IAP query, then (with setUp and the firmware running)
// device set-up. Returns an exit status when the command cannot go on.
std::optional<int> StartSession(Context& context, Session& session, bool setUp = true) {
  const BackendOptions options = OptionsFrom(context.args);
  try {
    session.connection = std::make_unique<Connection>(options);
  } catch (const BackendError& error) {
    if (error.kind() == BackendError::Kind::kOutputFile) {
      context.err << kProgram << ": " << error.what() << "\n";
      return kExitFileError;
    }
    context.err << kConnectErrorCaption << ": " << kConnectErrorText << "\n" << error.what() << "\n";
    return kExitLinkFailed;
  }
  session.context = &context;
  // Start-up ends the process with status 1 and its message when no chip answers.
  const StartOutcome outcome = session.connection->Start(setUp);
  session.iap = outcome.stage != StartOutcome::Stage::kNoIap;
  switch (outcome.stage) {
    case StartOutcome::Stage::kReady:
      return std::nullopt;
    case StartOutcome::Stage::kNoConfig:
      context.err << kNoConfigFileText << "\n"
                  << kProgram << ": " << outcome.reason << "; name the configuration file with --config\n";
      return kExitNoDevice;
    case StartOutcome::Stage::kNoIap:
      if (!setUp) return std::nullopt;
      context.err << kNoIapText << "\n"
                  << kProgram << ": the chip's IAP firmware does not answer; run '" << kProgram
                  << " enter-iap' and reset the board when asked\n";
      return kExitNoDevice;
    case StartOutcome::Stage::kSetupFailed:
      return ReportSetupProblem(context, *session.connection);
    case StartOutcome::Stage::kEntryError:
      return ReportEntryError(context, *session.connection, outcome.reason);
  }
  return kExitNoDevice;
}

// A chain's events on the terminal: each new status with its detail on
// lines of their own, or a progress bar when standard output is a
// terminal. Events come from the chain's thread while the command's own
// thread only waits.
class TerminalObserver final : public JobObserver {
 public:
  explicit TerminalObserver(Context& context) : context_(context) {
    bar_ = &context.out == &std::cout && StandardOutputIsTerminal();
  }

  void OnJobBegun(JobKind) override {
    std::lock_guard lock(mutex_);
    status_.clear();
    detail_.clear();
    printed_.clear();
    progress_ = 0;
  }
  void OnProgress(int done, int total) override {
    std::lock_guard lock(mutex_);
    progress_ = total > 0 ? done * 100 / total : 0;
    Draw();
  }
  void OnStatus(const std::string& status, const std::string& detail) override {
    std::lock_guard lock(mutex_);
    if (status == status_ && detail == detail_) return;
    status_ = status;
    detail_ = detail;
    if (!bar_ && !status_.empty()) {
      context_.out << status_ << "\n";
      if (!detail_.empty()) context_.out << detail_ << "\n";
      context_.out << std::flush;
      printed_ = status_ + "\n" + detail_;
    }
    Draw();
  }
  void OnRewrite(uint32_t flash, uint32_t image) override {
    std::lock_guard lock(mutex_);
    if (bar_) context_.out << "\r\033[K";
    char text[96];
    std::snprintf(text, sizeof text, kRewriteText, flash, image);
    context_.out << text << "\n" << std::flush;
  }
  void OnResult(const JobResult& result) override {
    std::lock_guard lock(mutex_);
    if (bar_) context_.out << "\r\033[K";
    // Without the bar the status lines are out already, unless they changed;
    // a detail that grew by lines gets only its new lines.
    const std::size_t cut = printed_.find('\n');
    const std::string printedStatus = printed_.substr(0, cut);
    const std::string printedDetail = cut == std::string::npos ? "" : printed_.substr(cut + 1);
    if (bar_ || result.status != printedStatus) {
      if (!result.status.empty()) context_.out << result.status << "\n";
      if (!result.detail.empty()) context_.out << result.detail << "\n";
    } else if (result.detail != printedDetail) {
      const bool grew = !printedDetail.empty() && result.detail.rfind(printedDetail + "\n", 0) == 0;
      const std::string rest = grew ? result.detail.substr(printedDetail.size() + 1) : result.detail;
      if (!rest.empty()) context_.out << rest << "\n";
    }
    context_.out << std::flush;
    result_ = result;
  }

  JobResult Result() {
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  void Draw() {
    if (!bar_ || status_.empty()) return;
    const int width = 40;
    const int shown = std::min(progress_, 100);
    const int filled = shown * width / 100;
    context_.out << "\r\033[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << shown
                 << "% " << status_ << std::flush;
  }

  Context& context_;
  bool bar_ = false;
  std::mutex mutex_;
  std::string status_, detail_, printed_;
  int progress_ = 0;
  JobResult result_;
};

// Runs a chain to its end; Ctrl-C cancels it. Answers false, with
// `refused` set, when the request was refused.
bool RunChain(const JobRequest& request, TerminalObserver& observer, JobResult& refused) {
  JobRunner runner(observer);
  InterruptCatcher interrupts;
  if (!runner.Start(request, &refused)) return false;
  while (runner.Running()) {
    if (TakeInterrupt()) runner.Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.Wait();
  return true;
}

// A hexadecimal range option as the main window's field holds it (an
// optional "0x" accepted); nothing when it is not given.
std::optional<int32_t> RangeOption(const ParsedArgs& args, std::string_view name) {
  const std::string* value = args.Value(name);
  if (!value) return std::nullopt;
  std::string text = *value;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  try {
    return ReadRangeField(text);
  } catch (const RangeFieldError&) {
    throw UsageError("--" + std::string(name) + " takes a hexadecimal address, not '" + *value + "'");
  }
}

// Only a chain that did what it claims is success; anything else (a
// failure, or a chain that stopped short) is not.
int ExitFor(const JobResult& result) {
  switch (result.outcome) {
    case JobResult::Outcome::kSuccess:
    case JobResult::Outcome::kDoneUncompared:
      return kExitSuccess;
    case JobResult::Outcome::kCanceled:
      return kExitCanceled;
    case JobResult::Outcome::kRefused:
      return kExitUsage;
    case JobResult::Outcome::kFailed:
      return kExitJobFailed;
  }
  return kExitJobFailed;
}

int RunJob(Context& context, JobKind kind) {
  // Options are checked before the chip is touched.
  const auto devStart = RangeOption(context.args, "dev-start");
  const auto devEnd = RangeOption(context.args, "dev-end");
  const auto bufStart = RangeOption(context.args, "buf-start");
  // Verify After Write and Write Till Success are on unless turned off, as
  // in the window.
  const bool verify = !context.args.Has("no-verify");
  const bool untilSuccess = verify && !context.args.Has("no-until-success");
  if (!verify && (context.args.Has("verify") || context.args.Has("until-success")))
    throw UsageError("--no-verify cannot go with --verify or --until-success (Write Till Success verifies)");
  if (context.args.Has("no-until-success") && context.args.Has("until-success"))
    throw UsageError("--no-until-success cannot go with --until-success");

  const std::string file = context.args.positional[0];
  std::optional<TBuffer> image;
  if (kind != JobKind::kRead) {
    image = LoadImageFile(context, file, FileTypeFor(file, context.args));
    if (!image) return kExitFileError;
  } else {
    image.emplace("buffer", kBinaryFile);
  }

  // The range as numbers, as the window's fields give it after a load: the
  // image's whole length unless told otherwise.
  JobRequest request;
  request.kind = kind;
  request.image = &*image;
  request.devStart = devStart.value_or(0);
  request.bufStart = bufStart.value_or(0);
  const int32_t imageEnd = image->Length > 0 ? image->Length - 1 : 0;
  request.options.verifyAfterWrite = verify;
  request.options.writeTillSuccess = untilSuccess;

  // A range that can never be done right is refused before the chip is
  // touched; what depends on the device is checked once it is known.
  if (kind != JobKind::kRead || devEnd) {
    try {
      PlanBlocks({request.devStart, devEnd.value_or(imageEnd), request.bufStart}, {}, PlanUse::kRead);
    } catch (const RangeError& error) {
      throw UsageError(error.what());
    }
  }
  // An image without the marks of IAP support would leave a chip that can
  // no longer be updated this way.
  if (kind == JobKind::kWrite && !context.args.Has("force") &&
      !HasIapMarks(*image, static_cast<uint32_t>(devEnd.value_or(imageEnd)))) {
    throw UsageError(std::string(kNoIapFunctionText) + ": " + kIapMarksExplained +
                     " Give --force to write it all the same.");
  }
  // The read's file is saved only after a successful read; whether it can
  // be is known now, before the chip is read.
  if (kind == JobKind::kRead) {
    const std::string why = CannotSave(file);
    if (!why.empty()) {
      context.err << kProgram << ": " << why << "\n" << kProgram << ": nothing was read; choose a file that can be written\n";
      return kExitFileError;
    }
  }

  Session session;
  if (auto status = StartSession(context, session)) return *status;
  request.device = session.connection->Device();
  request.pageSize = static_cast<uint32_t>(session.connection->Setup().device->pageSize);
  request.devEnd = devEnd.value_or(kind == JobKind::kRead ? static_cast<int32_t>(request.device.deviceEnd) : imageEnd);
  request.bufEnd = request.devEnd;

  TerminalObserver observer(context);
  JobResult refused;
  if (!RunChain(request, observer, refused)) {
    if (refused.emptyRange) {
      context.err << kProgram << ": nothing was done: the device end address must lie above the start address\n";
      return kExitUsage;
    }
    throw UsageError(refused.detail);  // nothing has reached the chip for the job
  }
  const JobResult result = observer.Result();
  const int exit = ExitFor(result);
  if (exit != kExitSuccess || kind != JobKind::kRead) return exit;
  try {
    image->SaveToFile(file);
  } catch (const FileCreateError& error) {
    context.err << kProgram << ": " << error.what() << "\n";
    return kExitFileError;
  }
  context.out << "Saved " << image->Length << " bytes to " << file << "\n";
  return kExitSuccess;
}

int RunWrite(Context& context) { return RunJob(context, JobKind::kWrite); }
int RunRead(Context& context) { return RunJob(context, JobKind::kRead); }
int RunVerify(Context& context) { return RunJob(context, JobKind::kVerify); }

int RunInfo(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  std::ostream& out = context.out;
  const LinkFacts link = session.connection->Facts();
  out << "Adapter:        " << link.adapter << "\n";
  out << "Port:           " << Hex(link.port, 3) << (link.vga ? " (VGA DDC)" : " (parallel)") << "\n";
  out << "Slaves found:  ";
  for (uint8_t slave : link.slaves) out << " " << Hex(slave, 2);
  out << "\nSlave address:  " << Hex(link.slaveAddress, 2) << " (kind " << int(link.slaveKind) << ")\n";
  out << "Chip id:        " << (!link.chipIdentified ? std::string("not identified") : Hex(link.chipId, 6))
      << ", variant " << Hex(link.chipVariant, 2) << "\n";
  out << "IAP answer:     " << int(link.iapAnswer) << "\n";
  const DeviceSetup& s = session.connection->Setup();
  out << "Flash id:       " << Hex(s.word, 4) << "\n";
  out << "Boot block:     " << (!s.bootStateRead ? "unknown" : s.bootLocked ? "locked" : "not locked") << "\n";
  const DeviceEntry& d = *s.device;
  out << "Device:         " << d.name << "\n";
  out << "  page size     " << d.pageSize << "\n";
  out << "  unprotect     " << (d.unprotect ? "yes" : "no") << "\n";
  out << "  whole chip    " << (d.wholeChip ? "yes" : "no") << "\n";
  out << "  end address   " << Hex(d.deviceEnd, 5) << "\n";
  out << "  boot size     " << Hex(s.bootSize, 4) << "\n";
  return kExitSuccess;
}

// A short chip command's result on the terminal; true when it went through.
bool ReportChipCommand(Context& context, const char* what, const ChipCommandResult& result) {
  switch (result.outcome) {
    case ChipCommandResult::Outcome::kDone:
      return true;
    case ChipCommandResult::Outcome::kChipError:
      context.out << what << ": " << result.detail << "\n";
      return false;
    case ChipCommandResult::Outcome::kBusError:
      context.out << what << ": FAILED!\n" << result.busError << "\n";
      return false;
  }
  return false;
}

int RunErase(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  if (!ReportChipCommand(context, "Erase chip", EraseChip())) return kExitJobFailed;
  context.out << "Erase chip: done\n";
  return kExitSuccess;
}

int RunLockBootBlock(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  const LockBootBlockResult result = LockBootBlock();
  session.connection->NoteBootState(result);
  if (!ReportChipCommand(context, "Lock boot block", result)) return kExitJobFailed;
  context.out << "Lock boot block: " << result.detail << "\n";
  return kExitSuccess;
}

int RunRestart(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  if (!ReportChipCommand(context, "Restart device", RestartDevice())) return kExitJobFailed;
  context.out << "Restart device: done\n";
  return kExitSuccess;
}

int RunEnterIap(Context& context) {
  Session session;
  if (auto status = StartSession(context, session, false)) return *status;
  Connection& connection = *session.connection;
  if (session.iap) {
    context.out << "The chip's IAP firmware is running already.\n";
    return kExitSuccess;
  }
  InterruptCatcher interrupts;  // from here on Ctrl-C gives up, also while the user is asked
  context.out << kResetText << "\n" << std::flush;
  if (&context.out == &std::cout && StandardInputIsTerminal()) {
    context.out << "Press Enter, then reset the board (Ctrl-C gives up)." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  // Bounded like the chip's other waits, so that a board nobody resets does
  // not keep the program waiting for ever; Ctrl-C gives up at once.
  EnterIapResult result;
  try {
    result = connection.EnterIap([] { return InterruptRequested(); });
  } catch (const DeviceEntryError& error) {
    return ReportEntryError(context, connection, error.what());
  }
  switch (result.outcome) {
    case EnterIapResult::Outcome::kReady:
      break;
    case EnterIapResult::Outcome::kNotStarted:
      context.err << kIapEnteredText << "\n";
      return kExitNoDevice;
    case EnterIapResult::Outcome::kNoAnswer:
      context.err << kProgram << ": the chip did not answer within a minute; reset the board when asked and try "
                     "again\n";
      return kExitNoDevice;
    case EnterIapResult::Outcome::kGaveUp:
      context.err << kProgram << ": gave up waiting for the chip\n";
      return kExitCanceled;
    case EnterIapResult::Outcome::kBusError:
      context.out << "FAILED!\n" << result.busError << "\n";
      return kExitJobFailed;
  }
  if (!connection.Ready()) return ReportSetupProblem(context, connection);
  context.out << "The chip's IAP firmware is running; device " << connection.Setup().device->name << " is ready.\n";
  return kExitSuccess;
}

constexpr OptionSpec kRangeOptions[] = {
    {"dev-start", 0, "ADDR", false, "First flash address, hexadecimal (default 0)"},
    {"dev-end", 0, "ADDR", false, "Last flash address, hexadecimal (default: the image's last address; for read, the device's)"},
    {"buf-start", 0, "ADDR", false, "First image address, hexadecimal (default 0)"},
};
constexpr OptionSpec kWriteOptions[] = {
    kTypeOption,
    {"force", 0, "", false, "Write an image that lacks the marks of IAP support (it cannot be updated this way again)"},
    {"no-verify", 0, "", false, "Do not verify the flash against the image afterwards (Verify After Write is on by default)"},
    {"no-until-success", 0, "", false, "Do not write again after a difference (Write Till Success is on by default)"},
    {"verify", 0, "", false, "Verify After Write (the default)"},
    {"until-success", 0, "", false, "Write Till Success (the default)"},
    kRangeOptions[0], kRangeOptions[1], kRangeOptions[2],
};
constexpr OptionSpec kVerifyOptions[] = {kTypeOption, kRangeOptions[0], kRangeOptions[1], kRangeOptions[2]};
constexpr OptionSpec kReadOptions[] = {kRangeOptions[0], kRangeOptions[1], kRangeOptions[2]};

constexpr int kJobStatuses[] = {kExitSuccess, kExitLinkFailed, kExitUsage, kExitFileError, kExitNoDevice, kExitJobFailed, kExitCanceled};
constexpr int kChipStatuses[] = {kExitSuccess, kExitLinkFailed, kExitUsage, kExitFileError, kExitNoDevice, kExitJobFailed};
constexpr int kEnterIapStatuses[] = {kExitSuccess,  kExitLinkFailed, kExitUsage,    kExitFileError,
                                     kExitNoDevice, kExitJobFailed,  kExitCanceled};

const Command kInfo{"info", "", "Show the link, the chip and the matched device",
                    "Starts the link, asks the chip's IAP firmware for its flash id and boot-block state, and shows\n"
                    "the port, the slave addresses found, the chip id and variant, the IAP answer, the flash id, the\n"
                    "boot block's state and the matched device entry with its values.",
                    {}, 0, 0, kChipStatuses, RunInfo};
const Command kWrite{"write", "FILE", "Write an image file into the flash (Write Device)",
                     "Loads FILE, erases the device or marks its boot size, streams the image into the chip and has\n"
                     "it programmed, then verifies the flash against the image (Verify After Write). After a\n"
                     "difference it writes again from the differing 256-byte page and verifies again (Write Till\n"
                     "Success), at most three times for one page. The bytes from the boot size to the boot size +\n"
                     "0xFF are never programmed, nor is a locked boot block. A range outside the device or past\n"
                     "16 MiB of image is refused before anything is written. Ctrl-C stops the job and its chain.",
                     kWriteOptions, 1, 1, kJobStatuses, RunWrite};
const Command kRead{"read", "FILE", "Read the flash and save it as a binary file (Read Device)",
                    "Has the chip read the device range and streams it into a new image, then saves the image as a\n"
                    "raw binary file (FILE is written only after a successful read; whether it can be is checked\n"
                    "before the chip is read).",
                    kReadOptions, 1, 1, kJobStatuses, RunRead};
const Command kVerify{"verify", "FILE", "Verify the flash against an image file (Verify Device)",
                      "Loads FILE and compares the device range with it; the first difference is reported with its\n"
                      "chip and image addresses.",
                      kVerifyOptions, 1, 1, kJobStatuses, RunVerify};
const Command kErase{"erase", "", "Erase the whole flash", "Has the chip erase its whole flash.", {}, 0, 0,
                     kChipStatuses, RunErase};
const Command kLock{"lock-boot-block", "", "Lock the flash's boot block",
                    "Has the chip lock its boot block, then reads the boot block's state back.", {}, 0, 0,
                    kChipStatuses, RunLockBootBlock};
const Command kRestart{"restart", "", "Restart the chip", "Has the chip restart its firmware.", {}, 0, 0,
                       kChipStatuses, RunRestart};
const Command kEnterIap{"enter-iap", "", "Bring a chip whose IAP firmware is not running into it",
                        "Asks you to reset the board, waits (up to a minute in each phase; Ctrl-C gives up) for the\n"
                        "chip to answer on the bus lines, and then checks that its IAP firmware runs.",
                        {}, 0, 0, kEnterIapStatuses, RunEnterIap};

}  // namespace

const Command& InfoCommand() { return kInfo; }
const Command& WriteCommand() { return kWrite; }
const Command& ReadCommand() { return kRead; }
const Command& VerifyCommand() { return kVerify; }
const Command& EraseCommand() { return kErase; }
const Command& LockBootBlockCommand() { return kLock; }
const Command& RestartCommand() { return kRestart; }
const Command& EnterIapCommand() { return kEnterIap; }

}  // namespace morvane::cli
