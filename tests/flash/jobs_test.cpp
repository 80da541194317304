// The write, read and verify jobs against the simulated chip, for the rules
// a user cannot easily see from outside: progress stepping, attempts, the
// blocks around the boot area, the chains and their end.
#include "flash/jobs.h"
#include "chiplink/i2c.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <numeric>

#include "chiplink/linkstate.h"
#include "flash/device.h"
#include "flash/iap.h"
#include "sim/machine.h"
#include "tests/flash/fake_host.h"
#include "tests/support/fakes.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::FakeHost;
using testing::RangeField;
using testing::SimLink;

class JobsTest : public ::testing::Test {
 protected:
  JobsTest() : image_("fw.bin", kBinaryFile) {
    IapAnswer = 5;
    host_.image = &image_;
  }

  sim::Machine& chip() { return link_.machine(); }
  // An image of n bytes of a pattern that is never 0xFF.
  void MakeImage(uint32_t n, uint8_t seed = 1) {
    image_.ResetForRead(static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) image_[i] = static_cast<uint8_t>((i * 7 + seed) % 0xFF);
  }
  std::vector<uint8_t> Flash(uint32_t from, uint32_t count) {
    auto f = chip().Flash();
    return {f.begin() + from, f.begin() + from + count};
  }
  std::vector<uint8_t> Image(uint32_t from, uint32_t count) {
    return {image_.Data.begin() + from, image_.Data.begin() + from + count};
  }
  const std::string& FinalStatus() { return host_.ended.back().status; }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const auto& e : host_.ended) out.push_back(e.status);
    return out;
  }
  bool StatusShown(const std::string& prefix) {
    return !host_.statusTexts.empty() && host_.statusTexts.back().rfind(prefix, 0) == 0;
  }

  SimLink link_;
  TBuffer image_;
  FakeHost host_;
};

TEST_F(JobsTest, WriteStreamsAndProgramsAroundTheSkippedBootArea) {
  MakeImage(0x8000);
  host_.SetRange("0", "7FFF", "0", "7FFF");
  const uint32_t before = chip().CommandsDone();
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "Done");
  EXPECT_EQ(Flash(0, 0x4000), Image(0, 0x4000));
  EXPECT_EQ(Flash(0x4000, 0x100), std::vector<uint8_t>(0x100, 0xFF));  // never programmed
  EXPECT_EQ(Flash(0x4100, 0x3F00), Image(0x4100, 0x3F00));
  // The boot-size mark, then the two blocks.
  EXPECT_EQ(chip().CommandsDone() - before, 3u);
  EXPECT_EQ(chip().Mark(0), 0x4000);
  // The second block: from BootSize + 0x100, DevEnd - BootSize - 0xFF bytes,
  // its data where those image bytes were streamed.
  EXPECT_EQ(chip().Memory(0x1000, 12),
            (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x52, 0x00, 0x00, 0x41, 0x00, 0x00, 0x7F, 0xFF}));
}

TEST_F(JobsTest, WriteAboveTheBootAreaIsOneBlock) {
  MakeImage(0x10000);
  host_.SetRange("8000", "FFFF", "8000", "FFFF");
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "Done");
  EXPECT_EQ(chip().Memory(0x1000, 12),
            (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x91, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(Flash(0x8000, 0x8000), Image(0x8000, 0x8000));
  EXPECT_EQ(Flash(0, 0x100), std::vector<uint8_t>(0x100, 0xFF));
}

TEST_F(JobsTest, BlocksWithNoBytesAreNotSentAndUnequalStartsProgramTheRightBytes) {
  MakeImage(0x20000);
  const struct {
    const char* devStart;
    const char* devEnd;
    const char* bufStart;
    uint32_t programs;  // program commands sent
  } cases[] = {
      {"4000", "7FFF", "4000", 1},   // starts in the skipped area: no first block
      {"0", "40FF", "0", 1},         // ends in it: no second block
      {"0", "7FFF", "10000", 2},     // image bytes from 0x10000 on
  };
  for (const auto& c : cases) {
    IapEraseChip();
    const uint32_t before = chip().CommandsDone();
    host_.SetRange(c.devStart, c.devEnd, c.bufStart, "1FFFF");
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(FinalStatus(), "Done") << c.devStart;
    EXPECT_EQ(chip().CommandsDone() - before, 1 + c.programs) << c.devStart;
    const uint32_t dev = std::stoul(c.devStart, nullptr, 16), end = std::stoul(c.devEnd, nullptr, 16);
    const uint32_t buf = std::stoul(c.bufStart, nullptr, 16);
    for (uint32_t f = dev; f <= end; ++f) {
      const uint8_t expected = (f >= 0x4000 && f <= 0x40FF) ? 0xFF : image_[buf + f - dev];
      ASSERT_EQ(chip().Flash()[f], expected) << c.devStart << " at " << std::hex << f;
    }
  }
}

TEST_F(JobsTest, ProgressStepsNinetySixTimesForMultiplesOf96) {
  MakeImage(9600);
  host_.SetRange("8000", "A57F", "0", "257F");  // 9600 bytes
  host_.Run(JobKind::kWrite);
  // 1 and 2 before the stream, 96 steps (3 .. 98), "Writing..." at 98, then 100.
  std::vector<int> expected = {0, 1, 2};
  for (int p = 3; p <= 98; ++p) expected.push_back(p);
  expected.insert(expected.end(), {98, 100});
  EXPECT_EQ(host_.progress, expected);
}

TEST_F(JobsTest, ShortTransfersStepAtEveryByteAndReadStepsPastTheBar) {
  // 50 bytes: fewer than 96, which would make a step of 0.
  MakeImage(0x200);
  host_.SetRange("8000", "8031", "0", "31");
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "Done");
  EXPECT_EQ(host_.progress.size(), 3u + 50u + 2u);

  // Read 0x100 .. 0x1FF into buffer start 0x100: step 2, 128 steps.
  host_.progress.clear();
  host_.SetRange("100", "1FF", "100", "1FF");
  host_.Run(JobKind::kRead);
  EXPECT_EQ(FinalStatus(), "SUCCESS!");
  EXPECT_EQ(image_.Length, 0x200);
  EXPECT_EQ(Image(0, 0x100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_EQ(*std::max_element(host_.progress.begin(), host_.progress.end()), 130);
  EXPECT_EQ(host_.buffersShown, std::vector<int32_t>{0x200});
}

TEST_F(JobsTest, ReadTriesThreeTimesThenReportsTheChipsCode) {
  MakeImage(0x100);
  host_.SetRange("8000", "80FF", "0", "FF");
  chip().ForceStatus(kCmdReadBlock, 0x05, 2);
  host_.Run(JobKind::kRead);
  EXPECT_EQ(FinalStatus(), "SUCCESS!");

  chip().ForceStatus(kCmdReadBlock, 0x05, 3);
  host_.Run(JobKind::kRead);
  EXPECT_EQ(FinalStatus(), "FAILED!");
  EXPECT_EQ(host_.ended.back().detail, "Error in read flash\n  Address = 0x8000\n  PageSize = 256\n  ErrorCode = 5");
  EXPECT_EQ(Image(0, 0x100), std::vector<uint8_t>(0x100, 0xFF));
}

TEST_F(JobsTest, ProgrammingThatFailsThreeTimesEndsWithFailAndTheCode) {
  MakeImage(0x10000);
  host_.SetRange("8000", "8FFF", "8000", "8FFF");
  chip().ForceStatus(kCmdProgramBlock, 0x09, 3);
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "FAIL!");
  EXPECT_NE(host_.ended.back().detail.find("ErrorCode = 9"), std::string::npos);

  // Two failures and a success: the third attempt counts.
  chip().ForceStatus(kCmdProgramBlock, 0x09, 2);
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "Done");
}

TEST_F(JobsTest, FailedProgrammingStillHandsOverToItsVerifyJob) {
  MakeImage(0x10000);
  host_.SetRange("8000", "8FFF", "8000", "8FFF");
  host_.verifyAfterWrite = true;
  chip().ForceStatus(kCmdProgramBlock, 0x09, 3);
  host_.Run(JobKind::kWrite);
  ASSERT_EQ(host_.ended.size(), 2u);
  EXPECT_EQ(host_.ended[0].status, "FAIL!");
  EXPECT_EQ(host_.ended[1].status, "FAILED!");
  EXPECT_EQ(host_.ended[1].detail, "Chip Addr : 00008000, Buffer Addr : 00008000");
}

TEST_F(JobsTest, UnprotectAndEraseFailuresStopBeforeAnythingIsStreamed) {
  MakeImage(0x1000);
  host_.SetRange("8000", "8FFF", "8000", "8FFF");
  const struct {
    bool unprotect, wholeChip;
    uint8_t command;
    const char* detail;
  } cases[] = {{true, false, kCmdSetProtection, "Set flash rom unprotected error!"},
               {false, true, kCmdEraseChip, "Erase flash rom error!"}};
  for (const auto& c : cases) {
    host_.unprotect = c.unprotect;
    host_.wholeChip = c.wholeChip;
    chip().ForceStatus(c.command, 0x04, 1);
    const uint32_t before = chip().CommandsDone();
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(FinalStatus(), "FAIL!");
    EXPECT_EQ(host_.ended.back().detail, c.detail);
    EXPECT_EQ(chip().CommandsDone() - before, 1u);
  }
}

TEST_F(JobsTest, EqualStartAndEndSendsNothing) {
  MakeImage(0x100);
  host_.SetRange("8000", "8000", "0", "0");
  const uint64_t before = chip().PortAccesses();
  for (JobKind kind : {JobKind::kWrite, JobKind::kRead, JobKind::kVerify}) {
    host_.Run(kind);
    EXPECT_TRUE(host_.refusal.emptyRange);
    EXPECT_EQ(host_.refusal.outcome, JobResult::Outcome::kRefused);
    EXPECT_EQ(host_.refusal.status, "");
  }
  EXPECT_TRUE(host_.ended.empty());
  EXPECT_EQ(host_.jobsStarted, 0);
  EXPECT_EQ(chip().PortAccesses(), before);
}

TEST_F(JobsTest, VerifySkipsTheBootAreaAndTheBootBlockWhenLocked) {
  MakeImage(0x3000);
  host_.bootSize = 0x2000;
  chip().SetFlash(0, std::vector<uint8_t>(Image(0, 0x3000)));
  // Differences inside 0x2000 .. 0x20FF never count; below 0x2000 only when
  // the boot block is not locked.
  chip().SetFlash(0x2080, std::vector<uint8_t>{0x00});
  chip().SetFlash(0x1000, std::vector<uint8_t>{static_cast<uint8_t>(image_[0x1000] ^ 1)});
  host_.SetRange("0", "2FFF", "0", "2FFF");
  host_.bootLocked = true;
  host_.Run(JobKind::kVerify);
  EXPECT_EQ(FinalStatus(), "SUCCESS!");
  EXPECT_EQ(chip().Mark(1), 0x2000);

  host_.bootLocked = false;
  host_.Run(JobKind::kVerify);
  EXPECT_EQ(FinalStatus(), "FAILED!");
  EXPECT_EQ(host_.ended.back().detail, "Chip Addr : 00001000, Buffer Addr : 00001000");
}

TEST_F(JobsTest, BytesBeyondTheImageAreWrittenAndComparedAsErased) {
  MakeImage(0x80);
  host_.SetRange("8000", "80FF", "0", "FF");
  host_.verifyAfterWrite = true;
  host_.Run(JobKind::kWrite);
  ASSERT_EQ(host_.ended.size(), 2u);
  EXPECT_EQ(host_.ended[1].status, "SUCCESS!");
  EXPECT_EQ(Flash(0x8080, 0x80), std::vector<uint8_t>(0x80, 0xFF));
}

TEST_F(JobsTest, WriteTillSuccessChainsFromTheDifferingPageUntilTheVerifyPasses) {
  MakeImage(0x10000);
  host_.SetRange("8000", "9FFF", "8000", "9FFF");
  host_.verifyAfterWrite = host_.writeTillSuccess = true;
  // One cell does not take its value until the first verify has seen it.
  chip().DeafCell(0x9234);
  host_.onEnded = [&](const std::string& status) {
    if (status == "FAILED!") chip().ClearFaults();
  };
  std::vector<int> chainDuring;
  host_.Run(JobKind::kWrite);

  std::vector<std::string> statuses;
  for (const auto& e : host_.ended) statuses.push_back(e.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Done", "FAILED!", "Done", "SUCCESS!"}));
  EXPECT_EQ(host_.ended[1].detail, "Chip Addr : 00009234, Buffer Addr : 00009234");
  // The rewrite starts at the differing page; the request's fields stay.
  EXPECT_EQ(host_.rewrites, (std::vector<FakeHost::Rewrite>{{0x9200, 0x9200}}));
  EXPECT_EQ(host_.fields[RangeField::kDevStart], "8000");
  EXPECT_EQ(Flash(0x8000, 0x2000), Image(0x8000, 0x2000));
  // Commands stay off through the chain and come on once, at its end.
  EXPECT_EQ(host_.jobsStarted, 4);
}

TEST_F(JobsTest, ChainEndsWhereWriteTillSuccessIsOff) {
  MakeImage(0x10000);
  host_.SetRange("8000", "8FFF", "8000", "8FFF");
  host_.verifyAfterWrite = true;
  chip().DeafCell(0x8010);
  host_.Run(JobKind::kWrite);
  ASSERT_EQ(host_.ended.size(), 2u);
  EXPECT_EQ(host_.ended[1].status, "FAILED!");
}

TEST_F(JobsTest, VerifyDeviceOutsideAChainNeverStartsAWrite) {
  MakeImage(0x10000);
  host_.SetRange("8000", "8FFF", "8000", "8FFF");
  host_.writeTillSuccess = true;
  host_.Run(JobKind::kVerify);  // the flash is erased: a difference at once
  EXPECT_EQ(host_.ended.size(), 1u);
  EXPECT_EQ(FinalStatus(), "FAILED!");
}

TEST_F(JobsTest, CancelDuringStreamingClosesTheBurstAndEndsTheChain) {
  MakeImage(0x10000);
  host_.SetRange("8000", "FFFF", "8000", "FFFF");
  host_.verifyAfterWrite = true;
  host_.onProgress = [&](int position) {
    if (position == 10) host_.runner.Cancel();
  };
  const uint32_t before = chip().CommandsDone();
  host_.Run(JobKind::kWrite);
  ASSERT_EQ(host_.ended.size(), 1u);
  EXPECT_EQ(FinalStatus(), "Canceled");
  EXPECT_EQ(chip().CommandsDone() - before, 1u);  // the mark only: nothing programmed
  EXPECT_TRUE(BusLock.try_lock());
  BusLock.unlock();
  EXPECT_FALSE(chip().Busy());
  // The bus is usable at once.
  uint16_t id = 0;
  EXPECT_EQ(IapReadInfo(kInfoFlashId, id), 0);
}

TEST_F(JobsTest, StreamSpoiledByTheBusGoesOnFromTheSpoiledByte) {
  MakeImage(0x10000);
  host_.SetRange("8000", "FFFF", "8000", "FFFF");
  host_.verifyAfterWrite = true;
  // A clean run first: what the write and its verify cost on the bus.
  uint64_t accesses = chip().PortAccesses();
  host_.Run(JobKind::kWrite);
  const uint64_t clean = chip().PortAccesses() - accesses;
  IapEraseChip();
  host_.ended.clear();
  host_.progress.clear();

  int injected = 0;
  host_.onProgress = [&](int position) {
    // Once in each of the write's and the verify's streams, a byte is refused
    // (a data byte of the write, a read address five times for the verify).
    const bool verifying = StatusShown("Verifying");
    if (position == 10 && injected == (verifying ? 1 : 0)) {
      chip().InjectNaks(verifying ? kRegisterAttempts : 1, 40);
      ++injected;
    }
  };
  const uint32_t failures = BusFailureCount();
  accesses = chip().PortAccesses();
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(injected, 2);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Done", "SUCCESS!"}));
  EXPECT_EQ(Flash(0x8000, 0x8000), Image(0x8000, 0x8000));
  EXPECT_EQ(BusFailureCount(), failures);  // mended by sending on
  // Neither stream started again from its start: the glitches cost a
  // pointer load and a few bytes each, not a second stream.
  EXPECT_LT(chip().PortAccesses() - accesses, clean + clean / 100);
  for (size_t i = 1; i < host_.progress.size(); ++i)
    if (host_.progress[i] != 0 && host_.progress[i] != 98) {
      EXPECT_GE(host_.progress[i], host_.progress[i - 1]) << "the bar went back at " << i;
    }
}

TEST_F(JobsTest, NoisyBusStillWritesRightAndAByteThatNeverGoesThroughFails) {
  // Refused data bytes at a rate that once made every write fail: each
  // glitch now costs the rest of its stream, and the write succeeds.
  MakeImage(0xC000);
  for (double rate : {0.001, 0.005, 0.01}) {
    SCOPED_TRACE(rate);
    IapEraseChip();
    chip().ClearFaults();
    chip().SetNakRate(0, 11);
    chip().SetDataNakRate(rate);
    host_.SetRange("8000", "C3FF", "8000", "C3FF");  // 17 KiB
    host_.verifyAfterWrite = true;
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(host_.result.outcome, JobResult::Outcome::kSuccess) << host_.result.detail;
    chip().ClearFaults();
    EXPECT_EQ(Flash(0x8000, 0x4400), Image(0x8000, 0x4400));
  }
  // Every byte refused: the stream gets nowhere and ends failed.
  chip().SetDataNakRate(1);
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(host_.result.outcome, JobResult::Outcome::kFailed);
  EXPECT_EQ(host_.result.detail.rfind(kBusErrorPrefix, 0), 0u) << host_.result.detail;
  chip().ClearFaults();
}

TEST_F(JobsTest, BusThatFailsForGoodEndsTheJobFailedWithTheReasonAndTheChain) {
  const struct {
    const char* name;
    JobKind kind;
    std::function<void(sim::Machine&)> fault;
    const char* says;
  } cases[] = {
      {"write stream, data refused", JobKind::kWrite, [](sim::Machine& m) { m.SetDataNakRate(1); },
       "I2C bus error: "},
      {"write stream, chip gone", JobKind::kWrite, [](sim::Machine& m) { m.SetChipPresent(false); }, "I2C bus error: "},
      {"read stream, chip gone", JobKind::kRead, [](sim::Machine& m) { m.SetChipPresent(false); }, "I2C bus error: "},
      {"verify stream, chip gone", JobKind::kVerify, [](sim::Machine& m) { m.SetChipPresent(false); },
       "I2C bus error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeImage(0x10000);
    chip().ClearFaults();
    chip().SetFlash(0x8000, Image(0x8000, 0x1000));
    host_.ended.clear();
    host_.verifyAfterWrite = true;
    host_.writeTillSuccess = true;
    host_.SetRange("8000", "8FFF", "8000", "8FFF");
    host_.onProgress = [&](int position) {
      if (position == 10) c.fault(chip());
    };
    const uint32_t commands = chip().CommandsDone();
    host_.Run(c.kind);
    ASSERT_EQ(host_.ended.size(), 1u) << "no follow-up after a bus error";
    EXPECT_EQ(FinalStatus(), "FAILED!");
    EXPECT_EQ(host_.ended.back().detail.rfind(c.says, 0), 0u) << host_.ended.back().detail;
    EXPECT_LE(chip().CommandsDone() - commands, 1u) << "nothing programmed";
    EXPECT_FALSE(chip().Busy());
  }
}

TEST_F(JobsTest, VerifyWhoseMarkIsLostNeverShowsSuccess) {
  // 100 bytes step the progress at every byte, the last one after the last
  // byte has come in: the chip goes away between the stream and the mark.
  MakeImage(0x10000);
  chip().SetFlash(0x8000, Image(0x8000, 100));
  host_.SetRange("8000", "8063", "8000", "8063");
  host_.onProgress = [&](int position) {
    if (position == 2 + 100) chip().SetChipPresent(false);
  };
  host_.Run(JobKind::kVerify);
  EXPECT_EQ(FinalStatus(), "FAILED!");
  EXPECT_EQ(host_.ended.back().detail.rfind("I2C bus error: ", 0), 0u) << host_.ended.back().detail;
  for (const std::string& shown : host_.statusTexts) EXPECT_NE(shown.rfind("SUCCESS!", 0), 0u) << shown;
}

TEST_F(JobsTest, NoisyReadEndsWithTheFlashsBytesOrWithABusError) {
  // A noisy bus once lost the read's block descriptor and the job saved
  // zeros as the flash: now each lost byte is sent or read again.
  for (uint32_t seed : {5u, 6u, 7u, 8u}) {
    chip().SetNakRate(0.1, seed);
    host_.SetRange("0", "2FF", "0", "2FF");
    host_.Run(JobKind::kRead);
    chip().ClearFaults();
    if (FinalStatus() == "SUCCESS!") {
      EXPECT_EQ(Image(0, 0x300), std::vector<uint8_t>(0x300, 0xFF)) << seed;
    } else {
      EXPECT_EQ(FinalStatus(), "FAILED!");
      EXPECT_EQ(host_.ended.back().detail.rfind(kBusErrorPrefix, 0), 0u) << host_.ended.back().detail;
    }
  }
}

TEST_F(JobsTest, ChainThatMeetsAnExceptionEndsFailedWithIt) {
  // Whatever throws on the chain's thread (here the observer, as an
  // allocation that fails would) ends the chain "FAILED!" with it.
  MakeImage(0x100);
  host_.SetRange("0", "FF", "0", "FF");
  host_.onProgress = [](int position) {
    if (position == 1) throw std::bad_alloc();
  };
  host_.Run(JobKind::kRead);
  ASSERT_EQ(host_.ended.size(), 1u);
  EXPECT_EQ(FinalStatus(), "FAILED!");
  EXPECT_EQ(host_.ended.back().detail, "The job stopped: not enough memory");
  EXPECT_EQ(host_.result.outcome, JobResult::Outcome::kFailed);
}

TEST_F(JobsTest, LockedBootBlockIsNotProgrammedAndTheWriteSaysSo) {
  IapLockBootBlock();
  const std::vector<uint8_t> boot = Flash(0, 0x4000);
  MakeImage(0x8000);
  host_.SetRange("100", "7FFF", "100", "7FFF");
  host_.bootLocked = true;
  host_.verifyAfterWrite = true;
  const uint32_t before = chip().CommandsDone();
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Done", "SUCCESS!"}));
  EXPECT_EQ(host_.ended[0].detail, "The boot block is locked: flash 100..3FFF was left as it was.");
  EXPECT_EQ(Flash(0, 0x4000), boot);
  EXPECT_EQ(Flash(0x4100, 0x3F00), Image(0x4100, 0x3F00));
  // The write: the mark and one block; the verify: its read and its mark.
  EXPECT_EQ(chip().CommandsDone() - before, 2u + 2u);

  // A range inside the locked boot block has nothing to write: refused.
  host_.SetRange("100", "FFF", "100", "FFF");
  EXPECT_THROW(host_.Run(JobKind::kWrite), RangeError);
}

TEST_F(JobsTest, EndBelowTheBootSizeProgramsNothingPastIt) {
  MakeImage(0x2000);
  std::vector<uint8_t> old(0x4000);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 3);
  chip().SetFlash(0, old);
  host_.SetRange("0", "FFF", "0", "FFF");
  host_.verifyAfterWrite = true;
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(FinalStatus(), "SUCCESS!");
  EXPECT_EQ(Flash(0, 0x1000), Image(0, 0x1000));
  EXPECT_EQ(Flash(0x1000, 0x3000), std::vector<uint8_t>(old.begin() + 0x1000, old.end()));
}

TEST_F(JobsTest, WriteTillSuccessRewritesTheBytesThatGoWithTheDifferingPage) {
  const struct {
    const char* name;
    bool wholeChip;
    const char *devStart, *bufStart;
    const char *nextDev, *nextBuf;  // the start fields of the rewrite
  } cases[] = {
      // Starts that differ by other than a multiple of 0x100.
      {"unequal starts", false, "8010", "1077", "9200", "2267"},
      // A device erased as a whole is written whole again.
      {"whole chip", true, "8000", "8000", "8000", "8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeImage(0x10000, 3);
    IapEraseChip();
    chip().ClearFaults();
    host_.ended.clear();
    host_.wholeChip = c.wholeChip;
    host_.verifyAfterWrite = host_.writeTillSuccess = true;
    host_.SetRange(c.devStart, "9FFF", c.bufStart, "0");
    chip().DeafCell(0x9234, 1);
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Done", "FAILED!", "Done", "SUCCESS!"}));
    ASSERT_EQ(host_.rewrites.size(), 1u);
    EXPECT_EQ(host_.rewrites[0].flash, std::stoul(c.nextDev, nullptr, 16));
    EXPECT_EQ(host_.rewrites[0].image, std::stoul(c.nextBuf, nullptr, 16));
    host_.rewrites.clear();
    const uint32_t dev = std::stoul(c.devStart, nullptr, 16), buf = std::stoul(c.bufStart, nullptr, 16);
    for (uint32_t f = dev; f <= 0x9FFF; ++f) ASSERT_EQ(chip().Flash()[f], image_[buf + f - dev]) << std::hex << f;
    if (c.wholeChip) {
      EXPECT_EQ(Flash(0, 0x4000), std::vector<uint8_t>(0x4000, 0xFF));
    }
  }
}

TEST_F(JobsTest, WriteTillSuccessGivesUpOnAPageAfterThreeRewrites) {
  MakeImage(0x10000);
  host_.SetRange("8000", "9FFF", "8000", "9FFF");
  host_.verifyAfterWrite = host_.writeTillSuccess = true;
  chip().DeafCell(0x9234);  // never takes a value
  host_.Run(JobKind::kWrite);
  std::vector<std::string> expected;
  for (int job = 0; job <= kRewritesPerPage; ++job) expected.insert(expected.end(), {"Done", "FAILED!"});
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(host_.ended.back().detail,
            "Chip Addr : 00009234, Buffer Addr : 00009234\nThe page at 00009200 still differs after 3 rewrites.");

  // A new chain counts afresh.
  host_.ended.clear();
  host_.SetRange("8000", "9FFF", "8000", "9FFF");
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(Statuses(), expected);
}

TEST_F(JobsTest, CancelStopsTheWholeChainEvenAfterTheJobsLastCheckpoint) {
  MakeImage(0x10000);
  const struct {
    const char* name;
    std::function<bool(FakeHost&)> when;  // true: cancel now
    bool byJob;                            // the job's own Terminate, else CancelJobs
    std::vector<std::string> statuses;
  } cases[] = {
      {"while the write programs", [](FakeHost& h) { return h.progress.back() == 100; }, false, {"Canceled"}},
      {"while a verify shows its difference",
       [](FakeHost& h) { return !h.statusTexts.empty() && h.statusTexts.back().rfind("FAILED!", 0) == 0; }, true,
       {"Done", "FAILED!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IapEraseChip();
    chip().DeafCell(0x8000, 1);
    host_.ended.clear();
    host_.jobsStarted = 0;
    host_.verifyAfterWrite = host_.writeTillSuccess = true;
    host_.SetRange("8000", "8FFF", "8000", "8FFF");
    bool canceled = false;
    host_.onProgress = [&](int) {
      if (canceled || !c.when(host_)) return;
      canceled = true;
      if (c.byJob) {
        host_.runner.Cancel();
      } else {
        host_.runner.Cancel();
      }
    };
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(Statuses(), c.statuses);
    EXPECT_EQ(host_.jobsStarted, static_cast<int>(c.statuses.size()));
  }
  EXPECT_EQ(host_.ended.back().detail, "Chip Addr : 00008000, Buffer Addr : 00008000");
  // The request belongs to the chain that was cancelled: the next one runs.
  host_.onProgress = nullptr;
  host_.ended.clear();
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Done", "SUCCESS!"}));
}

TEST_F(JobsTest, RefusedRangeStartsNoJobAndTouchesNothing) {
  MakeImage(0x100);
  const uint64_t accesses = chip().PortAccesses();
  for (const char* start : {"80000000", "7FF00"}) {
    host_.SetRange(start, "80FFF", "0", "0");
    EXPECT_THROW(host_.Run(JobKind::kWrite), RangeError) << start;
  }
  EXPECT_EQ(host_.jobsStarted, 0);
  EXPECT_EQ(chip().PortAccesses(), accesses);
}

TEST_F(JobsTest, EachChainEndsWithOneResultThatSaysWhatHappened) {
  MakeImage(0x10000);
  using O = JobResult::Outcome;
  const struct {
    const char* name;
    JobKind kind;
    bool verify, untilSuccess;
    std::function<void(sim::Machine&)> before;
    O outcome;
    bool compared;
    const char* status;
  } cases[] = {
      {"write without verify", JobKind::kWrite, false, false, {}, O::kDoneUncompared, false, "Done"},
      {"write and verify", JobKind::kWrite, true, false, {}, O::kSuccess, true, "SUCCESS!"},
      {"write that programs nothing", JobKind::kWrite, false, false,
       [](sim::Machine& m) { m.ForceStatus(kCmdProgramBlock, 9, 3); }, O::kFailed, false, "FAIL!"},
      {"read", JobKind::kRead, false, false, {}, O::kSuccess, false, "SUCCESS!"},
      {"verify with a difference", JobKind::kVerify, false, false,
       [](sim::Machine& m) { m.SetFlash(0x8100, std::vector<uint8_t>{0x00}); }, O::kFailed, true, "FAILED!"},
      {"verify on a chip that is gone", JobKind::kVerify, false, false,
       [](sim::Machine& m) { m.SetChipPresent(false); }, O::kFailed, false, "FAILED!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip().ClearFaults();
    chip().SetFlash(0x8000, Image(0x8000, 0x1000));
    if (c.before) c.before(chip());
    host_.verifyAfterWrite = c.verify;
    host_.writeTillSuccess = c.untilSuccess;
    host_.SetRange("8000", "8FFF", "8000", "8FFF");
    host_.Run(c.kind);
    EXPECT_EQ(host_.results, 1);
    EXPECT_EQ(host_.result.outcome, c.outcome);
    EXPECT_EQ(host_.result.compared, c.compared);
    EXPECT_EQ(host_.result.status, c.status);
    EXPECT_FALSE(host_.eventAfterResult);
    EXPECT_FALSE(host_.runner.Running());
  }
  chip().ClearFaults();

  // A request that cannot be done right is refused, with its reason, and
  // sends nothing.
  host_.SetRange("7FF00", "80FFF", "0", "0");
  JobResult refused;
  EXPECT_FALSE(host_.runner.Start(host_.Request(JobKind::kWrite), &refused));
  EXPECT_EQ(refused.outcome, O::kRefused);
  EXPECT_NE(refused.detail.find("does not lie within the device"), std::string::npos) << refused.detail;
  JobRequest noImage = host_.Request(JobKind::kVerify);
  noImage.image = nullptr;
  EXPECT_FALSE(host_.runner.Start(noImage, &refused));
  EXPECT_EQ(refused.detail, kNoImage);
}

TEST_F(JobsTest, EventsComeInTheOrderOfTheChainAndNothingAfterItsResult) {
  MakeImage(0x10000);
  host_.SetRange("8000", "9FFF", "8000", "9FFF");
  host_.verifyAfterWrite = host_.writeTillSuccess = true;
  chip().DeafCell(0x9234, 1);
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(host_.log, (std::vector<std::string>{
                           "begun write", "status Downloading...", "status Writing...", "status Done",
                           "begun verify", "status Verifying...", "status FAILED!", "rewrite 9200 9200",
                           "begun write", "status Downloading...", "status Writing...", "status Done",
                           "begun verify", "status Verifying...", "status SUCCESS!", "result SUCCESS!"}));
  EXPECT_FALSE(host_.eventAfterResult);

  // A read hands its image over before its success.
  host_.log.clear();
  host_.SetRange("8000", "80FF", "0", "FF");
  host_.Run(JobKind::kRead);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"begun read", "status Reading...", "image read",
                                                 "status SUCCESS!", "result SUCCESS!"}));
}

TEST_F(JobsTest, CancelAtAnyStageEndsTheChainCanceledWithTheBusFree) {
  MakeImage(0x10000);
  const struct {
    const char* name;
    int job;       // the job of the chain (1 the write, 2 its verify)
    int position;  // the progress position at which Cancel comes
    const char* detail;
    uint32_t commands;  // flash commands sent before the chain stopped: the mark, the program, the verify's read
  } cases[] = {
      {"before the write streams", 1, 1, "", 0},
      {"while the write streams", 1, 40, "", 1},
      {"while the write programs", 1, 100, kNotVerified, 2},
      {"before the verify reads", 2, 2, "", 2},
      {"while the verify streams", 2, 50, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IapEraseChip();
    host_.log.clear();
    host_.verifyAfterWrite = host_.writeTillSuccess = true;
    host_.SetRange("8000", "8FFF", "8000", "8FFF");
    const int startedBefore = host_.jobsStarted;
    host_.onProgress = [&, startedBefore](int position) {
      if (host_.jobsStarted - startedBefore == c.job && position == c.position) host_.runner.Cancel();
    };
    const uint32_t commands = chip().CommandsDone();
    host_.Run(JobKind::kWrite);
    EXPECT_EQ(host_.result.outcome, JobResult::Outcome::kCanceled);
    EXPECT_EQ(host_.result.status, "Canceled");
    EXPECT_EQ(host_.result.detail, c.detail);
    EXPECT_EQ(host_.jobsStarted - startedBefore, c.job);
    EXPECT_EQ(chip().CommandsDone() - commands, c.commands);
    EXPECT_FALSE(host_.eventAfterResult);
    EXPECT_FALSE(chip().Busy());
    EXPECT_TRUE(BusLock.try_lock());
    BusLock.unlock();
  }
  // Cancel while nothing runs does nothing to the next chain.
  host_.onProgress = nullptr;
  host_.runner.Cancel();
  host_.Run(JobKind::kWrite);
  EXPECT_EQ(host_.result.outcome, JobResult::Outcome::kSuccess);
}

// A chip that stops behaving in the middle of a chain: the board loses power
// for a moment (the chip comes back with its memory and IAP state cleared),
// or the clock line stays held low, from one moment after another of each
// kind of chain, each on a fresh chip. No chain ends in success over a
// wrong result, and each ends within the bound of the chip's waits.
TEST(JobsFaults, APowerBlipOrAStuckClockAtAnyMomentNeverEndsInSuccessOverAWrongResult) {
  testing::FakeLinkUi ui;  // nobody says Yes to a stuck clock
  testing::DebugCapture debug;
  constexpr uint32_t kFirst = 0x8000, kCount = 0x800;
  std::vector<uint8_t> content(kCount), image(0x10000, 0xFF);
  for (uint32_t i = 0; i < kCount; ++i) {
    content[i] = static_cast<uint8_t>(i * 5 + 3);
    image[kFirst + i] = static_cast<uint8_t>(i * 11 + 7);
  }
  const struct {
    const char* name;
    JobKind kind;
    bool verifyAfterWrite;
  } chains[] = {{"write and verify", JobKind::kWrite, true}, {"read", JobKind::kRead, false},
                {"verify", JobKind::kVerify, false}};
  enum class Fault { kNone, kPowerBlip, kStuckClock };
  struct Run {
    JobResult result;
    std::vector<uint8_t> flash, read;
    uint64_t after = 0;  // simulated time from the moment to the result
  };
  const std::vector<uint8_t> written(image.begin() + kFirst, image.begin() + kFirst + kCount);
  auto run = [&](const auto& chain, Fault fault, uint64_t at) {
    testing::SimLink link;
    IapAnswer = 5;
    ChipId = 0x660301;
    BusGivenUp = false;
    // A verify compares a flash that holds the image; the others start
    // from other content.
    link.machine().SetFlash(kFirst, chain.kind == JobKind::kVerify ? written : content);
    TBuffer buffer("fw.bin", kBinaryFile);
    buffer.ResetForRead(0x10000);
    std::copy(image.begin(), image.end(), buffer.Data.begin());
    FakeHost host;
    host.image = &buffer;
    host.verifyAfterWrite = chain.verifyAfterWrite;
    host.SetRange("8000", "87FF", "8000", "87FF");
    if (fault == Fault::kPowerBlip) link.machine().SchedulePowerBlip(at);
    if (fault == Fault::kStuckClock) link.machine().ScheduleSclStuck(at);
    host.Run(chain.kind);
    EXPECT_EQ(host.results, 1);
    EXPECT_FALSE(host.eventAfterResult);
    Run r;
    r.result = host.result;
    const auto flash = link.machine().Flash();
    r.flash.assign(flash.begin() + kFirst, flash.begin() + kFirst + kCount);
    r.read.assign(buffer.Data.begin() + kFirst, buffer.Data.begin() + kFirst + kCount);
    r.after = link.machine().NowMicros() - at;
    BusGivenUp = false;
    return r;
  };
  for (const auto& chain : chains) {
    SCOPED_TRACE(chain.name);
    const Run clean = run(chain, Fault::kNone, 0);
    ASSERT_TRUE(clean.result.Ok()) << clean.result.detail;
    const uint64_t length = clean.after;  // the whole chain, from the start of the simulated clock
    for (Fault fault : {Fault::kPowerBlip, Fault::kStuckClock}) {
      SCOPED_TRACE(fault == Fault::kPowerBlip ? "power blip" : "stuck clock");
      int failed = 0;
      constexpr int kMoments = 40;
      for (int k = 0; k < kMoments; ++k) {
        SCOPED_TRACE(k);
        const uint64_t at = 1 + length * k / kMoments;
        const Run r = run(chain, fault, at);
        if (r.result.Ok()) {
          // A success must be right: the flash holds the image, or the
          // image holds the flash, or they are equal.
          if (chain.kind == JobKind::kWrite) {
            EXPECT_EQ(r.flash, written);
          } else if (chain.kind == JobKind::kRead) {
            EXPECT_EQ(r.read, content);
          } else {
            EXPECT_EQ(r.flash, written);
          }
        } else {
          ++failed;
          EXPECT_EQ(r.result.outcome, JobResult::Outcome::kFailed);
          EXPECT_FALSE(r.result.detail.empty());
        }
        // Within the chip's bounds: a blip cuts a command short, a stuck
        // clock gives the bus up at once.
        EXPECT_LT(r.after, fault == Fault::kStuckClock ? 5'000'000u : 61'000'000u);
      }
      EXPECT_GT(failed, kMoments / 2) << "the sweep hit the chain";
    }
  }
}

}  // namespace
}  // namespace morvane
