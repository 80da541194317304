#pragma once
// A front end for the job tests: it builds requests from range texts as the
// main window's fields hold them, runs each chain to its end, and records
// every event the chain sends, in order. Its hooks run on the chain's
// thread as the events come, so a test can change the chip at a chosen
// moment of a job.
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "flash/jobs.h"

namespace morvane::testing {

enum class RangeField { kDevStart, kDevEnd, kBufStart, kBufEnd };

class FakeHost final : public JobObserver {
 public:
  FakeHost() { runner.SetDifferencePause(std::chrono::milliseconds(0)); }

  // --- what a front end puts into a request ---
  TBuffer* image = nullptr;
  bool verifyAfterWrite = false, writeTillSuccess = false;
  bool unprotect = false, wholeChip = false, bootLocked = false;
  uint16_t bootSize = 0x4000;
  int32_t pageSize = 0x100;
  uint32_t deviceEnd = 0x7FFFF;
  std::map<RangeField, std::string> fields;

  void SetRange(const std::string& devStart, const std::string& devEnd, const std::string& bufStart,
                const std::string& bufEnd) {
    fields[RangeField::kDevStart] = devStart;
    fields[RangeField::kDevEnd] = devEnd;
    fields[RangeField::kBufStart] = bufStart;
    fields[RangeField::kBufEnd] = bufEnd;
  }

  JobRequest Request(JobKind kind) {
    JobRequest request;
    request.kind = kind;
    request.image = image;
    request.devStart = Number(fields[RangeField::kDevStart]);
    request.devEnd = Number(fields[RangeField::kDevEnd]);
    request.bufStart = Number(fields[RangeField::kBufStart]);
    request.bufEnd = Number(fields[RangeField::kBufEnd]);
    request.pageSize = static_cast<uint32_t>(pageSize);
    request.device = {deviceEnd, unprotect, wholeChip, bootSize, bootLocked};
    request.options = {verifyAfterWrite, writeTillSuccess};
    return request;
  }

  // Starts a chain as a command does and waits for its result. A refused
  // request throws RangeError with the reason, except an empty range, which
  // only records the refusal.
  void Run(JobKind kind) {
    results = 0;
    jobsInChain_ = 0;
    JobResult refused;
    if (!runner.Start(Request(kind), &refused)) {
      refusal = refused;
      if (!refused.emptyRange) throw RangeError(refused.detail);
      return;
    }
    runner.Wait();
  }

  // --- what the chain told ---
  // The last status and detail of each job of the chain (the final one as
  // the result has it).
  struct End {
    std::string status, detail;
  };
  std::vector<End> ended;
  std::vector<int> progress;              // every progress position, in order
  std::vector<std::string> statusTexts;   // every status with its detail, run together
  std::vector<int32_t> buffersShown;      // the length of each image a read handed over
  struct Rewrite {
    uint32_t flash, image;
    bool operator==(const Rewrite&) const = default;
  };
  std::vector<Rewrite> rewrites;
  // The chain's events but progress, in order: "begun write", "status
  // Done", "rewrite 9200 9200", "image read", "result SUCCESS!".
  std::vector<std::string> log;
  int jobsStarted = 0;
  int results = 0;
  bool eventAfterResult = false;
  JobResult result, refusal;

  // Hooks, on the chain's thread.
  std::function<void(int)> onProgress;
  std::function<void(const std::string&)> onEnded;  // a job of the chain has ended with this status

  JobRunner runner{*this};

  // JobObserver.
  void OnJobBegun(JobKind kind) override {
    Note();
    log.push_back(std::string("begun ") + (kind == JobKind::kWrite ? "write" : kind == JobKind::kRead ? "read" : "verify"));
    if (jobsInChain_++ > 0) EndJob(status_, detail_);
    ++jobsStarted;
    status_.clear();
    detail_.clear();
  }
  void OnProgress(int done, int) override {
    Note();
    progress.push_back(done);
    if (onProgress) onProgress(done);
  }
  void OnStatus(const std::string& status, const std::string& detail) override {
    Note();
    status_ = status;
    detail_ = detail;
    statusTexts.push_back(status + detail);
    if (log.empty() || log.back() != "status " + status) log.push_back("status " + status);
  }
  void OnRewrite(uint32_t flash, uint32_t imageAddress) override {
    Note();
    rewrites.push_back({flash, imageAddress});
    char text[40];
    std::snprintf(text, sizeof text, "rewrite %X %X", flash, imageAddress);
    log.push_back(text);
  }
  void OnImageRead(const TBuffer& read) override {
    Note();
    buffersShown.push_back(read.Length);
    log.push_back("image read");
  }
  void OnResult(const JobResult& last) override {
    Note();
    ++results;
    result = last;
    log.push_back("result " + last.status);
    EndJob(last.status, last.detail);
  }

 private:
  static int32_t Number(const std::string& hex) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
  }
  void Note() {
    if (results > 0) eventAfterResult = true;
  }
  void EndJob(const std::string& status, const std::string& detail) {
    ended.push_back({status, detail});
    if (onEnded) onEnded(status);
  }
  std::string status_, detail_;
  int jobsInChain_ = 0;
};

}  // namespace morvane::testing
