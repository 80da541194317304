// The message log: the lines a command's start, a chain's events and its
// result make, their kinds and stamps; and a real chain on the simulated
// chip told through it.
#include "connection/message_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <mutex>

#include "tests/connection/sim_connection.h"

namespace morvane {
namespace {

using testing::SimConnection;
using Kind = LogLine::Kind;

// A clock that moves half a second at every reading.
class StepClock {
 public:
  // Each call moves the time on by 500 ms before returning it, so the durations in the expected
  // texts come from how often the log reads this clock, not from real time.
  std::chrono::system_clock::time_point operator()() {
    now_ += std::chrono::milliseconds(500);
    return now_;
  }

 private:
  // A fixed start of 30 years of 365 days after the clock's epoch keeps every run's times the
  // same.
  std::chrono::system_clock::time_point now_{std::chrono::hours(24 * 365 * 30)};
};

// Pulls one field per line in order, so a whole log can be compared against one expected vector.
std::vector<std::string> Texts(const MessageLog& log) {
  std::vector<std::string> out;
  for (const LogLine& line : log.Lines()) out.push_back(line.text);
  return out;
}

std::vector<Kind> Kinds(const MessageLog& log) {
  std::vector<Kind> out;
  for (const LogLine& line : log.Lines()) out.push_back(line.kind);
  return out;
}

// The ranges 100..7FFFF on both sides are what the expected start lines print as "flash
// 100..7FFFF" and "from image address 100".
JobRequest Request(JobKind kind, TBuffer* image) {
  JobRequest request;
  request.kind = kind;
  request.image = image;
  request.devStart = 0x100;
  request.devEnd = 0x7FFFF;
  request.bufStart = 0x100;
  request.bufEnd = 0x7FFFF;
  return request;
}

TEST(MessageLog, AChainFromItsStartToItsResult) {
  TBuffer image("/work/fw.bin", kBinaryFile);
  MessageLog log(StepClock{});
  // The request's default options are what the start line words as "(Verify After Write, Write
  // Till Success)".
  log.ChainStarted(Request(JobKind::kWrite, &image));
  log.JobBegun(JobKind::kWrite);
  // Each new status becomes one line, worded from the status and marked with its own kind.
  log.Status(kDownloading, "");
  log.Status(kDownloading, "");  // the same status again says nothing new
  log.Status(kWriting, "");
  log.Status(kDone, "");
  log.JobBegun(JobKind::kVerify);
  log.Status(kVerifying, "");
  // A failed status puts its detail after "FAILED! " on the same line.
  log.Status(kFailed, "Chip Addr : 00001234, Buffer Addr : 00001234");
  // The addresses print in hex without a prefix, as "flash 1200, image 1200", on a warning line.
  log.Rewrite(0x1200, 0x1200);
  log.JobBegun(JobKind::kWrite);
  // "Downloading..." shows again because the status before it was a different one.
  log.Status(kDownloading, "");
  log.JobBegun(JobKind::kVerify);
  log.Status(kSuccess, "");
  // An ended chain gives its own line with the status and the time since the start, then its
  // detail on a line of its own.
  JobResult result;
  result.outcome = JobResult::Outcome::kSuccess;
  result.status = kSuccess;
  result.detail = "The boot block is locked: flash 100..3FFF was left as it was.";
  log.ChainEnded(result);

  // Eleven lines come from eighteen calls: the JobBegun calls and the repeated status add none.
  EXPECT_EQ(Texts(log), (std::vector<std::string>{
                            "Write Device: /work/fw.bin into flash 100..7FFFF, from image address 100 (Verify After "
                            "Write, Write Till Success)",
                            "Downloading...",
                            "Writing...",
                            "Done",
                            "Verifying...",
                            "FAILED! Chip Addr : 00001234, Buffer Addr : 00001234",
                            "Rewriting from flash 1200, image 1200",
                            "Downloading...",
                            "SUCCESS!",
                            "Write Device ended: SUCCESS! (5.0 s)",
                            "The boot block is locked: flash 100..3FFF was left as it was.",
                        }));
  // "Done" and "SUCCESS!" count as successes, "FAILED!" as a failure, and the rewrite line as a
  // warning.
  EXPECT_EQ(Kinds(log), (std::vector<Kind>{Kind::kInfo, Kind::kInfo, Kind::kInfo, Kind::kSuccess, Kind::kInfo,
                                           Kind::kFailure, Kind::kWarning, Kind::kInfo, Kind::kSuccess,
                                           Kind::kSuccess, Kind::kWarning}));
}

TEST(MessageLog, StartsAndEndsOfEachKind) {
  TBuffer image("fw.hex", kIntelHexFile);
  // Each case gives the options, the ending, and every line and final kind a chain with no events
  // between start and end makes.
  const struct {
    const char* name;
    JobKind kind;
    JobOptions options;
    JobResult::Outcome outcome;
    std::string status, detail;
    std::vector<std::string> lines;
    Kind last;
  } cases[] = {
      {"write without verify", JobKind::kWrite, {false, false}, JobResult::Outcome::kDoneUncompared, kDone,
       kNotCompared,
       {"Write Device: fw.hex into flash 100..7FFFF, from image address 100 (no verify)",
        "Write Device ended: Done (1.0 s)", "The flash was not compared with the image."},
       Kind::kWarning},
      {"verify that finds a difference", JobKind::kVerify, {}, JobResult::Outcome::kFailed, kFailed,
       "Chip Addr : 00020010, Buffer Addr : 00020010",
       {"Verify Device: flash 100..7FFFF against fw.hex, from image address 100",
        "Verify Device ended: FAILED! Chip Addr : 00020010, Buffer Addr : 00020010 (1.0 s)"},
       Kind::kFailure},
      {"read that fails, its detail on one line", JobKind::kRead, {}, JobResult::Outcome::kFailed, kFailed,
       "Error in read flash\n  Address = 0x0\n  PageSize = 256\n  ErrorCode = 2",
       {"Read Device: flash 100..7FFFF into the image at 100",
        "Read Device ended: FAILED! Error in read flash; Address = 0x0; PageSize = 256; ErrorCode = 2 (1.0 s)"},
       Kind::kFailure},
      {"write canceled before its verify", JobKind::kWrite, {true, false}, JobResult::Outcome::kCanceled, kCanceled,
       kNotVerified,
       {"Write Device: fw.hex into flash 100..7FFFF, from image address 100 (Verify After Write)",
        "Write Device ended: Canceled: The write was done; the verify after it was not started. (1.0 s)"},
       Kind::kWarning},
  };
  // A fresh log per case keeps one case's lines out of the next one's expectations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageLog log(StepClock{});
    JobRequest request = Request(c.kind, &image);
    // The first option turns on the verify after the write ({true, false} prints "(Verify After
    // Write)"); with both off the start says "(no verify)".
    request.options = c.options;
    log.ChainStarted(request);
    JobResult result;
    result.outcome = c.outcome;
    result.status = c.status;
    result.detail = c.detail;
    log.ChainEnded(result);
    EXPECT_EQ(Texts(log), c.lines);
    // An uncompared write or a cancel ends on a warning, and a failed chain ends on a failure.
    EXPECT_EQ(log.Lines().back().kind, c.last);
  }
}

TEST(MessageLog, RefusalsCommandsAndNotes) {
  MessageLog log(StepClock{});
  std::vector<std::string> heard;
  // The listener gets each line as it is added, so what it heard must equal the log's own lines.
  log.SetListener([&](const LogLine& line) { heard.push_back(line.text); });
  // A refused chain gives a single failure line with "not started: " and the reason, and no end
  // line.
  log.ChainRefused(JobKind::kWrite, "The flash range 0..80000 does not lie within the device (0..7FFFF).");

  ChipCommandOutcome erase;
  erase.command = ChipCommand::kErase;
  log.CommandStarted(ChipCommand::kErase);
  // An outcome left at its defaults is worded as "done" and marked as a success.
  log.CommandEnded(erase);

  ChipCommandOutcome lock;
  lock.command = ChipCommand::kLockBootBlock;
  // A bus error replaces "done" with "failed: " and the error's own text.
  lock.result.outcome = ChipCommandResult::Outcome::kBusError;
  lock.result.busError = "I2C bus error: register write E0 = 11 (page 00) was not acknowledged in 5 attempts";
  log.CommandStarted(ChipCommand::kLockBootBlock);
  log.CommandEnded(lock);

  ChipCommandOutcome locked;
  locked.command = ChipCommand::kLockBootBlock;
  // The lock's detail follows "done; " on the end line.
  locked.lock.detail = "the boot block reads back as locked";
  log.CommandStarted(ChipCommand::kLockBootBlock);
  log.CommandEnded(locked);

  ChipCommandOutcome givenUp;
  givenUp.command = ChipCommand::kEnterIap;
  // Giving up an Enter IAP ends on a warning, not a failure.
  givenUp.enterIap.outcome = EnterIapResult::Outcome::kGaveUp;
  log.CommandStarted(ChipCommand::kEnterIap);
  log.CommandEnded(givenUp);

  // A multi-line note is joined into one line: "Loaded fw.bin:\n  512 KiB" becomes "Loaded
  // fw.bin:; 512 KiB".
  log.Add(Kind::kInfo, "Loaded fw.bin:\n  512 KiB");

  const std::vector<std::string> want{
      "Write Device not started: The flash range 0..80000 does not lie within the device (0..7FFFF).",
      "Erase Chip: Erasing the whole flash...",
      "Erase Chip: done (1.0 s)",
      "Lock Boot Block: Locking the boot block...",
      "Lock Boot Block failed: I2C bus error: register write E0 = 11 (page 00) was not acknowledged in 5 attempts "
      "(1.0 s)",
      "Lock Boot Block: Locking the boot block...",
      "Lock Boot Block: done; the boot block reads back as locked (1.0 s)",
      "Enter IAP: Waiting for the chip to start its IAP firmware...",
      "Enter IAP given up (1.0 s)",
      "Loaded fw.bin:; 512 KiB",
  };
  EXPECT_EQ(Texts(log), want);
  EXPECT_EQ(heard, want);
  EXPECT_EQ(Kinds(log), (std::vector<Kind>{Kind::kFailure, Kind::kInfo, Kind::kSuccess, Kind::kInfo, Kind::kFailure,
                                           Kind::kInfo, Kind::kSuccess, Kind::kInfo, Kind::kWarning, Kind::kInfo}));
}

TEST(MessageLog, StampsTheLocalTimeOfDay) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 27;
  // A value of -1 lets mktime work out daylight saving itself, so the time of day comes back as it
  // was set in any time zone.
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // The log takes any callable that returns a time point as its clock.
  MessageLog log([when] { return when; });
  log.Add(Kind::kInfo, "x");
  EXPECT_EQ(log.Lines().at(0).when, when);
  EXPECT_EQ(log.Lines().at(0).Stamp(), "14:03:27");
  // A line is its stamp, two spaces, then the text.
  EXPECT_EQ(log.Lines().at(0).Line(), "14:03:27  x");
}

TEST(MessageLog, KeepsTheNewestLines) {
  MessageLog log(StepClock{});
  // Five lines more than the limit push out the five oldest, so the first line kept is "5".
  for (std::size_t i = 0; i < MessageLog::kMaxLines + 5; ++i) log.Add(Kind::kInfo, std::to_string(i));
  EXPECT_EQ(log.Lines().size(), MessageLog::kMaxLines);
  EXPECT_EQ(log.Lines().front().text, "5");
}

TEST(MessageLog, DetailLinesJoined) {
  EXPECT_EQ(JoinedLines(""), "");
  EXPECT_EQ(JoinedLines("one"), "one");
  // Each line is trimmed, carriage returns and empty lines are dropped, and the rest are joined
  // with "; ".
  EXPECT_EQ(JoinedLines("a\n  b\r\n\n c "), "a; b; c");
}

// A real chain on a chip whose boot block is locked, its events carried to
// the log as a front end carries them: the boot block left as it was is
// said after "SUCCESS!".
TEST(MessageLog, ARealWriteOnALockedBootBlock) {
  SimConnection sim(SimConnection::Settings{{"BootLocked", "1"}});
  TBuffer image("fw.bin", kBinaryFile);
  // A pattern over the whole 512 KiB gives the write something to do on every page but the locked
  // ones.
  image.ResetForRead(0x80000);
  for (uint32_t i = 0; i < 0x80000; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);

  // The events as they came, replayed on this thread once the chain ends.
  struct Carrier final : JobObserver {
    std::mutex mutex;
    std::vector<std::function<void(MessageLog&)>> events;
    void Add(std::function<void(MessageLog&)> event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    void OnJobBegun(JobKind kind) override { Add([kind](MessageLog& log) { log.JobBegun(kind); }); }
    void OnStatus(const std::string& status, const std::string& detail) override {
      Add([status, detail](MessageLog& log) { log.Status(status, detail); });
    }
    void OnRewrite(uint32_t flash, uint32_t image) override {
      Add([flash, image](MessageLog& log) { log.Rewrite(flash, image); });
    }
    void OnResult(const JobResult& result) override {
      Add([result](MessageLog& log) { log.ChainEnded(result); });
    }
  } carrier;

  JobRunner runner(carrier);
  JobRequest request;
  request.kind = JobKind::kWrite;
  request.image = &image;
  // The starts stay at zero, which is why the locked range is reported as "flash 0..3FFF".
  request.devEnd = request.bufEnd = 0x7FFFF;
  request.pageSize = 256;
  request.device = sim.connection().Device();
  // This log reads the real clock, so the duration can only be checked up to its opening bracket.
  MessageLog log;
  // The start line is added before the runner starts so that it comes ahead of every event line.
  log.ChainStarted(request);
  ASSERT_TRUE(runner.Start(request));
  runner.Wait();
  for (auto& event : carrier.events) event(log);

  const std::vector<std::string> texts = Texts(log);
  ASSERT_GE(texts.size(), 3u);
  // The line before last is the end line; the boot-block note follows it.
  EXPECT_EQ(texts[texts.size() - 2].substr(0, 30), "Write Device ended: SUCCESS! (");
  EXPECT_EQ(texts.back(), "The boot block is locked: flash 0..3FFF was left as it was.");
  EXPECT_EQ(log.Lines().back().kind, Kind::kWarning);
  // A status that carries a detail is shown as the status, a space, then the detail.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Done The boot block is locked: flash 0..3FFF was left as it was."),
            texts.end());
}

}  // namespace
}  // namespace morvane
