#include "cli/chip_commands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "chiplink/discovery.h"
#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "chiplink/registers.h"
#include "chiplink/startup.h"
#include "cli/image_file.h"
#include "flash/Actionthread.h"
#include "connection/backend.h"
#include "flash/chip_commands.h"
#include "flash/device.h"
#include "flash/gui_loop.h"
#include "flash/iap.h"
#include "image/buffer.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/utf8.h"

namespace morvane::cli {
namespace {

constexpr char kNoIapText[] = "No IAP found!";

std::string Hex(uint32_t value, int width = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

// The link and the device as the main window has them after start-up. When
// the session ends, the bus is closed; what it could not keep then (the
// simulated flash, the trace) fails the run.
struct Session {
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (!backend) return;
    const std::string lost = backend->StopLink();
    if (lost.empty() || !context) return;
    context->err << kProgram << ": " << lost << "\n";
    context->lateFailure = kExitFileError;
  }

  std::unique_ptr<Backend> backend;
  Context* context = nullptr;
  DeviceSetup setup;
  bool iap = false;
};

// The global options that choose and set up the bus. Their values are
// checked here, before anything is opened: a bad one is a usage error.
BackendOptions OptionsFrom(const ParsedArgs& args) {
  BackendOptions options;
  if (const std::string* file = args.Value("config")) options.configFile = PathFromUtf8(*file);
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
  if (const std::string* trace = args.Value("trace")) options.traceFile = PathFromUtf8(*trace);
  if (args.Has("debug")) options.debug = true;
  return options;
}

// What device set-up found, when it is not a device to work with.
std::optional<int> ReportSetUp(Context& context, Session& session) {
  if (session.setup.outcome == DeviceSetup::Outcome::kReady) return std::nullopt;
  if (!session.setup.busError.empty()) {
    context.out << "FAILED!\n" << session.setup.busError << "\n";
    return kExitJobFailed;
  }
  context.err << session.setup.message << "\n";
  if (session.setup.outcome == DeviceSetup::Outcome::kUnsupported)
    context.err << kProgram << ": no entry of [" << kDeviceSection << "] in " << Utf8FromPath(VELQ::Settings().configFile)
                << " has the flash id " << Hex(session.setup.word, 4) << "\n";
  return kExitNoDevice;
}

// Device set-up, as the main window runs it once the IAP firmware answers.
std::optional<int> SetUpDevice(Context& context, Session& session) {
  try {
    session.setup = SetupDevice(VELQ::Settings().configFile);
  } catch (const DeviceEntryError& error) {
    context.err << kProgram << ": " << error.what() << "\n"
                << kProgram << ": correct that entry in " << Utf8FromPath(VELQ::Settings().configFile) << "\n";
    return kExitNoDevice;
  }
  return ReportSetUp(context, session);
}

// Start-up and the IAP query, then (with setUp and the firmware running)
// device set-up. Returns an exit status when the command cannot go on.
std::optional<int> StartSession(Context& context, Session& session, bool setUp = true) {
  const BackendOptions options = OptionsFrom(context.args);
  try {
    session.backend = std::make_unique<Backend>(options);
  } catch (const BackendError& error) {
    if (error.kind() == BackendError::Kind::kOutputFile) {
      context.err << kProgram << ": " << error.what() << "\n";
      return kExitFileError;
    }
    context.err << kConnectErrorCaption << ": " << kConnectErrorText << "\n" << error.what() << "\n";
    return kExitLinkFailed;
  }
  session.context = &context;
  // As the main window: without its configuration file the program does not go on.
  const std::filesystem::path& config = session.backend->ConfigFile();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(config, ec)) {
    context.err << kNoConfigFileText << "\n"
                << kProgram << ": '" << Utf8FromPath(config) << "' "
                << (std::filesystem::exists(config, ec) ? "is not a file" : "does not exist")
                << "; name the configuration file with --config\n";
    return kExitNoDevice;
  }
  // Start-up ends the process with status 1 and its message when no chip answers.
  session.backend->StartLink();
  session.iap = IapQuery() == kIapRunning;
  if (!setUp) return std::nullopt;
  if (!session.iap) {
    context.err << kNoIapText << "\n"
                << kProgram << ": the chip's IAP firmware does not answer; run '" << kProgram
                << " enter-iap' and reset the board when asked\n";
    return kExitNoDevice;
  }
  return SetUpDevice(context, session);
}

// The main window, as far as the jobs see it, on the terminal.
class TerminalHost final : public JobHost {
 public:
  TerminalHost(Context& context, const DeviceSetup& setup, bool verify, bool untilSuccess)
      : context_(context), setup_(setup), verify_(verify), untilSuccess_(untilSuccess) {
    bar_ = &context.out == &std::cout && StandardOutputIsTerminal();
    const std::string end = Hex(setup.device->deviceEnd, 5);
    fields_ = {{RangeField::kDevStart, "0"}, {RangeField::kDevEnd, end}, {RangeField::kBufStart, "0"},
               {RangeField::kBufEnd, end}};
  }

  void Synchronize(const std::function<void()>& fn) override { loop_.Synchronize(fn); }
  void EnableCommands(bool) override {}
  void SetLockBootBlockEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void SetProgress(int position) override {
    progress_ = position;
    Draw();
  }
  // The panel text that begins and ends a job: the end is told by JobEnded.
  void SetStatusText(const std::string&) override {}
  void ShowStatus(const std::string& status, const std::string& detail) override {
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
  void SetCancelEnabled(bool) override {}
  bool VerifyAfterWrite() override { return verify_; }
  bool WriteTillSuccess() override { return untilSuccess_; }
  std::string RangeText(RangeField field) override { return fields_[field]; }
  void SetRangeText(RangeField field, const std::string& text) override { fields_[field] = text; }
  int32_t SelectedPageSize() override { return setup_.device->pageSize; }
  bool UnprotectFlag() override { return setup_.device->unprotect; }
  bool WholeChipFlag() override { return setup_.device->wholeChip; }
  bool BootLocked() override { return setup_.bootLocked; }
  TBuffer* Buffer() override { return image_; }
  void ShowBuffer(TBuffer&) override {}
  void SetJob(ActionThread*) override {}
  uint32_t DeviceEnd() override { return setup_.device->deviceEnd; }
  void JobEnded(const std::string& status, const std::string& detail) override {
    if (bar_) context_.out << "\r\033[K";
    // Without the bar the status lines are out already, unless they changed;
    // a detail that grew by lines gets only its new lines.
    const std::size_t cut = printed_.find('\n');
    const std::string printedStatus = printed_.substr(0, cut);
    const std::string printedDetail = cut == std::string::npos ? "" : printed_.substr(cut + 1);
    if (bar_ || status != printedStatus) {
      if (!status.empty()) context_.out << status << "\n";
      if (!detail.empty()) context_.out << detail << "\n";
    } else if (detail != printedDetail) {
      const bool grew = !printedDetail.empty() && detail.rfind(printedDetail + "\n", 0) == 0;
      const std::string rest = grew ? detail.substr(printedDetail.size() + 1) : detail;
      if (!rest.empty()) context_.out << rest << "\n";
    }
    context_.out << std::flush;
    status_.clear();
    detail_.clear();
    printed_.clear();
    lastStatus_ = status;
  }

  // Runs a job and its chain to the end; Ctrl-C stops the chain. The
  // request goes through CancelJobs, never to a job object, which may be
  // freeing itself at that moment. Throws what StartJobFromFields throws.
  std::string Run(JobKind kind, TBuffer& image) {
    image_ = &image;
    InterruptCatcher interrupts;
    StartJobFromFields(kind, image, *this);
    loop_.RunUntil([] { return WorkerThread::Running() == 0; },
                   [] {
                     if (TakeInterrupt()) CancelJobs();
                   });
    return lastStatus_;
  }

 private:
  void Draw() {
    if (!bar_ || status_.empty()) return;
    const int width = 40;
    const int filled = std::min(progress_, 100) * width / 100;
    context_.out << "\r\033[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
                 << std::min(progress_, 100) << "% " << status_ << std::flush;
  }

  Context& context_;
  const DeviceSetup& setup_;
  bool verify_, untilSuccess_;
  bool bar_ = false;
  GuiLoop loop_;
  std::map<RangeField, std::string> fields_;
  TBuffer* image_ = nullptr;
  std::string status_, detail_, lastStatus_, printed_;
  int progress_ = 0;
};

// A hexadecimal range option as the main window's field holds it (an
// optional "0x" accepted); nothing when it is not given.
std::optional<std::string> RangeOption(const ParsedArgs& args, std::string_view name) {
  const std::string* value = args.Value(name);
  if (!value) return std::nullopt;
  std::string text = *value;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  try {
    ReadRangeField(text);
  } catch (const RangeFieldError&) {
    throw UsageError("--" + std::string(name) + " takes a hexadecimal address, not '" + *value + "'");
  }
  return text;
}

// Only the two words of a job that did what it claims are success; anything
// else (a failure, or a job that stopped short) is not.
int ExitFor(Context& context, const std::string& status) {
  if (status == kCanceled) return kExitCanceled;
  if (status == kSuccess || status == kDone) return kExitSuccess;
  if (status.empty()) {
    context.err << kProgram << ": nothing was done: the device end address must lie above the start address\n";
    return kExitUsage;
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

  // A range that can never be done right is refused before the chip is
  // touched; what depends on the device is checked once it is known.
  const std::string endText = devEnd ? *devEnd : image->Length > 0 ? Hex(uint32_t(image->Length - 1)) : "0";
  if (kind != JobKind::kRead || devEnd) {
    try {
      PlanBlocks({ReadRangeField(devStart.value_or("0")), ReadRangeField(endText), ReadRangeField(bufStart.value_or("0"))},
                 {}, PlanUse::kRead);
    } catch (const RangeError& error) {
      throw UsageError(error.what());
    }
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
  TerminalHost host(context, session.setup, verify, untilSuccess);
  if (kind != JobKind::kRead) {
    // As after loading a file: the end fields follow the image.
    host.SetRangeText(RangeField::kDevStart, "0");
    host.SetRangeText(RangeField::kDevEnd, Hex(static_cast<uint32_t>(image->Length - 1)));
    host.SetRangeText(RangeField::kBufEnd, Hex(static_cast<uint32_t>(image->Length - 1)));
  }
  if (devStart) host.SetRangeText(RangeField::kDevStart, *devStart);
  if (devEnd) host.SetRangeText(RangeField::kDevEnd, *devEnd);
  if (bufStart) host.SetRangeText(RangeField::kBufStart, *bufStart);

  std::string status;
  try {
    status = host.Run(kind, *image);
  } catch (const RangeFieldError& error) {
    throw UsageError(error.what());  // nothing has reached the chip for the job
  }
  const int exit = ExitFor(context, status);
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
  out << "Adapter:        " << VELQ::Settings().adapter << "\n";
  out << "Port:           " << Hex(BusPort, 3) << (IsVgaPort(BusPort) ? " (VGA DDC)" : " (parallel)") << "\n";
  out << "Slaves found:  ";
  for (int i = 0; i < FoundCount; ++i) out << " " << Hex(FoundSlaves[i].address, 2);
  out << "\nSlave address:  " << Hex(SlaveAddress, 2) << " (kind " << int(SlaveKind) << ")\n";
  out << "Chip id:        " << (ChipId == kUnidentifiedChipId ? std::string("not identified") : Hex(ChipId, 6))
      << ", variant " << Hex(ChipVariant, 2) << "\n";
  out << "IAP answer:     " << int(IapAnswer) << "\n";
  const DeviceSetup& s = session.setup;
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
      context.out << what << ": the chip answered with error code " << int(result.status) << "\n";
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
  if (result.outcome == ChipCommandResult::Outcome::kChipError) {
    context.out << "Lock boot block: the chip did not report the boot block's state (error code "
                << int(result.status) << ")\n";
    return kExitJobFailed;
  }
  if (!ReportChipCommand(context, "Lock boot block", result)) return kExitJobFailed;
  if (!result.locked) {
    context.out << "Lock boot block: the boot block is still not locked\n";
    return kExitJobFailed;
  }
  context.out << "Lock boot block: the boot block is locked\n";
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
    result = EnterIap(VELQ::Settings().configFile, [] { return InterruptRequested(); });
  } catch (const DeviceEntryError& error) {
    context.err << kProgram << ": " << error.what() << "\n"
                << kProgram << ": correct that entry in " << Utf8FromPath(VELQ::Settings().configFile) << "\n";
    return kExitNoDevice;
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
  session.setup = result.setup;
  if (auto status = ReportSetUp(context, session)) return *status;
  context.out << "The chip's IAP firmware is running; device " << session.setup.device->name << " is ready.\n";
  return kExitSuccess;
}

constexpr OptionSpec kRangeOptions[] = {
    {"dev-start", 0, "ADDR", false, "First flash address, hexadecimal (default 0)"},
    {"dev-end", 0, "ADDR", false, "Last flash address, hexadecimal (default: the image's last address; for read, the device's)"},
    {"buf-start", 0, "ADDR", false, "First image address, hexadecimal (default 0)"},
};
constexpr OptionSpec kWriteOptions[] = {
    kTypeOption,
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
