#include "flash/Actionthread.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <thread>

#include "chiplink/i2c.h"
#include "chiplink/registers.h"
#include "flash/device.h"
#include "flash/iap.h"

namespace morvane {

int ChainPending = 0;
std::chrono::milliseconds DifferencePause{500};

namespace {

// The chain's cancel request, and the rewrites Write Till Success has made
// of each page in it. Both belong to the chain, not to one job, and are
// reset when a new chain starts.
std::atomic<bool> g_chainCanceled{false};
std::map<uint32_t, int> g_rewrites;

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
  ~OpenBurst() { Close(); }
  OpenBurst(const OpenBurst&) = delete;
  OpenBurst& operator=(const OpenBurst&) = delete;
  void Close() {
    if (open_) BurstEnd();
    open_ = false;
  }

 private:
  bool open_ = true;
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
    if (attempt < attempts) watch.Mended();  // the next attempt sends it all again
  }
  return run;
}

}  // namespace

void CancelJobs() { g_chainCanceled.store(true); }

template <typename Job>
ActionThread* StartJob(JobKind kind, TBuffer& image, int32_t bufStart, int32_t bufEnd, int32_t devStart,
                       int32_t devEnd, uint32_t pageSize, JobHost& host, bool startSuspended) {
  // Everything the job needs to know about the device is read here, on the
  // GUI thread, and the range planned before anything else happens.
  const bool unprotect = host.UnprotectFlag();
  const bool wholeChip = host.WholeChipFlag();
  const bool bootLocked = host.BootLocked();
  const BlockPlan plan =
      PlanBlocks({devStart, devEnd, bufStart}, {BootSize, bootLocked, host.DeviceEnd()},
                 kind == JobKind::kRead ? PlanUse::kRead : PlanUse::kWriteOrVerify);
  if (ChainPending == 0) {
    // A new chain: no cancel request and no rewrites of an earlier one.
    g_chainCanceled.store(false);
    g_rewrites.clear();
  }
  auto* job = new Job(image, bufStart, bufEnd, devStart, devEnd, pageSize, host);
  job->unprotect_ = unprotect;
  job->wholeChip_ = wholeChip;
  job->bootLocked_ = bootLocked;
  job->plan_ = plan;
  if (!startSuspended) job->Start();
  return job;
}

int32_t ReadRangeField(const std::string& text) {
  if (text.empty()) throw RangeFieldError("'0x' is not a valid integer value");
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      throw RangeFieldError("'0x" + text + "' is not a valid integer value");
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) throw RangeFieldError("'0x" + text + "' is not a valid integer value");
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

ActionThread::ActionThread(TBuffer& image, int32_t bufStart, int32_t bufEnd, int32_t devStart, int32_t devEnd,
                           uint32_t pageSize, JobHost& host)
    : WorkerThread(host),
      MainForm(host),
      BufStart(bufStart),
      BufEnd(bufEnd),
      DevStart(devStart),
      DevEnd(devEnd),
      PageSize(pageSize),
      Buffer(image) {
  MainForm.EnableCommands(false);
}

ActionThread::~ActionThread() = default;

bool ActionThread::CheckCanceled() {
  if (!Terminated() && !g_chainCanceled.load()) return false;
  Status = kCanceled;
  return true;
}

bool ActionThread::BusIntact() {
  if (!bus_.Failed()) return true;
  Status = kFailed;
  Detail = bus_.Text();
  return false;
}

void ActionThread::OnError(const std::string& what) {
  Status = kFailed;
  Detail = kJobError + what;
  HandOver(FollowUp::kNone);
}

void ActionThread::BeginJob() {
  bus_ = BusWatch();
  Synchronize([this] {
    MainForm.SetBusyCursor(true);
    MainForm.SetProgress(0);
    MainForm.SetStatusText(Status);
    MainForm.SetCancelEnabled(true);
  });
}

void ActionThread::ShowProgress() {
  Synchronize([this] {
    MainForm.ShowStatus(Status, Detail);
    MainForm.SetProgress(Progress);
  });
}

void ActionThread::ShowBuffer() {
  ShowProgress();
  Synchronize([this] { MainForm.ShowBuffer(Buffer); });
}

int32_t ActionThread::StepFor(int32_t n) {
  // Fewer than 96 bytes would make a step of 0: step at every byte instead.
  const int32_t step = n / kProgressSteps;
  return step > 0 ? step : 1;
}

bool ActionThread::Step() {
  if (CheckCanceled()) return false;
  ++Progress;
  ShowProgress();
  return true;
}

bool ActionThread::ReadFlash() {
  // Up to three attempts while the status is nonzero; the last status counts.
  const CommandRun run = RunAttempts(kCommandAttempts, [this] {
    return IapReadBlock(kReadWorkArea, static_cast<uint16_t>(PageSize), plan_.flashFirst, plan_.count);
  });
  if (run.Ok()) return true;
  Status = kFailed;
  Detail = run.busFailed ? run.busError : Format(kReadError, DevStart, static_cast<int>(PageSize), run.status);
  return false;
}

void ActionThread::PrepareReadStream(bool prepare) {
  if (prepare) MemPortPrepare();
  SetMemPointer(kReadChannel, kReadDataAddress);
  RegUpdateBits(kMemControl, 0x10, true);
}

template <typename Take>
bool ActionThread::StreamOut(bool prepare, Take take, bool& stopped) {
  const int32_t progressBefore = Progress;
  const int32_t count = static_cast<int32_t>(plan_.count);
  const int32_t step = StepFor(count);
  for (int attempt = 1;; ++attempt) {
    const BusWatch watch;
    stopped = false;
    PrepareReadStream(prepare);
    {
      OpenBurst burst(kMemData);
      for (int32_t i = 0; i < count; ++i) {
        if (!take(i, I2cReadNext())) {
          stopped = true;
          break;
        }
        if (i % step == 0) {
          if (!Step()) return false;
          if (!I2cBurstIntact()) break;
        }
      }
    }
    if (!watch.Failed()) return true;
    if (attempt == kBurstAttempts) return BusIntact();
    // The bytes cannot be trusted: the pointer is loaded again and the
    // whole range streamed again.
    watch.Mended();
    Progress = progressBefore;
  }
}

void ActionThread::EndJob() {
  // A cancel that came after the job's last checkpoint still ends the chain:
  // no follow-up job starts.
  if (followUp_ != FollowUp::kNone && (Terminated() || g_chainCanceled.load())) {
    if (followUp_ == FollowUp::kVerify && Status == kDone) {
      Status = kCanceled;
      Detail = kNotVerified;
    }
    followUp_ = FollowUp::kNone;
  }
  // Every job that ends without handing over ends the chain.
  if (followUp_ == FollowUp::kNone) ChainPending = 0;
  MainForm.SetCancelEnabled(false);
  MainForm.SetProgress(0);
  MainForm.SetStatusText(Status);
  MainForm.SetBusyCursor(false);
  if (ChainPending != 1) {
    MainForm.EnableCommands(true);
    if (MainForm.BootLocked()) MainForm.SetLockBootBlockEnabled(false);
  }
  MainForm.JobEnded(Status, Detail);

  // The hand-over comes after this job's own end, so that the follow-up
  // job's beginning (its Cancel button) is not undone by it.
  if (followUp_ == FollowUp::kNone) return;
  TBuffer* image = MainForm.Buffer();
  if (followUp_ == FollowUp::kWrite) {
    MainForm.SetRangeText(RangeField::kDevStart, nextDevStart_);
    MainForm.SetRangeText(RangeField::kBufStart, nextBufStart_);
  }
  try {
    if (!image) throw RangeFieldError("there is no image to work on");
    StartJobFromFields(followUp_ == FollowUp::kVerify ? JobKind::kVerify : JobKind::kWrite, *image, MainForm);
  } catch (const std::exception& e) {
    ChainPending = 0;
    MainForm.EnableCommands(true);
    if (MainForm.BootLocked()) MainForm.SetLockBootBlockEnabled(false);
    MainForm.JobEnded(kFailed, e.what());
  }
}

void WriteThread::Execute() {
  BeginJob();
  if (plan_.empty) return;
  const int32_t n = static_cast<int32_t>(plan_.count);

  Status = kDownloading;
  Progress = 1;
  ShowProgress();
  if (CheckCanceled()) return;

  if (unprotect_) {
    const uint8_t status = IapSetProtection(0);
    if (!BusIntact()) return;
    if (status != 0) {
      Detail = kUnprotectError;
      Status = kFail;
      return;
    }
  }
  if (wholeChip_) {
    const uint8_t status = IapEraseChip();
    if (!BusIntact()) return;
    if (status != 0) {
      Detail = kEraseError;
      Status = kFail;
      return;
    }
  } else {
    IapSetMark(BootSize, 0);  // its status is the chip's business, but it must have reached the chip
    if (!BusIntact()) return;
  }

  Progress = 2;
  ShowProgress();
  if (CheckCanceled()) return;

  // Stream the image bytes of the range into chip memory. A stream the bus
  // spoiled (a byte the chip did not take) is sent again from its start.
  const int32_t progressBefore = Progress;
  const int32_t step = StepFor(n);
  for (int attempt = 1;; ++attempt) {
    const BusWatch watch;
    MemPortPrepare();
    SetMemPointer(kWriteChannel, plan_.streamAddress);
    RegWrite(kMemPointerLoad, 0x82);
    {
      OpenBurst burst(kMemData);
      for (int32_t i = 0; i < n; ++i) {
        if (i % step == 0) {
          if (!Step()) return;
          if (!I2cBurstIntact()) break;
        }
        I2cBurstByte(Buffer.ByteAt(plan_.imageFirst + static_cast<uint32_t>(i)));
      }
    }
    MemWriteFinish();
    if (!watch.Failed()) break;
    if (attempt == kBurstAttempts) {
      BusIntact();
      return;
    }
    watch.Mended();
    Progress = progressBefore;
  }

  Status = kWriting;
  ShowProgress();

  // Program the planned blocks, each up to three attempts while its status
  // is nonzero. Nothing outside them is programmed.
  uint8_t failed = 0;
  for (int b = 0; b < plan_.blockCount; ++b) {
    const FlashBlock& block = plan_.blocks[b];
    const CommandRun run = RunAttempts(kCommandAttempts, [&] {
      return IapProgramBlock(block.workArea, static_cast<uint16_t>(PageSize), block.first, block.count);
    });
    if (run.busFailed) {
      BusIntact();
      return;
    }
    if (run.status != 0 && failed == 0) failed = run.status;
  }
  if (!BusIntact()) return;

  if (failed != 0) {
    // Programming failed three times: say so, and let a verify job (when
    // one follows) find and, with Write Till Success, repair the damage.
    Detail = Format(kProgramError, failed);
    Status = kFail;
  } else {
    Status = kDone;
    if (plan_.bootBlockKept) Detail = Format(kBootBlockKept, plan_.keptFirst, plan_.keptLast);
  }
  Progress = 100;
  ShowProgress();

  bool verify = false;
  Synchronize([&] { verify = MainForm.VerifyAfterWrite(); });
  if (verify) {
    ChainPending = 1;
    HandOver(FollowUp::kVerify);
  }
}

void ReadThread::Execute() {
  BeginJob();
  if (plan_.empty) return;
  const int32_t n = static_cast<int32_t>(plan_.count);

  Status = kReading;
  Progress = 1;
  ShowProgress();
  if (CheckCanceled()) return;

  Buffer.ResetForRead(static_cast<int32_t>(plan_.imageFirst) + n);

  Progress = 2;
  ShowProgress();
  if (CheckCanceled()) return;

  if (!ReadFlash()) return;
  bool stopped = false;
  const uint32_t first = plan_.imageFirst;
  if (!StreamOut(
          true,
          [&](int32_t i, uint8_t byte) {
            Buffer[first + static_cast<uint32_t>(i)] = byte;
            return true;
          },
          stopped))
    return;
  if (!BusIntact()) return;

  Progress = 98;
  ShowProgress();
  ShowBuffer();
  Status = kSuccess;
  Progress = 100;
  ShowProgress();
}

void VerifyThread::Execute() {
  BeginJob();
  if (plan_.empty) return;

  Status = kVerifying;
  ShowProgress();
  Progress = 2;
  ShowProgress();
  if (CheckCanceled()) return;

  if (!ReadFlash()) return;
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
            if ((skipFirst <= f && f <= skipLast) || chip == Buffer.ByteAt(imageFirst + static_cast<uint32_t>(i)))
              return true;
            differsAt = i;
            return false;
          },
          stopped))
    return;
  if (!stopped) differsAt = -1;

  if (differsAt < 0) {
    ChainPending = 0;
    // The mark goes first, so that "SUCCESS!" is never shown for a verify
    // whose mark then fails to reach the chip.
    IapSetMark(BootSize, 1);
    if (!BusIntact()) return;
    Status = kSuccess;
    ShowProgress();
    return;
  }

  const uint32_t flashAddress = flashFirst + static_cast<uint32_t>(differsAt);
  const uint32_t imageAddress = plan_.ImageAddress(flashAddress);
  Detail = Format(kDifferenceText, flashAddress, imageAddress);
  Status = kFailed;
  ShowProgress();
  std::this_thread::sleep_for(DifferencePause);

  bool again = false;
  Synchronize([&] { again = MainForm.WriteTillSuccess(); });
  if (!again || ChainPending != 1) return;
  const uint32_t page = flashAddress & ~0xFFu;
  if (g_rewrites[page] >= kRewritesPerPage) {
    // A cell that never takes its value would keep the chain going for ever.
    Detail += "\n" + Format(kPageStillDiffers, page, kRewritesPerPage);
    return;
  }
  ++g_rewrites[page];
  const BlockPlan::Start next = plan_.RewriteFrom(flashAddress, wholeChip_);
  nextDevStart_ = Format("%X", next.dev);
  nextBufStart_ = Format("%X", next.buf);
  HandOver(FollowUp::kWrite);
}

ActionThread* StartWrite(TBuffer& image, int32_t bufStart, int32_t bufEnd, int32_t devStart, int32_t devEnd,
                         uint32_t pageSize, JobHost& host, bool startSuspended) {
  return StartJob<WriteThread>(JobKind::kWrite, image, bufStart, bufEnd, devStart, devEnd, pageSize, host,
                               startSuspended);
}

ActionThread* StartRead(TBuffer& image, int32_t bufStart, int32_t bufEnd, int32_t devStart, int32_t devEnd,
                        uint32_t pageSize, JobHost& host, bool startSuspended) {
  return StartJob<ReadThread>(JobKind::kRead, image, bufStart, bufEnd, devStart, devEnd, pageSize, host,
                              startSuspended);
}

ActionThread* StartVerify(TBuffer& image, int32_t bufStart, int32_t bufEnd, int32_t devStart, int32_t devEnd,
                          uint32_t pageSize, JobHost& host, bool startSuspended) {
  return StartJob<VerifyThread>(JobKind::kVerify, image, bufStart, bufEnd, devStart, devEnd, pageSize, host,
                                startSuspended);
}

ActionThread* StartJobFromFields(JobKind kind, TBuffer& image, JobHost& host) {
  host.SetStatusText("");
  const int32_t pageSize = host.SelectedPageSize();
  const int32_t devStart = ReadRangeField(host.RangeText(RangeField::kDevStart));
  const int32_t devEnd = ReadRangeField(host.RangeText(RangeField::kDevEnd));
  const int32_t bufStart = ReadRangeField(host.RangeText(RangeField::kBufStart));
  const int32_t bufEnd = ReadRangeField(host.RangeText(RangeField::kBufEnd));
  ActionThread* job = nullptr;
  switch (kind) {
    case JobKind::kWrite:
      job = StartWrite(image, bufStart, bufEnd, devStart, devEnd, static_cast<uint32_t>(pageSize), host, false);
      break;
    case JobKind::kRead:
      job = StartRead(image, bufStart, bufEnd, devStart, devEnd, static_cast<uint32_t>(pageSize), host, false);
      break;
    case JobKind::kVerify:
      job = StartVerify(image, bufStart, bufEnd, devStart, devEnd, static_cast<uint32_t>(pageSize), host, false);
      break;
  }
  host.SetJob(job);
  return job;
}

}  // namespace morvane
