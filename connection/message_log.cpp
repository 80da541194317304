/*
 * Turns chain and command events into timestamped one-line entries, kept oldest first in a bounded
 * deque. ChainStarted records the chain's kind and start time and clears the status memory that
 * Status uses to drop repeats; JobBegun clears it again for each job; ChainEnded takes the name
 * and elapsed time from what ChainStarted recorded. CommandStarted and CommandEnded pair the same
 * way through commandStart_. Every entry passes through Add, which flattens the text, drops the
 * oldest lines and tells the listener.
 */
#include "connection/message_log.h"

#include <cstdio>
#include <ctime>

namespace morvane {
namespace {

// Upper-case hex with no prefix and no leading zeros: 0x7FFFF gives "7FFFF".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

bool IsFailureStatus(const std::string& status) { return status == kFailed || status == kFail; }

// The kind comes from the status text alone; a status matching none of these constants is logged
// as info.
LogLine::Kind StatusKind(const std::string& status) {
  if (IsFailureStatus(status)) return LogLine::Kind::kFailure;
  if (status == kSuccess || status == kDone) return LogLine::Kind::kSuccess;
  if (status == kCanceled) return LogLine::Kind::kWarning;
  return LogLine::Kind::kInfo;
}

}  // namespace

// to_time_t, then each platform's reentrant local-time call; "%H:%M:%S" always gives eight
// characters, such as "14:03:27", which fits the 16-byte buffer.
std::string LogLine::Stamp() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string LogLine::Line() const { return Stamp() + "  " + text; }

const char* ChainName(JobKind kind) {
  switch (kind) {
    case JobKind::kWrite: return "Write Device";
    case JobKind::kRead: return "Read Device";
    case JobKind::kVerify: return "Verify Device";
  }
  return "";
}

// Each piece between newlines is trimmed of blanks, tabs and CRs, and empty pieces are skipped.
// For example, "a \r\n\n  b" gives "a; b". The loop runs while at <= size, so a last line without
// a newline is still taken; a trailing newline leaves one empty piece, and then at = size + 1 ends
// the loop. Empty text gives "".
std::string JoinedLines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t first = at, last = end;
    while (first < last && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
    if (last > first) {
      if (!out.empty()) out += "; ";
      out.append(text, first, last - first);
    }
    at = end + 1;
  }
  return out;
}

// An empty clock falls back to the system clock, so clock_ can always be called afterwards.
MessageLog::MessageLog(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void MessageLog::Add(LogLine::Kind kind, const std::string& text) {
  LogLine line;
  line.when = clock_();
  line.kind = kind;
  line.text = JoinedLines(text);
  // The line is stored before the oldest are dropped, so at most kMaxLines stay; the listener
  // hears of it after the trim.
  lines_.push_back(line);
  while (lines_.size() > kMaxLines) lines_.pop_front();
  if (listener_) listener_(line);
}

// Elapsed time to one decimal, e.g. 2.34 s gives "2.3 s"; a `since` later than the clock's now
// shows "0.0 s" instead of a negative time.
std::string MessageLog::Took(std::chrono::system_clock::time_point since) const {
  const double seconds = std::chrono::duration<double>(clock_() - since).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
  return text;
}

void MessageLog::ChainStarted(const JobRequest& request) {
  chainKind_ = request.kind;
  chainStart_ = clock_();
  // Clearing the repeat memory lets the new chain's first status be logged even when it equals the
  // last status of the previous chain.
  lastStatus_.clear();
  statusSaid_ = false;
  // Without an image the file name is the empty string.
  const std::string file = request.image ? request.image->FileName : std::string();
  const std::string flash = "flash " + Hex(static_cast<uint32_t>(request.devStart)) + ".." +
                            Hex(static_cast<uint32_t>(request.devEnd));
  const std::string image = "image address " + Hex(static_cast<uint32_t>(request.bufStart));
  std::string text = ChainName(request.kind);
  switch (request.kind) {
    case JobKind::kWrite:
      text += ": " + file + " into " + flash + ", from " + image;
      // With verify off, "(no verify)" is shown whatever writeTillSuccess holds.
      if (!request.options.verifyAfterWrite)
        text += " (no verify)";
      else if (request.options.writeTillSuccess)
        text += " (Verify After Write, Write Till Success)";
      else
        text += " (Verify After Write)";
      break;
    case JobKind::kRead:
      text += ": " + flash + " into the image at " + Hex(static_cast<uint32_t>(request.bufStart));
      break;
    case JobKind::kVerify:
      text += ": " + flash + " against " + file + ", from " + image;
      break;
  }
  Add(LogLine::Kind::kInfo, text);
}

void MessageLog::ChainRefused(JobKind kind, const std::string& why) {
  Add(LogLine::Kind::kFailure, std::string(ChainName(kind)) + " not started: " + why);
}

void MessageLog::JobBegun(JobKind) {
  // A new job of the chain says its statuses afresh.
  lastStatus_.clear();
  statusSaid_ = false;
}

void MessageLog::Status(const std::string& status, const std::string& detail) {
  // An empty status logs nothing, even when a detail comes with it.
  if (status.empty()) return;
  const std::string detailLine = JoinedLines(detail);
  const std::string text = detailLine.empty() ? status : status + " " + detailLine;
  // A status and detail identical to the last one logged in this job are dropped, so a job
  // repeating its status while only progress moves adds one line.
  if (statusSaid_ && text == lastStatus_) return;
  lastStatus_ = text;
  statusSaid_ = true;
  Add(StatusKind(status), text);
}

void MessageLog::Rewrite(uint32_t flash, uint32_t image) {
  char text[96];
  // kRewriteText is formatted with the two addresses; a result longer than 95 characters is cut by
  // snprintf.
  std::snprintf(text, sizeof text, kRewriteText, flash, image);
  Add(LogLine::Kind::kWarning, text);
}

// The name and time come from chainKind_ and chainStart_, so this relies on ChainStarted having
// been called for the same chain.
void MessageLog::ChainEnded(const JobResult& result) {
  const std::string name = ChainName(chainKind_);
  const std::string took = " (" + Took(chainStart_) + ")";
  const std::string detail = JoinedLines(result.detail);
  switch (result.outcome) {
    case JobResult::Outcome::kSuccess:
    case JobResult::Outcome::kDoneUncompared:
      Add(result.outcome == JobResult::Outcome::kSuccess ? LogLine::Kind::kSuccess : LogLine::Kind::kWarning,
          name + " ended: " + result.status + took);
      // What the success leaves as it was (a locked boot block, a flash not
      // compared) is said after it, where it stays.
      if (!detail.empty()) Add(LogLine::Kind::kWarning, detail);
      break;
    case JobResult::Outcome::kCanceled:
      Add(LogLine::Kind::kWarning, name + " ended: " + result.status + (detail.empty() ? "" : ": " + detail) + took);
      break;
    case JobResult::Outcome::kFailed:
      Add(LogLine::Kind::kFailure, name + " ended: " + result.status + (detail.empty() ? "" : " " + detail) + took);
      break;
    case JobResult::Outcome::kRefused:
      // A refused chain is worded like a request that started nothing, with the detail as its
      // reason.
      ChainRefused(chainKind_, detail);
      break;
  }
}

void MessageLog::CommandStarted(ChipCommand command) {
  commandStart_ = clock_();
  Add(LogLine::Kind::kInfo, std::string(CommandName(command)) + ": " + BusyText(command));
}

// Success names the command with "done", plus the lock detail for Lock Boot Block; Enter IAP's
// success text is replaced outright. A canceled or failed outcome shows OutcomeText with the
// elapsed time.
void MessageLog::CommandEnded(const ChipCommandOutcome& outcome) {
  const std::string took = " (" + Took(commandStart_) + ")";
  const std::string name = CommandName(outcome.command);
  const std::string said = OutcomeText(outcome);
  if (outcome.Ok()) {
    std::string text = name + ": done";
    if (outcome.command == ChipCommand::kLockBootBlock && !outcome.lock.detail.empty())
      text += "; " + outcome.lock.detail;
    if (outcome.command == ChipCommand::kEnterIap) text = name + ": the IAP firmware runs";
    Add(LogLine::Kind::kSuccess, text + took);
  } else if (outcome.Canceled()) {
    Add(LogLine::Kind::kWarning, said + took);
  } else {
    Add(LogLine::Kind::kFailure, said + took);
  }
}

}  // namespace morvane
