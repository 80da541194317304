/*
 * Runs the command-line chip commands: info, write, read, verify, erase, lock-boot-block, restart
 * and enter-iap. Each command builds a Session, whose Connection is opened from the parsed options
 * and then started, with the chip's IAP firmware queried and the device set up. Write, read and
 * verify turn the options into a JobRequest and a block plan. They then either print that plan
 * (--dry-run) or run the job chain on its own thread through a JobRunner, while a TerminalObserver
 * reports the chain's events. The short commands report one ChipCommandResult through
 * FinishChipCommand. Every command ends with Session::Finish, which closes the bus and can turn a
 * success into a file error when the bus could not keep something.
 */
#include "cli/chip_commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/image_file.h"
#include "cli/json.h"
#include "connection/connection.h"
#include "flash/chip_commands.h"
#include "flash/jobs.h"
#include "image/buffer.h"
#include "image/iap_marks.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/utf8.h"

namespace morvane::cli {
namespace {

// The default width is given once, here; the definition below must not repeat it.
std::string Hex(uint32_t value, int width = 0);

// Upper-case hexadecimal, zero-padded to at least width digits: Hex(0x1A, 4) gives "001A", and
// width 0 pads nothing, so Hex(0) gives "0". Sixteen characters hold any 32-bit value at the
// widths used here.
std::string Hex(uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

// The connection to a ready chip for one command. When the session ends
// (Finish, or at the latest its destruction), the bus is closed; what it
// could not keep then (the simulated flash, the trace) fails the run.
struct Session {
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Finish also runs here, so a command that returns early still closes the bus; a second Finish
  // finds no connection and only works out the status again.
  ~Session() { Finish(); }

  // Closes the bus; the status of the run from here on.
  int Finish(int status = kExitSuccess) {
    // Stop returns what the bus could not keep. Resetting the connection makes every later Finish
    // skip this block.
    if (connection) {
      const std::string lost = connection->Stop();
      connection.reset();
      if (!lost.empty() && context) {
        context->err << kProgram << ": " << lost << "\n";
        // The late failure stays in the context, so each later Finish on this session, including
        // the one in the destructor, still reports it.
        context->lateFailure = kExitFileError;
      }
    }
    // A late failure replaces only a success: Finish(kExitJobFailed) after a lost trace stays
    // kExitJobFailed, while Finish() gives kExitFileError.
    return status == kExitSuccess && context && context->lateFailure ? *context->lateFailure : status;
  }

  std::unique_ptr<Connection> connection;
  // Set by OpenSession only once the connection exists; while it is null, Finish can neither print
  // a loss nor record it.
  Context* context = nullptr;
  // Filled by StartSession from the start stage; RunEnterIap reads it to end at once when the
  // firmware already runs.
  bool iap = false;  // the IAP firmware answered at start-up
};

}  // namespace

// Each --sim setting is checked as it is read, so a bad one is a usage error before any connection
// is made; valid ones are kept in the order given.
BackendOptions BackendOptionsFrom(const ParsedArgs& args) {
  BackendOptions options;
  if (const std::string* file = args.Value("config")) options.configFile = PathFromUtf8(*file);
  if (const std::string* adapter = args.Value("adapter")) options.adapter = *adapter;
  for (const std::string& setting : args.Values("sim")) {
    const std::size_t eq = setting.find('=');
    // Refused are a setting without '=' and one with an empty key ("=5"). An empty value ("key=")
    // passes on to CheckSimSetting.
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--sim takes KEY=VALUE, not '" + setting + "'");
    // Split at the first '=': "a=b=c" gives the key "a" and the value "b=c".
    std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
    const std::string problem = CheckSimSetting(key, value);
    if (!problem.empty()) throw UsageError("invalid --sim setting: " + problem);
    options.simSettings.emplace_back(std::move(key), std::move(value));
  }
  if (const std::string* trace = args.Value("trace")) options.traceFile = PathFromUtf8(*trace);
  // --verbose turns on the backend's debug output as well, just like --debug.
  if (args.Has("debug") || args.Has("verbose")) options.debug = true;
  return options;
}

namespace {

// What device set-up found, when it is not a device to work with.
int ReportSetupProblem(Context& context, const Connection& connection) {
  // A bus error during set-up makes a failed job (kExitJobFailed); any other problem means there
  // is no usable device (kExitNoDevice).
  const DeviceSetup& setup = connection.Setup();
  if (!setup.busError.empty()) {
    context.err << kFailed << "\n" << setup.busError << "\n";
    return kExitJobFailed;
  }
  context.err << connection.SetupProblem() << "\n";
  return kExitNoDevice;
}

// A faulty device entry: the message names the configuration file to correct, and the status is
// kExitNoDevice.
int ReportEntryError(Context& context, const Connection& connection, const std::string& what) {
  context.err << kProgram << ": " << what << "\n"
              << kProgram << ": correct that entry in " << Utf8FromPath(connection.ConfigFile()) << "\n";
  return kExitNoDevice;
}

// The connection for a command: the settings read, nothing of the bus
// opened yet. Returns an exit status when the command cannot go on.
std::optional<int> OpenSession(Context& context, Session& session) {
  const BackendOptions options = BackendOptionsFrom(context.args);
  try {
    // Constructing the Connection may throw a BackendError. An output-file error is a file error;
    // every other kind is a link failure, shown with the connection message.
    session.connection = std::make_unique<Connection>(options);
  } catch (const BackendError& error) {
    if (error.kind() == BackendError::Kind::kOutputFile) {
      context.err << kProgram << ": " << error.what() << "\n";
      return kExitFileError;
    }
    context.err << kConnectErrorCaption << ": " << kConnectErrorText << "\n" << error.what() << "\n";
    return kExitLinkFailed;
  }
  // The context is set only on success, so Finish on a session whose open failed reports nothing.
  session.context = &context;
  return std::nullopt;
}

// What start-up found, as steps.
void ShowStartSteps(Context& context, const Connection& connection, const StartOutcome& outcome) {
  std::ostream& step = context.Step();
  const LinkFacts link = connection.Facts();
  step << "Configuration: " << Utf8FromPath(connection.ConfigFile()) << "\n";
  step << "Bus: " << connection.BusDescription() << "\n";
  // The chip id is shown as six hex digits only once the chip is identified; the variant and slave
  // address are always shown, as two digits each.
  step << "Chip: " << (link.chipIdentified ? Hex(link.chipId, 6) : std::string("not identified")) << ", variant "
       << Hex(link.chipVariant, 2) << ", at slave address " << Hex(link.slaveAddress, 2) << "\n";
  // With no firmware answer, or a bus that failed during the query, only the link lines are shown.
  // Past this line the firmware answered.
  if (outcome.stage == StartOutcome::Stage::kNoIap || outcome.stage == StartOutcome::Stage::kBusFailed) return;
  step << "IAP firmware: running\n";
  // Device lines need a ready connection; a set-up that failed stops after the firmware line.
  if (!connection.Ready()) return;
  const DeviceSetup& setup = connection.Setup();
  const DeviceFacts facts = connection.Device();
  step << "Device: " << setup.device->name << ", flash id " << Hex(setup.word, 4) << ", page size "
       << setup.device->pageSize << ", end address " << Hex(facts.deviceEnd, 5) << ", boot size "
       << Hex(facts.bootSize, 4) << ", boot block "
       << (!setup.bootStateRead ? "state unknown" : facts.bootLocked ? "locked" : "not locked") << "\n";
}

// Start-up and the IAP query, then (with setUp and the firmware running)
// device set-up. Returns an exit status when the command cannot go on.
std::optional<int> StartSession(Context& context, Session& session, bool setUp = true) {
  // RunJob opens the session itself beforehand, to check the read's file against the backend;
  // every other command has it opened here.
  if (!session.connection) {
    if (auto status = OpenSession(context, session)) return status;
  }
  // Start-up ends the process with status 1 and its message when no chip answers.
  const StartOutcome outcome = session.connection->Start(setUp);
  // The firmware counts as running for every stage except kNoIap and kBusFailed, so a failed
  // set-up or an entry error still has it set.
  session.iap = outcome.stage != StartOutcome::Stage::kNoIap && outcome.stage != StartOutcome::Stage::kBusFailed;
  // Only kNoConfig skips the steps; every other stage shows them before its own message.
  if (outcome.stage != StartOutcome::Stage::kNoConfig) ShowStartSteps(context, *session.connection, outcome);
  switch (outcome.stage) {
    case StartOutcome::Stage::kReady:
      return std::nullopt;
    case StartOutcome::Stage::kNoConfig:
      context.err << kNoConfigFileText << "\n"
                  << kProgram << ": " << outcome.reason << "; name the configuration file with --config\n";
      return kExitNoDevice;
    case StartOutcome::Stage::kBusFailed:
      // Not "No IAP found!": over a failing bus the firmware's answer was
      // never heard, so nothing is known of it.
      context.err << kFailed << "\n"
                  << outcome.reason << "\n"
                  << kProgram
                  << ": the bus failed while the chip was asked whether its IAP firmware runs, so that is not "
                     "known; check the adapter and its cable (a larger WAIT slows the bus down), then try again\n";
      return kExitJobFailed;
    case StartOutcome::Stage::kNoIap:
      // enter-iap starts without set-up and goes on from a chip without the firmware; for every
      // other command that ends the run.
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
  // Reached only for a stage value outside the enum's named ones, since every case above returns.
  return kExitNoDevice;
}

// A chain's events on standard error: each new status with its detail on
// lines of their own, or a progress bar when standard error is a terminal;
// with -q nothing but a failure at the end; with -v each job's beginning as
// well. Events come from the chain's thread while the command's own thread
// only waits.
class TerminalObserver final : public JobObserver {
 public:
  // The bar is drawn only when the context writes to the real standard error, -q is off and that
  // stream is a terminal. Otherwise each status goes out as lines.
  explicit TerminalObserver(Context& context) : context_(context), status_stream_(context.Status()) {
    bar_ = &context.err == &std::cerr && context.verbosity != Verbosity::kQuiet && StandardErrorIsTerminal();
  }

  void OnJobBegun(JobKind kind) override {
    // Each job starts with no status, detail or printed lines, so OnStatus and OnResult compare
    // only against this job's own output.
    std::lock_guard lock(mutex_);
    status_.clear();
    detail_.clear();
    printed_.clear();
    progress_ = 0;
    if (context_.verbosity == Verbosity::kVerbose) {
      // The bar is cleared first, so the "begins" line does not land after a half-drawn bar.
      ClearBar();
      context_.err << (kind == JobKind::kWrite ? "Write Device" : kind == JobKind::kRead ? "Read Device" : "Verify Device")
                   << " begins\n"
                   << std::flush;
    }
  }
  void OnProgress(int done, int total) override {
    std::lock_guard lock(mutex_);
    // Whole percent, truncated: 3 of 8 gives 37; a total of 0 or less gives 0.
    progress_ = total > 0 ? done * 100 / total : 0;
    Draw();
  }
  void OnStatus(const std::string& status, const std::string& detail) override {
    std::lock_guard lock(mutex_);
    // A status repeated with the same detail is dropped: nothing is printed and the bar is not
    // redrawn.
    if (status == status_ && detail == detail_) return;
    status_ = status;
    detail_ = detail;
    // Without a bar each new non-empty status is printed as lines. printed_ keeps
    // "status\ndetail", so OnResult can tell which lines are out already.
    if (!bar_ && !status_.empty()) {
      status_stream_ << status_ << "\n";
      if (!detail_.empty()) status_stream_ << detail_ << "\n";
      status_stream_ << std::flush;
      printed_ = status_ + "\n" + detail_;
    }
    Draw();
  }
  void OnRewrite(uint32_t flash, uint32_t image) override {
    std::lock_guard lock(mutex_);
    // The rewrite line must not share a terminal line with the bar.
    ClearBar();
    char text[96];
    std::snprintf(text, sizeof text, kRewriteText, flash, image);
    status_stream_ << text << "\n" << std::flush;
    // Kept in arrival order for the --json "rewrites" list.
    rewrites_.push_back({flash, image});
  }
  void OnResult(const JobResult& result) override {
    std::lock_guard lock(mutex_);
    ClearBar();
    // With -q only a result that is no success is told, in full.
    const bool quiet = context_.verbosity == Verbosity::kQuiet;
    std::ostream& out = quiet ? context_.err : status_stream_;
    if (quiet && result.Ok()) {
      // nothing
    } else if (quiet || bar_) {
      if (!result.status.empty()) out << result.status << "\n";
      if (!result.detail.empty()) out << result.detail << "\n";
    } else {
      // The status lines are out already, unless they changed; a detail
      // that grew by lines gets only its new lines.
      const std::size_t cut = printed_.find('\n');
      const std::string printedStatus = printed_.substr(0, cut);
      const std::string printedDetail = cut == std::string::npos ? "" : printed_.substr(cut + 1);
      if (result.status != printedStatus) {
        if (!result.status.empty()) out << result.status << "\n";
        if (!result.detail.empty()) out << result.detail << "\n";
      } else if (result.detail != printedDetail) {
        // The detail grew when the new one starts with the printed one plus a newline. Printed "a"
        // with the result "a\nb" prints only "b"; a detail that changed in any other way is
        // printed whole.
        const bool grew = !printedDetail.empty() && result.detail.rfind(printedDetail + "\n", 0) == 0;
        const std::string rest = grew ? result.detail.substr(printedDetail.size() + 1) : result.detail;
        if (!rest.empty()) out << rest << "\n";
      }
    }
    out << std::flush;
    // Kept for Result, which the command's thread reads once the chain has ended.
    result_ = result;
  }

  JobResult Result() {
    // A copy is taken under the lock, because the chain's thread writes these members.
    std::lock_guard lock(mutex_);
    return result_;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Rewrites() {
    std::lock_guard lock(mutex_);
    return rewrites_;
  }

 private:
  void ClearBar() {
    // "\r" returns to the line start and ESC[K erases to its end, so the bar is gone before other
    // text is written.
    if (bar_) context_.err << "\r\033[K";
  }
  void Draw() {
    if (!bar_ || status_.empty()) return;
    const int width = 40;
    // Progress above 100 is drawn as 100. The bar is 40 wide: at 37 % it has 37*40/100 = 14 '#'
    // and 26 '.'.
    const int shown = std::min(progress_, 100);
    const int filled = shown * width / 100;
    context_.err << "\r\033[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << shown
                 << "% " << status_ << std::flush;
  }

  Context& context_;
  std::ostream& status_stream_;
  bool bar_ = false;
  // Guards the members below it, since events arrive on the chain's thread.
  std::mutex mutex_;
  std::string status_, detail_, printed_;
  int progress_ = 0;
  JobResult result_;
  std::vector<std::pair<uint32_t, uint32_t>> rewrites_;
};

// Runs a chain to its end; Ctrl-C cancels it. Answers false, with
// `refused` set, when the request was refused.
bool RunChain(const JobRequest& request, TerminalObserver& observer, JobResult& refused) {
  JobRunner runner(observer);
  InterruptCatcher interrupts;
  // On refusal no chain runs, and the caller reports refused instead of the observer's result.
  if (!runner.Start(request, &refused)) return false;
  // Polled every 20 ms. Ctrl-C only asks the chain to cancel, and the loop keeps waiting until it
  // is no longer running.
  while (runner.Running()) {
    if (TakeInterrupt()) runner.Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The caller reads the observer's result only after this wait.
  runner.Wait();
  return true;
}

// A hexadecimal range option as the main window's field holds it (an
// optional "0x" accepted); nothing when it is not given.
std::optional<int32_t> RangeOption(const ParsedArgs& args, std::string_view name) {
  const std::string* value = args.Value(name);
  if (!value) return std::nullopt;
  std::string text = *value;
  // "0x" is stripped only when digits follow it, so a bare "0x" is passed on unchanged to
  // ReadRangeField.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  try {
    return ReadRangeField(text);
  } catch (const RangeFieldError&) {
    // Any field error becomes a usage error that quotes the option as typed, for example --dev-end
    // takes a hexadecimal address, not 'zz'.
    throw UsageError("--" + std::string(name) + " takes a hexadecimal address, not '" + *value + "'");
  }
}

// Only a chain that did what it claims is success; anything else (a
// failure, or a chain that stopped short) is not.
int ExitFor(const JobResult& result) {
  switch (result.outcome) {
    case JobResult::Outcome::kSuccess:
    // A chain run with --no-verify ends as done-uncompared, and that counts as success.
    case JobResult::Outcome::kDoneUncompared:
      return kExitSuccess;
    case JobResult::Outcome::kCanceled:
      return kExitCanceled;
    case JobResult::Outcome::kRefused:
      // A refused request is a usage error: the range or options could not be carried out.
      return kExitUsage;
    case JobResult::Outcome::kFailed:
      return kExitJobFailed;
  }
  // Reached only for an outcome outside the named ones.
  return kExitJobFailed;
}

// The outcome words used in --json and in the "Result:" step line.
const char* OutcomeName(JobResult::Outcome outcome) {
  switch (outcome) {
    case JobResult::Outcome::kSuccess: return "success";
    case JobResult::Outcome::kDoneUncompared: return "done-uncompared";
    case JobResult::Outcome::kFailed: return "failed";
    case JobResult::Outcome::kCanceled: return "canceled";
    case JobResult::Outcome::kRefused: return "refused";
  }
  return "failed";
}

const char* CommandName(JobKind kind) {
  return kind == JobKind::kWrite ? "write" : kind == JobKind::kRead ? "read" : "verify";
}

// "-" for read: the image goes to standard output.
constexpr char kStandardStream[] = "-";

// The range of a request, for --json.
Json RangeJson(const JobRequest& request) {
  // Called after start-up, so devEnd already holds the device's default when --dev-end was not
  // given.
  return Json::Object()
      .Set("devStart", int64_t{request.devStart})
      .Set("devEnd", int64_t{request.devEnd})
      .Set("bufStart", int64_t{request.bufStart});
}

// One step of a plan: what it does, as a line and as numbers.
struct PlanStep {
  // kind is a fixed word for --json, such as "erase" or "program"; text is the printed line;
  // numbers holds the same facts as JSON fields.
  const char* kind;
  std::string text;
  Json numbers = Json::Object();
};

// Both bounds are inclusive: Span(0, 0x7FFF) gives "0..7FFF".
std::string Span(uint32_t first, uint32_t last) { return Hex(first) + ".." + Hex(last); }
std::string Bytes(uint32_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

PlanStep EraseStep(const DeviceFacts& device) {
  PlanStep step{"erase", "Erase the whole flash, " + Span(0, device.deviceEnd)};
  // With a boot size of 0x2000 the kept block shows as 0..1FFF.
  if (device.bootLocked) step.text += " (the locked boot block 0.." + Hex(device.bootSize - 1u) + " stays)";
  step.numbers.Set("flashFirst", 0).Set("flashLast", device.deviceEnd);
  return step;
}

PlanStep MarkStep(const DeviceFacts& device, bool verified) {
  PlanStep step{"mark", std::string("Mark boot size ") + Hex(device.bootSize) +
                            (verified ? " as verified (after a verify without a difference)" : " as not verified")};
  step.numbers.Set("bootSize", int64_t{device.bootSize}).Set("verified", verified);
  return step;
}

PlanStep SkipStep(const BlockPlan& plan) {
  // The skipped window is clipped to the plan's flash range: skip 2000..20FF against flash
  // 2080..3FFF is shown as 2080..20FF.
  const uint32_t first = std::max(plan.skipFirst, plan.flashFirst), last = std::min(plan.skipLast, plan.flashLast);
  PlanStep step{"skip", "Skip flash " + Span(first, last) +
                            (plan.bootBlockKept ? ": the locked boot block and the 256 bytes after it are never "
                                                  "programmed or compared"
                                                : ": the 256 bytes after the boot block are never programmed or compared")};
  step.numbers.Set("flashFirst", first).Set("flashLast", last);
  return step;
}

PlanStep CompareStep(const BlockPlan& plan) {
  PlanStep step{"compare", "Compare flash " + Span(plan.flashFirst, plan.flashLast) + " (" + Bytes(plan.count) +
                               ") with image " + Span(plan.imageFirst, plan.imageFirst + plan.count - 1) +
                               ", but the skipped bytes"};
  step.numbers.Set("flashFirst", plan.flashFirst)
      .Set("flashLast", plan.flashLast)
      .Set("imageFirst", plan.imageFirst)
      .Set("bytes", plan.count);
  return step;
}

// What a job's chain would do with the chip: the block plan as steps, in
// the order the chain takes them.
std::vector<PlanStep> PlanSteps(const JobRequest& request, const BlockPlan& plan, const std::string& file) {
  std::vector<PlanStep> steps;
  const DeviceFacts& device = request.device;
  // The two inclusive ranges overlap when each starts at or before the other's end. Skip
  // 2000..20FF against flash 0..1FFF does not overlap, since 0x2000 > 0x1FFF.
  const bool overlapsSkip = plan.skipFirst <= plan.flashLast && plan.flashFirst <= plan.skipLast;
  // A read has only two steps, the read and the save: no skip, no compare and no mark.
  if (request.kind == JobKind::kRead) {
    PlanStep read{"read", "Read flash " + Span(plan.flashFirst, plan.flashLast) + " (" + Bytes(plan.count) +
                              ") into image " + Span(plan.imageFirst, plan.imageFirst + plan.count - 1)};
    read.numbers.Set("flashFirst", plan.flashFirst)
        .Set("flashLast", plan.flashLast)
        .Set("imageFirst", plan.imageFirst)
        .Set("bytes", plan.count);
    steps.push_back(std::move(read));
    PlanStep save{"save", file == kStandardStream ? std::string("Write the image to standard output")
                                                  : "Save the image to " + file};
    // bytes is imageFirst + count, since the image is saved from address 0: reading 0x200 bytes
    // into image 0x100 gives 0x300.
    save.numbers.Set("file", file).Set("bytes", plan.imageFirst + plan.count);
    steps.push_back(std::move(save));
    return steps;
  }
  if (request.kind == JobKind::kWrite) {
    // Unprotect comes first when the device entry asks for it. A whole-chip device is then erased;
    // any other has its boot size marked as not verified.
    if (device.unprotect) steps.push_back({"unprotect", "Set the flash unprotected"});
    steps.push_back(device.wholeChip ? EraseStep(device) : MarkStep(device, false));
    const uint32_t imageLast = plan.imageFirst + plan.count - 1;
    // A negative image length counts as 0. Streaming image 0..1FFF from an image 0x1000 bytes long
    // notes that the bytes past its end go as FF.
    const uint32_t imageLength = request.image ? static_cast<uint32_t>(std::max(request.image->Length, 0)) : 0;
    PlanStep stream{"stream", "Stream image " + Span(plan.imageFirst, imageLast) + " (" + Bytes(plan.count) +
                                  ") into chip memory at " + Hex(plan.streamAddress)};
    if (imageLast >= imageLength) stream.text += " (image bytes past its end as FF)";
    stream.numbers.Set("imageFirst", plan.imageFirst)
        .Set("imageLast", imageLast)
        .Set("bytes", plan.count)
        .Set("chipMemory", plan.streamAddress);
    steps.push_back(std::move(stream));
    // One program step per block, in the plan's order, each with the work area the block uses.
    for (int b = 0; b < plan.blockCount; ++b) {
      const FlashBlock& block = plan.blocks[b];
      PlanStep program{"program", "Program flash " + Span(block.first, block.first + block.count - 1) + " (" +
                                      Bytes(block.count) + ")"};
      program.numbers.Set("flashFirst", block.first)
          .Set("flashLast", block.first + block.count - 1)
          .Set("bytes", block.count)
          .Set("workArea", block.workArea);
      steps.push_back(std::move(program));
    }
    if (overlapsSkip) steps.push_back(SkipStep(plan));
    // Without Verify After Write the plan ends with the not-compared line: no compare, no mark as
    // verified and no rewrite.
    if (!request.options.verifyAfterWrite) {
      steps.push_back({"no-compare", kNotCompared});
      return steps;
    }
  } else if (overlapsSkip) {
    steps.push_back(SkipStep(plan));
  }
  steps.push_back(CompareStep(plan));
  // Write and verify alike mark the boot size as verified after the compare.
  steps.push_back(MarkStep(device, true));
  // The rewrite step belongs only to a write with Write Till Success; a verify never writes.
  if (request.kind == JobKind::kWrite && request.options.writeTillSuccess) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "After a difference, write again from its 256-byte page%s and verify again, at most %d times "
                  "for one page",
                  device.wholeChip ? " (a whole-chip device: all of it)" : "", kRewritesPerPage);
    PlanStep rewrite{"rewrite", text};
    rewrite.numbers.Set("timesPerPage", kRewritesPerPage);
    steps.push_back(std::move(rewrite));
  }
  return steps;
}

// A dry run's answer: the plan on standard output, as lines or as JSON.
int ShowPlan(Context& context, const char* command, const std::vector<PlanStep>& steps, const Json& range,
             Session& session) {
  // The session is finished before anything is printed, so the plan's exitStatus already holds any
  // late bus failure.
  const int status = session.Finish();
  if (context.args.Has("json")) {
    Json list = Json::Array();
    for (const PlanStep& step : steps) {
      Json item = Json::Object().Set("step", step.kind).Set("text", step.text);
      // step is const, so its numbers are copied before they are moved into the item.
      Json numbers = step.numbers;
      item.Set("numbers", std::move(numbers));
      list.Push(std::move(item));
    }
    Json object = Json::Object();
    object.Set("command", command).Set("dryRun", true).Set("range", range).Set("steps", std::move(list));
    object.Set("exitStatus", status);
    context.out << object.Text() << std::flush;
    return status;
  }
  for (const PlanStep& step : steps) context.out << step.text << "\n";
  context.out << std::flush;
  // With --json the output holds the object alone; this line belongs only to the text plan.
  context.Status() << "Nothing was sent to the flash (--dry-run).\n";
  return status;
}

// The same file, or the same name of one that does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The error_code overloads keep the filesystem calls from throwing.
  std::error_code ec;
  // When both files exist, equivalent compares the files themselves, so a hard or symbolic link
  // matches its target.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  // Otherwise the absolute names are compared after resolving whatever part of them exists:
  // "out/../flash.bin" matches "flash.bin" in the same folder.
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec), cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ca == cb;
}

// Saves what a read read: to the file, or with "-" to standard output.
int SaveReadImage(Context& context, const TBuffer& image, const std::string& file, std::optional<SaveTarget>& target,
                  uint32_t fileType) {
  // "-" with Intel HEX goes through the image's own writer. context.out is flushed first, so its
  // earlier output comes before the image.
  if (file == kStandardStream && fileType == kIntelHexFile) {
    context.out.flush();
    try {
      image.SaveToStandardOutput(fileType);
    } catch (const FileCreateError& error) {
      context.err << kProgram << ": " << error.what() << "\n";
      return kExitFileError;
    }
    context.Status() << "Wrote the image as Intel HEX to standard output\n";
    return kExitSuccess;
  }
  if (file == kStandardStream) {
    // A negative length writes nothing.
    const size_t size = static_cast<size_t>(std::max<int32_t>(image.Length, 0));
    bool written;
    // Only the process's real standard output is switched to binary and written with fwrite; any
    // other stream takes the bytes through write.
    if (&context.out == &std::cout) {
      // The bytes as they are, past the text buffer that would make line
      // ends of them on Windows.
      std::cout.flush();
      StandardOutputBinary();
      // The write counts only when every byte went out and the flush succeeded.
      written = std::fwrite(image.Data.data(), 1, size, stdout) == size && std::fflush(stdout) == 0;
    } else {
      context.out.write(reinterpret_cast<const char*>(image.Data.data()), static_cast<std::streamsize>(size));
      context.out.flush();
      written = static_cast<bool>(context.out);
    }
    if (!written) {
      context.err << kProgram << ": cannot write the image to standard output\n";
      return kExitFileError;
    }
    context.Status() << "Wrote " << image.Length << " bytes to standard output\n";
    return kExitSuccess;
  }
  try {
    // The target opened in RunJob is used when there is one; without it the image is saved to the
    // file by name.
    if (target)
      target->Save(image, fileType);
    else
      image.SaveToFile(file, fileType);
  } catch (const FileCreateError& error) {
    context.err << kProgram << ": " << error.what() << "\n";
    return kExitFileError;
  }
  context.Status() << "Saved " << image.Length << " bytes to " << file
                   << (fileType == kIntelHexFile ? " as Intel HEX" : "") << "\n";
  return kExitSuccess;
}

int RunJob(Context& context, JobKind kind) {
  // Options are checked before the chip is touched.
  const auto devStart = RangeOption(context.args, "dev-start");
  const auto devEnd = RangeOption(context.args, "dev-end");
  const auto bufStart = RangeOption(context.args, "buf-start");
  const bool dryRun = context.args.Has("dry-run");
  const bool json = context.args.Has("json");
  // Verify After Write and Write Till Success are on unless turned off, as
  // in the window.
  const bool verify = !context.args.Has("no-verify");
  // Write Till Success needs the verify, so --no-verify turns it off too.
  const bool untilSuccess = verify && !context.args.Has("no-until-success");
  if (!verify && (context.args.Has("verify") || context.args.Has("until-success")))
    throw UsageError("--no-verify cannot go with --verify or --until-success (Write Till Success verifies)");
  if (context.args.Has("no-until-success") && context.args.Has("until-success"))
    throw UsageError("--no-until-success cannot go with --until-success");

  const std::string file = context.args.positional[0];
  if (kind == JobKind::kRead && file == kStandardStream && json && !dryRun)
    throw UsageError("read - writes the image to standard output, where --json would go too; name a file");
  std::optional<TBuffer> image;
  // Write and verify load the file now, so a bad file ends the run with kExitFileError before the
  // bus is opened. A read starts from a new binary buffer that the chain fills.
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
  // The image's last address, or 0 for an empty image: 0x8000 bytes give 0x7FFF.
  const int32_t imageEnd = image->Length > 0 ? image->Length - 1 : 0;
  request.options.verifyAfterWrite = verify;
  request.options.writeTillSuccess = untilSuccess;

  // A range that can never be done right is refused before the chip is
  // touched; what depends on the device is checked once it is known.
  if (kind != JobKind::kRead || devEnd) {
    try {
      // Planned without device facts, so only ranges that fail on every device are refused here.
      // The real plan, with the device's boot size and end, follows after start-up.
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

  // How the read's image is saved: known before the chip is touched.
  const uint32_t saveType = kind == JobKind::kRead ? SaveTypeFor(file, context.args, "output-type") : kBinaryFile;
  std::optional<SaveTarget> target;

  Session session;
  // Opened before start-up, so the checks on the read's file can ask the backend for the simulated
  // flash file.
  if (auto status = OpenSession(context, session)) return *status;
  if (kind == JobKind::kRead && file != kStandardStream) {
    // The simulated chip keeps its flash in that file, and writes it back
    // when the run ends: the saved image and the flash would overwrite each
    // other.
    const std::string flash = session.connection->GetBackend().SimulatedFlashFile();
    if (!flash.empty() && SameFile(file, flash))
      throw UsageError("'" + file + "' is the simulated chip's flash file; read into another file");
    // The read's file is saved only after a successful read; whether it can
    // be is known now, before the chip is read.
    // The file is opened for writing now (on Windows held until the save,
    // so that a program holding it is found before the chip is read).
    if (!dryRun) {
      try {
        target.emplace(file);
      } catch (const FileCreateError& error) {
        context.err << kProgram << ": " << error.what() << "\n"
                    << kProgram << ": nothing was read; choose a file that can be written\n";
        return kExitFileError;
      }
    }
  }

  // With device set-up on, every stage except kReady ends the command here with its status.
  if (auto status = StartSession(context, session)) return *status;
  request.device = session.connection->Device();
  request.pageSize = static_cast<uint32_t>(session.connection->Setup().device->pageSize);
  // The default end is the device's last address for a read, the image's last address otherwise.
  request.devEnd = devEnd.value_or(kind == JobKind::kRead ? static_cast<int32_t>(request.device.deviceEnd) : imageEnd);
  request.bufEnd = request.devEnd;

  // The plan the chain will follow, as the runner makes it.
  BlockPlan plan;
  JobResult refused;
  // Starts out as a refusal. A RangeError or an empty plan fills its detail, and any detail keeps
  // the chain from starting.
  refused.outcome = JobResult::Outcome::kRefused;
  try {
    plan = PlanBlocks({request.devStart, request.devEnd, request.bufStart},
                      {request.device.bootSize, request.device.bootLocked, request.device.deviceEnd},
                      kind == JobKind::kRead ? PlanUse::kRead : PlanUse::kWriteOrVerify);
  } catch (const RangeError& error) {
    refused.detail = error.what();
  }
  // An empty plan is refused too, flagged so that the message below can say why.
  if (refused.detail.empty() && plan.empty) {
    refused.detail = kEmptyRange;
    refused.emptyRange = true;
  }
  std::vector<PlanStep> steps;
  if (refused.detail.empty()) {
    steps = PlanSteps(request, plan, file);
    // The plan goes to the steps stream before the chain runs, with or without --dry-run.
    for (const PlanStep& step : steps) context.Step() << "Plan: " << step.text << "\n";
    if (dryRun) return ShowPlan(context, CommandName(kind), steps, RangeJson(request), session);
  }

  TerminalObserver observer(context);
  const auto began = std::chrono::steady_clock::now();
  JobResult result;
  // Three cases: the runner refused the request, the plan refused it, or the chain ran and the
  // observer holds its result.
  if (refused.detail.empty() && !RunChain(request, observer, refused)) result = refused;
  else if (!refused.detail.empty()) result = refused;
  else result = observer.Result();

  int status = ExitFor(result);
  if (result.outcome == JobResult::Outcome::kRefused) {
    // Nothing has reached the chip for the job.
    context.err << kProgram << ": "
                << (result.emptyRange ? "nothing was done: the device end address must lie above the start address"
                                      : result.detail)
                << "\n";
    context.err << "Try '" << kProgram << " " << CommandName(kind) << " --help'.\n";
  }
  bool saved = false;
  // Only a successful read is saved; a failed or canceled read writes nothing into the file.
  if (status == kExitSuccess && kind == JobKind::kRead) {
    status = SaveReadImage(context, *image, file, target, saveType);
    saved = status == kExitSuccess;
  }
  // The bus is closed after the save; a late failure then turns a success into kExitFileError.
  status = session.Finish(status);
  // Timed from just before the chain, so the figure also covers the save and the closing of the
  // bus.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // A refused request was reported above and ran nothing, so it gets no Result line.
  if (result.outcome != JobResult::Outcome::kRefused) {
    char took[64];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    context.Step() << "Result: " << OutcomeName(result.outcome)
                   << (result.compared ? ", the flash compared with the image" : "") << ", after " << took << "\n";
  }

  if (json) {
    Json object = Json::Object();
    object.Set("command", CommandName(kind))
        .Set("outcome", OutcomeName(result.outcome))
        .Set("status", result.status)
        .Set("detail", result.detail)
        .Set("compared", result.compared)
        .Set("range", RangeJson(request));
    // bootBlockKept stays null unless the chain kept the locked boot block; saved stays null
    // unless the file was written.
    Json kept = nullptr;
    if (result.bootBlockKept) kept = Json::Object().Set("flashFirst", result.keptFirst).Set("flashLast", result.keptLast);
    object.Set("bootBlockKept", std::move(kept));
    Json rewrites = Json::Array();
    for (const auto& [flash, at] : observer.Rewrites())
      rewrites.Push(Json::Object().Set("flashFirst", flash).Set("imageFirst", at));
    object.Set("rewrites", std::move(rewrites));
    Json savedTo = nullptr;
    if (saved) savedTo = Json::Object().Set("file", file).Set("bytes", int64_t{image->Length});
    object.Set("saved", std::move(savedTo));
    // The final status, after the bus was closed.
    object.Set("exitStatus", status);
    context.out << object.Text() << std::flush;
  }
  return status;
}

int RunWrite(Context& context) { return RunJob(context, JobKind::kWrite); }
int RunRead(Context& context) { return RunJob(context, JobKind::kRead); }
int RunVerify(Context& context) { return RunJob(context, JobKind::kVerify); }

int RunInfo(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  const LinkFacts link = session.connection->Facts();
  // Copies: the connection goes when the session finishes.
  const DeviceSetup s = session.connection->Setup();
  const DeviceEntry d = *s.device;
  const std::string bus = session.connection->BusDescription();
  const std::string config = Utf8FromPath(session.connection->ConfigFile());
  // "unknown" when set-up could not read the boot-block state.
  const char* bootBlock = !s.bootStateRead ? "unknown" : s.bootLocked ? "locked" : "not locked";
  // The facts stand even when the bus then could not keep something (the
  // status says so).
  const int status = session.Finish();

  if (context.args.Has("json")) {
    Json slaves = Json::Array();
    for (uint8_t slave : link.slaves) slaves.Push(int{slave});
    Json object = Json::Object();
    object.Set("configFile", config)
        .Set("adapter", link.adapter)
        .Set("bus", bus)
        .Set("port", int{link.port})
        .Set("vga", link.vga)
        .Set("slaves", std::move(slaves))
        .Set("slaveAddress", int{link.slaveAddress})
        .Set("slaveKind", int{link.slaveKind})
        .Set("chipId", link.chipIdentified ? Json(link.chipId) : Json(nullptr))
        .Set("chipVariant", int{link.chipVariant})
        .Set("iapAnswer", int{link.iapAnswer})
        .Set("flashId", int{s.word})
        .Set("bootBlock", bootBlock)
        .Set("device", Json::Object()
                           .Set("name", d.name)
                           .Set("pageSize", int64_t{d.pageSize})
                           .Set("unprotect", d.unprotect)
                           .Set("wholeChip", d.wholeChip)
                           .Set("deviceEnd", d.deviceEnd)
                           .Set("bootSize", int{s.bootSize}))
        .Set("exitStatus", status);
    context.out << object.Text() << std::flush;
    return status;
  }
  std::ostream& out = context.out;
  out << "Adapter:        " << link.adapter << "\n";
  // The port as three hex digits (for example 3D4), with the bus kind taken from link.vga.
  out << "Port:           " << Hex(link.port, 3) << (link.vga ? " (VGA DDC)" : " (parallel)") << "\n";
  out << "Slaves found:  ";
  for (uint8_t slave : link.slaves) out << " " << Hex(slave, 2);
  out << "\nSlave address:  " << Hex(link.slaveAddress, 2) << " (kind " << int(link.slaveKind) << ")\n";
  out << "Chip id:        " << (!link.chipIdentified ? std::string("not identified") : Hex(link.chipId, 6))
      << ", variant " << Hex(link.chipVariant, 2) << "\n";
  out << "IAP answer:     " << int(link.iapAnswer) << "\n";
  out << "Flash id:       " << Hex(s.word, 4) << "\n";
  out << "Boot block:     " << bootBlock << "\n";
  out << "Device:         " << d.name << "\n";
  out << "  page size     " << d.pageSize << "\n";
  out << "  unprotect     " << (d.unprotect ? "yes" : "no") << "\n";
  out << "  whole chip    " << (d.wholeChip ? "yes" : "no") << "\n";
  out << "  end address   " << Hex(d.deviceEnd, 5) << "\n";
  out << "  boot size     " << Hex(s.bootSize, 4) << "\n";
  return status;
}

// A short chip command's result: its line on standard error (a failure
// even with -q), and with --json one object on standard output.
int FinishChipCommand(Context& context, Session& session, const char* command, const char* what,
                      const ChipCommandResult& result, const std::string& doneText) {
  std::string status, detail;
  // Each outcome picks the status word and detail for --json along with its line; the two failures
  // always go to standard error.
  switch (result.outcome) {
    case ChipCommandResult::Outcome::kDone:
      status = kDone;
      detail = doneText;
      context.Status() << what << ": " << doneText << "\n";
      break;
    case ChipCommandResult::Outcome::kChipError:
      status = kFail;
      detail = result.detail;
      context.err << what << ": " << result.detail << "\n";
      break;
    case ChipCommandResult::Outcome::kBusError:
      status = kFailed;
      detail = result.busError;
      context.err << what << ": " << kFailed << "\n" << result.busError << "\n";
      break;
  }
  // Every outcome except done gives kExitJobFailed; a late bus failure can still turn done into
  // kExitFileError.
  const int exit = session.Finish(result.Ok() ? kExitSuccess : kExitJobFailed);
  if (context.args.Has("json")) {
    Json object = Json::Object();
    object.Set("command", command)
        .Set("outcome", result.Ok() ? "success" : "failed")
        .Set("status", status)
        .Set("detail", detail)
        .Set("exitStatus", exit);
    context.out << object.Text() << std::flush;
  }
  return exit;
}

int RunErase(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  // The dry run needs the device's end address, so it comes after start-up; it shows the erase
  // step alone.
  if (context.args.Has("dry-run")) {
    const DeviceFacts device = session.connection->Device();
    const Json range = Json::Object().Set("devStart", 0).Set("devEnd", device.deviceEnd).Set("bufStart", 0);
    return ShowPlan(context, "erase", {EraseStep(device)}, range, session);
  }
  return FinishChipCommand(context, session, "erase", "Erase chip", EraseChip(), "done");
}

int RunLockBootBlock(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  const LockBootBlockResult result = LockBootBlock();
  // The connection is handed the lock's result before the session closes.
  session.connection->NoteBootState(result);
  return FinishChipCommand(context, session, "lock-boot-block", "Lock boot block", result, result.detail);
}

int RunRestart(Context& context) {
  Session session;
  if (auto status = StartSession(context, session)) return *status;
  return FinishChipCommand(context, session, "restart", "Restart device", RestartDevice(), "done");
}

int RunEnterIap(Context& context) {
  Session session;
  // Started without device set-up, so kNoIap comes back as no status, and only then does the reset
  // request follow.
  if (auto status = StartSession(context, session, false)) return *status;
  Connection& connection = *session.connection;
  if (session.iap) {
    context.Status() << "The chip's IAP firmware is running already.\n";
    return kExitSuccess;
  }
  InterruptCatcher interrupts;  // from here on Ctrl-C gives up, also while the user is asked
  // The request to reset the board is for the user: it shows even with -q.
  context.err << kResetText << "\n" << std::flush;
  // The Enter prompt appears only with the real standard error and a terminal for input; otherwise
  // the wait starts at once.
  if (&context.err == &std::cerr && StandardInputIsTerminal()) {
    context.err << "Press Enter, then reset the board (Ctrl-C gives up)." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  // Bounded like the chip's other waits, so that a board nobody resets does
  // not keep the program waiting for ever; Ctrl-C gives up at once.
  EnterIapResult result;
  try {
    // EnterIap calls this to learn whether Ctrl-C was pressed, and gives up when it was.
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
      context.err << kFailed << "\n" << result.busError << "\n";
      return kExitJobFailed;
  }
  // The firmware now runs, but set-up may still have found no usable device.
  if (!connection.Ready()) return ReportSetupProblem(context, connection);
  context.Status() << "The chip's IAP firmware is running; device " << connection.Setup().device->name
                   << " is ready.\n";
  return kExitSuccess;
}

// The range options shared by write, read and verify; the lists below take them by index.
constexpr OptionSpec kRangeOptions[] = {
    {"dev-start", 0, "ADDR", false, "First flash address, hexadecimal (default 0)"},
    {"dev-end", 0, "ADDR", false, "Last flash address, hexadecimal (default: the image's last address; for read, the device's)"},
    {"buf-start", 0, "ADDR", false, "First image address, hexadecimal (default 0)"},
};
constexpr OptionSpec kDryRunOption{
    "dry-run", 0, "", false,
    "Start the link and set the device up, then print the block plan (what would be streamed, programmed, "
    "compared, skipped, read or erased) on standard output and send the flash no command"};
constexpr OptionSpec kJsonResultOption{
    "json", 0, "", false,
    "Print the result on standard output as one JSON object (outcome, status, detail, range, compared or not, "
    "exit status); with --dry-run, the plan"};
constexpr OptionSpec kJsonChipOption{"json", 0, "", false,
                                     "Print the result on standard output as one JSON object (outcome, status, "
                                     "detail, exit status)"};
constexpr OptionSpec kWriteOptions[] = {
    kTypeOption,
    {"force", 0, "", false, "Write an image that lacks the marks of IAP support (it cannot be updated this way again)"},
    {"no-verify", 0, "", false, "Do not verify the flash against the image afterwards (Verify After Write is on by default)"},
    {"no-until-success", 0, "", false, "Do not write again after a difference (Write Till Success is on by default)"},
    {"verify", 0, "", false, "Verify After Write (the default)"},
    {"until-success", 0, "", false, "Write Till Success (the default)"},
    kRangeOptions[0], kRangeOptions[1], kRangeOptions[2], kDryRunOption, kJsonResultOption,
};
constexpr OptionSpec kVerifyOptions[] = {kTypeOption,     kRangeOptions[0], kRangeOptions[1],
                                         kRangeOptions[2], kDryRunOption,    kJsonResultOption};
constexpr OptionSpec kReadOptions[] = {
    kRangeOptions[0], kRangeOptions[1], kRangeOptions[2], kDryRunOption, kJsonResultOption,
    {"output-type", 0, "bin|hex", false,
     "Save as raw binary or Intel HEX (default: Intel HEX for a name ending in .hex, .ihx or .ihex, raw binary "
     "otherwise)"}};
constexpr OptionSpec kInfoOptions[] = {
    {"json", 0, "", false, "Print the facts on standard output as one JSON object"}};
constexpr OptionSpec kEraseOptions[] = {kDryRunOption, kJsonChipOption};
constexpr OptionSpec kChipOptions[] = {kJsonChipOption};

// The exit statuses each command may end with: the job commands and enter-iap add kExitCanceled,
// for Ctrl-C or giving up the wait.
constexpr int kJobStatuses[] = {kExitSuccess, kExitLinkFailed, kExitUsage, kExitFileError, kExitNoDevice, kExitJobFailed, kExitCanceled};
constexpr int kChipStatuses[] = {kExitSuccess, kExitLinkFailed, kExitUsage, kExitFileError, kExitNoDevice, kExitJobFailed};
constexpr int kEnterIapStatuses[] = {kExitSuccess,  kExitLinkFailed, kExitUsage,    kExitFileError,
                                     kExitNoDevice, kExitJobFailed,  kExitCanceled};

const Command kInfo{"info", "", "Show the link, the chip and the matched device",
                    "Starts the link, asks the chip's IAP firmware for its flash id and boot-block state, and shows\n"
                    "on standard output the port, the slave addresses found, the chip id and variant, the IAP\n"
                    "answer, the flash id, the boot block's state and the matched device entry with its values.",
                    kInfoOptions, 0, 0, kChipStatuses, RunInfo};
const Command kWrite{"write", "FILE", "Write an image file into the flash (Write Device)",
                     "Loads FILE, erases the device or marks its boot size, streams the image into the chip and has\n"
                     "it programmed, then verifies the flash against the image (Verify After Write). After a\n"
                     "difference it writes again from the differing 256-byte page and verifies again (Write Till\n"
                     "Success), at most three times for one page. The bytes from the boot size to the boot size +\n"
                     "0xFF are never programmed, nor is a locked boot block. A range outside the device or past\n"
                     "16 MiB of image is refused before anything is written. Ctrl-C stops the job and its chain.\n"
                     "Statuses and progress go to standard error. With --no-verify the run ends saying that the\n"
                     "flash was not compared.",
                     kWriteOptions, 1, 1, kJobStatuses, RunWrite};
const Command kRead{"read", "FILE", "Read the flash and save it as a binary or Intel HEX file (Read Device)",
                    "Has the chip read the device range and streams it into a new image, then saves the image as a\n"
                    "raw binary file, or as Intel HEX for a name ending in .hex, .ihx or .ihex or with\n"
                    "--output-type hex (FILE is opened for writing before the chip is read, and written only after a\n"
                    "successful read). FILE \"-\" writes the image alone to standard output. The simulated chip's\n"
                    "own flash file is refused.",
                    kReadOptions, 1, 1, kJobStatuses, RunRead};
const Command kVerify{"verify", "FILE", "Verify the flash against an image file (Verify Device)",
                      "Loads FILE and compares the device range with it; the first difference is reported with its\n"
                      "chip and image addresses.",
                      kVerifyOptions, 1, 1, kJobStatuses, RunVerify};
const Command kErase{"erase", "", "Erase the whole flash",
                     "Has the chip erase its whole flash (a locked boot block stays).", kEraseOptions, 0, 0,
                     kChipStatuses, RunErase};
const Command kLock{"lock-boot-block", "", "Lock the flash's boot block",
                    "Has the chip lock its boot block, then reads the boot block's state back.", kChipOptions, 0, 0,
                    kChipStatuses, RunLockBootBlock};
const Command kRestart{"restart", "", "Restart the chip", "Has the chip restart its firmware.", kChipOptions, 0, 0,
                       kChipStatuses, RunRestart};
// enter-iap takes no options of its own, hence the empty list.
const Command kEnterIap{"enter-iap", "", "Bring a chip whose IAP firmware is not running into it",
                        "Asks you to reset the board, waits (up to a minute in each phase; Ctrl-C gives up) for the\n"
                        "chip to answer on the bus lines, and then checks that its IAP firmware runs.",
                        {}, 0, 0, kEnterIapStatuses, RunEnterIap};

}  // namespace

// Each accessor returns the one static descriptor defined above.
const Command& InfoCommand() { return kInfo; }
const Command& WriteCommand() { return kWrite; }
const Command& ReadCommand() { return kRead; }
const Command& VerifyCommand() { return kVerify; }
const Command& EraseCommand() { return kErase; }
const Command& LockBootBlockCommand() { return kLock; }
const Command& RestartCommand() { return kRestart; }
const Command& EnterIapCommand() { return kEnterIap; }

}  // namespace morvane::cli
