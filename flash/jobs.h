#pragma once
// The jobs: Write Device, Read Device and Verify Device. A job moves bytes
// between the image and the flash in two stages: the IAP firmware copies
// flash to or from a work area in chip memory, and the job streams the bytes
// between that work area and the image in one long burst, with progress and
// a cancel checkpoint about 96 times per transfer. A write can go on to a
// verify (Verify After Write), and a verify that finds a difference to a new
// write from the differing 256-byte page (Write Till Success): together, a
// chain.
//
// A chain is asked for with one JobRequest, complete and fixed when it
// starts: nothing a front end shows or holds is read again while it runs.
// The chain answers with events to a JobObserver and, last of all, one
// JobResult. A JobRunner owns the chain, its worker thread and its state.
//
// Rules for callers:
// - One chain at a time per bus; the short chip commands wait until no chain
//   runs (they would use the bus without the chain's knowledge).
// - The request's image belongs to the caller and must live, unchanged by
//   anyone else, until the result has arrived: a write and a verify read it,
//   a read fills it.
// - Events come from the runner's worker thread, in order; each front end
//   carries them to where it shows them. OnResult is the last call a chain
//   makes to its observer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "flash/blockplan.h"
#include "image/buffer.h"

namespace morvane {

enum class JobKind { kWrite, kRead, kVerify };

// What device set-up found out about the flash, as a job needs it.
struct DeviceFacts {
  uint32_t deviceEnd = kLastFlashAddress;  // the device's last flash address
  bool unprotect = false;                  // unprotect before writing
  bool wholeChip = false;                  // erased and written as a whole
  uint16_t bootSize = 0x4000;              // the boot area; the 256 bytes after it are never touched
  bool bootLocked = false;                 // the chip reported its boot block locked
};

struct JobOptions {
  bool verifyAfterWrite = true;  // a write goes on to a verify
  bool writeTillSuccess = true;  // a verify in a write's chain writes again from a difference
};

struct JobRequest {
  JobKind kind = JobKind::kWrite;
  TBuffer* image = nullptr;  // not owned; see the rules above
  // The range as numbers: flash devStart .. devEnd (inclusive) pairs with
  // image bytes from bufStart on. bufEnd is kept as given; no job uses it.
  int32_t devStart = 0, devEnd = 0, bufStart = 0, bufEnd = 0;
  uint32_t pageSize = 0;  // the device's page size, for the block commands
  DeviceFacts device;
  JobOptions options;
};

struct JobResult {
  enum class Outcome {
    kSuccess,         // read, or the flash compared equal
    kDoneUncompared,  // written, and the flash was not compared with the image
    kFailed,          // the chip refused, a difference, the bus failed: detail says which
    kCanceled,        // stopped on request
    kRefused,         // nothing started: detail says why
  };
  Outcome outcome = Outcome::kRefused;
  std::string status;  // the job's last status text ("SUCCESS!", "Done", "FAILED!", ...)
  // What went wrong, or what was left as it was (a locked boot block, a
  // flash not compared with the image); may be empty.
  std::string detail;
  bool compared = false;  // the flash was compared with the image in the end
  // A range with nothing in it (the device end does not lie above the
  // start): refused, and status stays empty.
  bool emptyRange = false;
  // A locked boot block that the write left as it was (flash keptFirst ..
  // keptLast); said in detail too.
  bool bootBlockKept = false;
  uint32_t keptFirst = 0, keptLast = 0;
  bool Ok() const { return outcome == Outcome::kSuccess || outcome == Outcome::kDoneUncompared; }
};

// What a chain tells while it runs. Every call comes from the worker thread.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // A job of the chain begins (its progress is back at 0, its status empty).
  virtual void OnJobBegun(JobKind /*kind*/) {}
  // Progress of the running job: done of total (total is 100; done may run
  // past it on short ranges, which shows as full).
  virtual void OnProgress(int /*done*/, int /*total*/) {}
  // The running job's status with its detail.
  virtual void OnStatus(const std::string& /*status*/, const std::string& /*detail*/) {}
  // Write Till Success: the chain writes again from flash address `flash`,
  // image address `image`.
  virtual void OnRewrite(uint32_t /*flash*/, uint32_t /*image*/) {}
  // A read has filled the request's image with what it read back.
  virtual void OnImageRead(const TBuffer& /*image*/) {}
  // The chain has ended. Nothing is sent after this.
  virtual void OnResult(const JobResult& result) = 0;
};

// Write Till Success: how often one 256-byte page is written again before
// the chain gives up on it.
inline constexpr int kRewritesPerPage = 3;

class JobRunner {
 public:
  explicit JobRunner(JobObserver& observer);
  // Cancels a running chain and waits for it.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Plans the request and starts its chain on a worker thread. A request
  // that cannot be done right (a range outside the device, an image range
  // past 16 MiB, nothing but never-programmed bytes, no image, an empty
  // range) starts nothing: the answer is false, and `refused`, when given,
  // holds the result (kRefused, detail saying why). No event is sent then.
  // Call only while no chain runs, and never from inside an observer call.
  bool Start(const JobRequest& request, JobResult* refused = nullptr);
  // Asks the chain to stop at its next checkpoint and start no further job.
  // Safe from any thread at any moment, also while nothing runs.
  void Cancel();
  // Waits until the running chain (if any) has sent its result.
  void Wait();
  // True from Start until the chain is done, just before its result is
  // sent: a front end that has the result sees it false.
  bool Running() const { return running_.load(); }

  // How long a verify's difference stays on show before the chain goes on
  // (tests shorten it).
  void SetDifferencePause(std::chrono::milliseconds pause) { differencePause_ = pause; }

 private:
  class Chain;
  void Join();

  JobObserver& observer_;
  std::chrono::milliseconds differencePause_{500};
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::mutex threadMutex_;
  std::thread thread_;
};

// Status and detail texts of the jobs.
inline constexpr char kDownloading[] = "Downloading...";
inline constexpr char kWriting[] = "Writing...";
inline constexpr char kDone[] = "Done";
inline constexpr char kFail[] = "FAIL!";
inline constexpr char kReading[] = "Reading...";
inline constexpr char kVerifying[] = "Verifying...";
inline constexpr char kSuccess[] = "SUCCESS!";
inline constexpr char kFailed[] = "FAILED!";
inline constexpr char kCanceled[] = "Canceled";
inline constexpr char kUnprotectError[] = "Set flash rom unprotected error!";
inline constexpr char kEraseError[] = "Erase flash rom error!";
inline constexpr char kProgramError[] = "Program flash rom error! ErrorCode = %d";
inline constexpr char kReadError[] = "Error in read flash\n  Address = 0x%X\n  PageSize = %d\n  ErrorCode = %d";
inline constexpr char kDifferenceText[] = "Chip Addr : %08X, Buffer Addr : %08X";
inline constexpr char kRewriteText[] = "Rewriting from flash %X, image %X";
inline constexpr char kPageStillDiffers[] = "The page at %08X still differs after %d rewrites.";
inline constexpr char kBootBlockKept[] = "The boot block is locked: flash %X..%X was left as it was.";
inline constexpr char kNotVerified[] = "The write was done; the verify after it was not started.";
inline constexpr char kNotCompared[] = "The flash was not compared with the image.";
inline constexpr char kEmptyRange[] = "nothing to do: the device end address must lie above the start address";
inline constexpr char kNoImage[] = "there is no image to work on";
inline constexpr char kJobError[] = "The job stopped: ";

inline constexpr int kCommandAttempts = 3;
inline constexpr int kProgressSteps = 96;

}  // namespace morvane
