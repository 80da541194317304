#include "flash/jobs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "chiplink/i2c.h"
#include "chiplink/registers.h"
#include "flash/iap.h"
#include "flash/restart_mark.h"

namespace morvane {
namespace {

std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// An open burst that is closed on every way out of a stream.
class OpenBurst {
 public:
  explicit OpenBurst(uint8_t reg) { BurstBegin(reg); }
  ~OpenBurst() { BurstEnd(); }
  OpenBurst(const OpenBurst&) = delete;
  OpenBurst& operator=(const OpenBurst&) = delete;
};

// A chip command run up to `attempts` times while it fails: a nonzero
// status, or a bus failure in it. The failures of an attempt that a later
// one made good are mended.
struct CommandRun {
  uint8_t status = 0;
  bool busFailed = false;
  std::string busError;
  bool Ok() const { return status == 0 && !busFailed; }
};

template <typename Command>
CommandRun RunAttempts(int attempts, Command command) {
  CommandRun run;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const BusWatch watch;
    run.status = command();
    run.busFailed = watch.Failed();
    run.busError = run.busFailed ? watch.Text() : std::string();
    if (run.Ok()) return run;
    // A chip that did not finish, or that holds the bus, is not asked again:
    // another attempt would only fail behind it and bury the reason.
    if (run.busFailed) {
      const BusFailure failure = watch.First();
      if (failure.kind == BusFailure::Kind::kHandshake || failure.cause == BusFailure::Cause::kSdaHeld ||
          failure.cause == BusFailure::Cause::kSclHeld)
        return run;
    }
    if (attempt < attempts) watch.Mended();  // the next attempt sends it all again
  }
  return run;
}

// Fewer than 96 bytes would make a step of 0: step at every byte instead.
int32_t StepFor(int32_t n) {
  const int32_t step = n / kProgressSteps;
  return step > 0 ? step : 1;
}

PlanSettings SettingsOf(const DeviceFacts& device) {
  return {device.bootSize, device.bootLocked, device.deviceEnd};
}

}  // namespace

// One chain on the worker thread: the jobs one after the other, each with
// its status, detail and progress, and what the chain carries from one to
// the next (the range of a rewrite, the rewrites made of each page).
class JobRunner::Chain {
 public:
  Chain(const JobRequest& request, const BlockPlan& plan, JobObserver& observer, const std::atomic<bool>& cancel,
        std::chrono::milliseconds differencePause)
      : request_(request),
        plan_(plan),
        image_(*request.image),
        observer_(observer),
        cancel_(cancel),
        differencePause_(differencePause) {}

  JobResult Run();

 private:
  // What a job of the chain asks for when it ends.
  enum class Next { kEnd, kVerify, kRewrite };

  Next Write();
  Next Read();
  Next Verify();

  bool CheckCanceled();
  bool BusIntact();
  // True while the chip has not restarted since the chain began (its mark
  // is kept); otherwise "FAILED!" with the reason.
  bool ChipKept();
  void BeginJob(JobKind kind);
  void ShowProgress() {
    observer_.OnStatus(status_, detail_);
    observer_.OnProgress(progress_, 100);
  }
  bool Step();
  bool ReadFlash();
  template <typename Begin, typename Each, typename End>
  bool Stream(bool stepFirst, Begin begin, Each each, End end, bool& stopped);
  template <typename Take>
  bool StreamOut(bool prepare, Take take, bool& stopped);
  JobResult Result(JobKind last, bool compared) const;

  JobRequest request_;
  BlockPlan plan_;
  TBuffer& image_;
  JobObserver& observer_;
  const std::atomic<bool>& cancel_;
  std::chrono::milliseconds differencePause_;

  std::string status_, detail_;
  int32_t progress_ = 0;
  BusWatch bus_;
  // Write Till Success: where the next write starts, and how often each page
  // has been written again.
  BlockPlan::Start rewrite_{0, 0};
  std::map<uint32_t, int> rewrites_;
  // The last verify compared the whole range, or up to a difference.
  bool compared_ = false;
  // Left in chip memory when the chain begins, checked before what a job
  // read or did counts.
  RestartMark mark_;
};

bool JobRunner::Chain::CheckCanceled() {
  if (!cancel_.load()) return false;
  status_ = kCanceled;
  return true;
}

bool JobRunner::Chain::BusIntact() {
  if (!bus_.Failed()) return true;
  status_ = kFailed;
  detail_ = bus_.Text();
  return false;
}

bool JobRunner::Chain::ChipKept() {
  const RestartMark::State state = mark_.Check();
  if (!BusIntact()) return false;
  if (state == RestartMark::State::kKept) return true;
  status_ = kFailed;
  detail_ = kChipRestartedText;
  return false;
}

void JobRunner::Chain::BeginJob(JobKind kind) {
  bus_ = BusWatch();
  compared_ = false;
  status_.clear();
  detail_.clear();
  progress_ = 0;
  observer_.OnJobBegun(kind);
  observer_.OnProgress(0, 100);
}

bool JobRunner::Chain::Step() {
  if (CheckCanceled()) return false;
  ++progress_;
  ShowProgress();
  return true;
}

bool JobRunner::Chain::ReadFlash() {
  // Up to three attempts while the status is nonzero; the last status counts.
  const CommandRun run = RunAttempts(kCommandAttempts, [this] {
    return IapReadBlock(kReadWorkArea, static_cast<uint16_t>(request_.pageSize), plan_.flashFirst, plan_.count);
  });
  if (run.Ok()) return true;
  status_ = kFailed;
  detail_ = run.busFailed ? run.busError
                          : Format(kReadError, request_.devStart, static_cast<int>(request_.pageSize), run.status);
  return false;
}

// Streams the plan's bytes through one burst on the memory data register,
// with progress stepping (a checkpoint at every step-th byte, before or
// after the byte). begin(from) points chip memory at byte `from`, each(i)
// moves byte i (false: stop early, `stopped`), end() follows the burst.
//
// A byte the bus spoiled (refused, or read without its address taken) and
// every byte after it in the burst cannot be trusted; the bytes before it
// can. The stream then goes on from the spoiled byte, its pointer loaded
// again there, so that a rare glitch costs a resend of the rest, not of the
// whole. Bounded: kBurstAttempts tries in a row that get no further, or
// more resumes than the stream could need for ordinary noise (16 and one per
// 16 bytes), end it failed (status and detail say how); false then, and
// when cancelled.
template <typename Begin, typename Each, typename End>
bool JobRunner::Chain::Stream(bool stepFirst, Begin begin, Each each, End end, bool& stopped) {
  const int32_t progressBefore = progress_;
  const int32_t count = static_cast<int32_t>(plan_.count);
  const int32_t step = StepFor(count);
  const int maxResumes = 16 + count / 16;
  int32_t from = 0;
  int resumes = 0, stuck = 0;
  for (;;) {
    const BusWatch watch;
    stopped = false;
    begin(from);
    {
      OpenBurst burst(kMemData);
      for (int32_t i = from; i < count; ++i) {
        const bool checkpoint = i % step == 0;
        if (checkpoint && stepFirst) {
          if (!I2cBurstIntact()) break;
          if (!Step()) return false;
        }
        if (!each(i)) {
          stopped = true;
          break;
        }
        if (checkpoint && !stepFirst) {
          if (!Step()) return false;
          if (!I2cBurstIntact()) break;
        }
      }
    }
    end();
    if (!watch.Failed()) return true;
    const BusFailure failure = watch.First();
    int32_t spoiled = from;
    if (failure.kind == BusFailure::Kind::kBurstWrite || failure.kind == BusFailure::Kind::kBurstRead)
      spoiled = std::min<int64_t>(int64_t{from} + failure.byte, count);
    stuck = spoiled > from ? 0 : stuck + 1;
    if (stuck >= kBurstAttempts || ++resumes > maxResumes) return BusIntact();
    // The bytes before the spoiled one are in place: the stream goes on
    // from it, with the progress it had there.
    watch.Mended();
    from = spoiled;
    progress_ = progressBefore + (from + step - 1) / step;
  }
}

// Streams the plan's bytes out of chip memory (from the read work area),
// handing each to `take` (index, byte), which answers false to stop early.
template <typename Take>
bool JobRunner::Chain::StreamOut(bool prepare, Take take, bool& stopped) {
  return Stream(
      false,
      [&](int32_t from) {
        if (prepare) MemPortPrepare();
        SetMemPointer(kReadChannel, kReadDataAddress + static_cast<uint32_t>(from));
        RegUpdateBits(kMemControl, 0x10, true);
      },
      [&](int32_t i) { return take(i, I2cReadNext()); }, [] {}, stopped);
}

JobRunner::Chain::Next JobRunner::Chain::Write() {
  BeginJob(JobKind::kWrite);

  status_ = kDownloading;
  progress_ = 1;
  ShowProgress();
  if (CheckCanceled()) return Next::kEnd;

  if (request_.device.unprotect) {
    const uint8_t status = IapSetProtection(0);
    if (!BusIntact()) return Next::kEnd;
    if (status != 0) {
      detail_ = kUnprotectError;
      status_ = kFail;
      return Next::kEnd;
    }
  }
  if (request_.device.wholeChip) {
    const uint8_t status = IapEraseChip();
    if (!BusIntact()) return Next::kEnd;
    if (status != 0) {
      detail_ = kEraseError;
      status_ = kFail;
      return Next::kEnd;
    }
  } else {
    IapSetMark(request_.device.bootSize, 0);  // its status is the chip's business, but it must have reached the chip
    if (!BusIntact()) return Next::kEnd;
  }

  progress_ = 2;
  ShowProgress();
  if (CheckCanceled()) return Next::kEnd;

  // Stream the image bytes of the range into chip memory.
  bool stopped = false;
  if (!Stream(
          true,
          [&](int32_t from) {
            MemPortPrepare();
            SetMemPointer(kWriteChannel, plan_.streamAddress + static_cast<uint32_t>(from));
            RegWrite(kMemPointerLoad, 0x82);
          },
          [&](int32_t i) {
            I2cBurstByte(image_.ByteAt(plan_.imageFirst + static_cast<uint32_t>(i)));
            return true;
          },
          [] { MemWriteFinish(); }, stopped))
    return Next::kEnd;
  // A chip that restarted has lost the stream.
  if (!ChipKept()) return Next::kEnd;

  status_ = kWriting;
  ShowProgress();

  // Program the planned blocks, each up to three attempts while its status
  // is nonzero. Nothing outside them is programmed.
  uint8_t failed = 0;
  for (int b = 0; b < plan_.blockCount; ++b) {
    const FlashBlock& block = plan_.blocks[b];
    const CommandRun run = RunAttempts(kCommandAttempts, [&] {
      return IapProgramBlock(block.workArea, static_cast<uint16_t>(request_.pageSize), block.first, block.count);
    });
    if (run.busFailed) {
      BusIntact();
      return Next::kEnd;
    }
    if (run.status != 0 && failed == 0) failed = run.status;
  }
  if (!BusIntact()) return Next::kEnd;
  // A chip that restarted while it programmed has programmed who knows what.
  if (!ChipKept()) return Next::kEnd;

  if (failed != 0) {
    // Programming failed three times: say so, and let a verify (when one
    // follows) find and, with Write Till Success, repair the damage.
    detail_ = Format(kProgramError, failed);
    status_ = kFail;
  } else {
    status_ = kDone;
    if (plan_.bootBlockKept) detail_ = Format(kBootBlockKept, plan_.keptFirst, plan_.keptLast);
  }
  progress_ = 100;
  ShowProgress();
  return request_.options.verifyAfterWrite ? Next::kVerify : Next::kEnd;
}

JobRunner::Chain::Next JobRunner::Chain::Read() {
  BeginJob(JobKind::kRead);
  const int32_t n = static_cast<int32_t>(plan_.count);

  status_ = kReading;
  progress_ = 1;
  ShowProgress();
  if (CheckCanceled()) return Next::kEnd;

  image_.ResetForRead(static_cast<int32_t>(plan_.imageFirst) + n);

  progress_ = 2;
  ShowProgress();
  if (CheckCanceled()) return Next::kEnd;

  if (!ReadFlash()) return Next::kEnd;
  bool stopped = false;
  const uint32_t first = plan_.imageFirst;
  if (!StreamOut(
          true,
          [&](int32_t i, uint8_t byte) {
            image_[first + static_cast<uint32_t>(i)] = byte;
            return true;
          },
          stopped))
    return Next::kEnd;
  if (!BusIntact()) return Next::kEnd;
  // What a restarted chip streams out is what power-on left in its memory.
  if (!ChipKept()) return Next::kEnd;

  progress_ = 98;
  ShowProgress();
  observer_.OnImageRead(image_);
  status_ = kSuccess;
  progress_ = 100;
  ShowProgress();
  return Next::kEnd;
}

JobRunner::Chain::Next JobRunner::Chain::Verify() {
  BeginJob(JobKind::kVerify);

  status_ = kVerifying;
  ShowProgress();
  progress_ = 2;
  ShowProgress();
  if (CheckCanceled()) return Next::kEnd;

  if (!ReadFlash()) return Next::kEnd;
  // Compare every planned byte but the skipped ones, flash address by flash
  // address, each with the image byte that goes with it.
  const uint32_t skipFirst = plan_.skipFirst, skipLast = plan_.skipLast;
  const uint32_t flashFirst = plan_.flashFirst, imageFirst = plan_.imageFirst;
  int32_t differsAt = -1;
  bool stopped = false;
  if (!StreamOut(
          false,  // the verify's stream needs no port preparation
          [&](int32_t i, uint8_t chip) {
            const uint32_t f = flashFirst + static_cast<uint32_t>(i);
            if ((skipFirst <= f && f <= skipLast) || chip == image_.ByteAt(imageFirst + static_cast<uint32_t>(i)))
              return true;
            differsAt = i;
            return false;
          },
          stopped))
    return Next::kEnd;
  if (!stopped) differsAt = -1;
  if (!ChipKept()) return Next::kEnd;
  compared_ = true;

  if (differsAt < 0) {
    // The mark goes first, so that "SUCCESS!" is never shown for a verify
    // whose mark then fails to reach the chip.
    IapSetMark(request_.device.bootSize, 1);
    if (!BusIntact()) return Next::kEnd;
    status_ = kSuccess;
    ShowProgress();
    return Next::kEnd;
  }

  const uint32_t flashAddress = flashFirst + static_cast<uint32_t>(differsAt);
  const uint32_t imageAddress = plan_.ImageAddress(flashAddress);
  detail_ = Format(kDifferenceText, flashAddress, imageAddress);
  status_ = kFailed;
  ShowProgress();
  std::this_thread::sleep_for(differencePause_);

  // Only a verify inside a write's chain writes again.
  if (request_.kind != JobKind::kWrite || !request_.options.writeTillSuccess) return Next::kEnd;
  const uint32_t page = flashAddress & ~0xFFu;
  if (rewrites_[page] >= kRewritesPerPage) {
    // A cell that never takes its value would keep the chain going for ever.
    detail_ += "\n" + Format(kPageStillDiffers, page, kRewritesPerPage);
    return Next::kEnd;
  }
  ++rewrites_[page];
  rewrite_ = plan_.RewriteFrom(flashAddress, request_.device.wholeChip);
  return Next::kRewrite;
}

JobResult JobRunner::Chain::Result(JobKind last, bool compared) const {
  JobResult result;
  result.status = status_;
  result.detail = detail_;
  result.compared = compared;
  result.bootBlockKept = plan_.bootBlockKept && request_.kind == JobKind::kWrite;
  result.keptFirst = plan_.keptFirst;
  result.keptLast = plan_.keptLast;
  if (status_ == kCanceled)
    result.outcome = JobResult::Outcome::kCanceled;
  else if (status_ == kSuccess)
    result.outcome = JobResult::Outcome::kSuccess;
  else if (status_ == kDone && last == JobKind::kWrite)
    result.outcome = JobResult::Outcome::kDoneUncompared;
  else
    result.outcome = JobResult::Outcome::kFailed;
  if (result.bootBlockKept && result.Ok() && result.detail.empty())
    result.detail = Format(kBootBlockKept, plan_.keptFirst, plan_.keptLast);
  // A write that nothing compared says so, wherever its "Done" is shown.
  if (result.outcome == JobResult::Outcome::kDoneUncompared)
    result.detail += (result.detail.empty() ? "" : "\n") + std::string(kNotCompared);
  return result;
}

JobResult JobRunner::Chain::Run() {
  JobKind kind = request_.kind;
  try {
    // The mark goes first: a chip that restarts from here on is noticed.
    {
      const BusWatch watch;
      if (!mark_.Leave()) {
        status_ = kFailed;
        detail_ = watch.Text();
        return Result(kind, false);
      }
    }
    for (;;) {
      Next next = Next::kEnd;
      switch (kind) {
        case JobKind::kWrite: next = Write(); break;
        case JobKind::kRead: next = Read(); break;
        case JobKind::kVerify: next = Verify(); break;
      }
      // A cancel that came after the job's last checkpoint still ends the
      // chain: nothing further starts.
      if (next != Next::kEnd && cancel_.load()) {
        if (next == Next::kVerify && status_ == kDone) {
          status_ = kCanceled;
          detail_ = kNotVerified;
        }
        next = Next::kEnd;
      }
      if (next == Next::kEnd) return Result(kind, compared_ && status_ != kCanceled);
      if (next == Next::kVerify) {
        kind = JobKind::kVerify;
        continue;
      }
      // Write Till Success: the range from the differing page on, planned
      // as any write's; a range that cannot be planned ends the chain.
      try {
        plan_ = PlanBlocks({static_cast<int32_t>(rewrite_.dev), request_.devEnd, static_cast<int32_t>(rewrite_.buf)},
                           SettingsOf(request_.device), PlanUse::kWriteOrVerify);
      } catch (const RangeError& error) {
        detail_ += "\n";
        detail_ += error.what();
        return Result(JobKind::kVerify, compared_);
      }
      observer_.OnRewrite(rewrite_.dev, rewrite_.buf);
      kind = JobKind::kWrite;
    }
  } catch (const std::bad_alloc&) {
    status_ = kFailed;
    detail_ = std::string(kJobError) + "not enough memory";
  } catch (const std::exception& error) {
    status_ = kFailed;
    detail_ = std::string(kJobError) + error.what();
  } catch (...) {
    status_ = kFailed;
    detail_ = std::string(kJobError) + "an unknown error";
  }
  return Result(kind, false);
}

JobRunner::JobRunner(JobObserver& observer) : observer_(observer) {}

JobRunner::~JobRunner() {
  Cancel();
  Join();
}

bool JobRunner::Start(const JobRequest& request, JobResult* refused) {
  Join();  // a chain that has sent its result may still be leaving its thread
  auto refuse = [&](const std::string& why, bool empty) {
    if (refused) {
      *refused = JobResult();
      refused->outcome = JobResult::Outcome::kRefused;
      refused->detail = why;
      refused->emptyRange = empty;
    }
    return false;
  };
  if (!request.image) return refuse(kNoImage, false);
  BlockPlan plan;
  try {
    plan = PlanBlocks({request.devStart, request.devEnd, request.bufStart}, SettingsOf(request.device),
                      request.kind == JobKind::kRead ? PlanUse::kRead : PlanUse::kWriteOrVerify);
  } catch (const RangeError& error) {
    return refuse(error.what(), false);
  }
  if (plan.empty) return refuse(kEmptyRange, true);

  cancel_.store(false);
  running_.store(true);
  std::lock_guard lock(threadMutex_);
  thread_ = std::thread([this, request, plan, pause = differencePause_] {
    JobResult result;
    {
      Chain chain(request, plan, observer_, cancel_, pause);
      result = chain.Run();
    }
    running_.store(false);
    observer_.OnResult(result);
  });
  return true;
}

void JobRunner::Cancel() { cancel_.store(true); }

void JobRunner::Join() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void JobRunner::Wait() { Join(); }

}  // namespace morvane
