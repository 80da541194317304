#pragma once
// The message log of the windowed front ends: what each command and job
// did, as timestamped lines that can be read whole (a status panel shows
// one line and cuts it). A command's start says what is done, on which file
// and range; a chain's statuses follow as they change, with their details;
// its end says the result and the detail, so that a failure's reason and a
// locked boot block left as it was stay said after the last status.
//
// The log takes its events on the front end's thread, after the front end
// has carried them there; it keeps no lock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "connection/chip_command_runner.h"
#include "flash/jobs.h"

namespace morvane {

struct LogLine {
  enum class Kind {
    kInfo,     // what was started, a status on the way
    kSuccess,  // done as asked
    kWarning,  // done, with something the user should know; given up on request
    kFailure,  // not done: the line says why
  };
  std::chrono::system_clock::time_point when;
  Kind kind = Kind::kInfo;
  std::string text;  // one line

  // The time of day, local: "14:03:27".
  std::string Stamp() const;
  // The stamp, two blanks, the text.
  std::string Line() const;
};

// The name of a chain by its first job: "Write Device", "Read Device",
// "Verify Device".
const char* ChainName(JobKind kind);

// A text of several lines (a job's detail) as one: the lines trimmed and
// joined with "; ".
std::string JoinedLines(const std::string& text);

class MessageLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Listener = std::function<void(const LogLine&)>;

  // The lines are stamped with clock's time (the system clock when empty).
  explicit MessageLog(Clock clock = {});

  // Called with each line as it is added.
  void SetListener(Listener listener) { listener_ = std::move(listener); }

  // A chain was started from this request: what it does, the file of the
  // image, the range and the options.
  void ChainStarted(const JobRequest& request);
  // A request that started nothing, and why.
  void ChainRefused(JobKind kind, const std::string& why);
  // The chain's events, in the order the chain sent them.
  void JobBegun(JobKind kind);
  void Status(const std::string& status, const std::string& detail);
  void Rewrite(uint32_t flash, uint32_t image);
  void ChainEnded(const JobResult& result);

  void CommandStarted(ChipCommand command);
  void CommandEnded(const ChipCommandOutcome& outcome);

  // Anything else a front end reports (start-up, loads, saves, refusals).
  void Add(LogLine::Kind kind, const std::string& text);

  // The lines, oldest first; the oldest go once there are kMaxLines.
  const std::deque<LogLine>& Lines() const { return lines_; }
  static constexpr std::size_t kMaxLines = 10000;

 private:
  std::string Took(std::chrono::system_clock::time_point since) const;

  Clock clock_;
  Listener listener_;
  std::deque<LogLine> lines_;
  // The running chain: its name, start, and the last status said.
  JobKind chainKind_ = JobKind::kWrite;
  std::chrono::system_clock::time_point chainStart_{};
  std::string lastStatus_;
  bool statusSaid_ = false;
  std::chrono::system_clock::time_point commandStart_{};
};

}  // namespace morvane
