// Registers, tables and chip memory against the simulated chip, with the
// traffic on the wires decoded by the tests' own I2C decoder.
#include "chiplink/registers.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "chiplink/i2c.h"
#include "chiplink/linkstate.h"
#include "tests/support/fakes.h"
#include "tests/support/i2c_decoder.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::DebugCapture;
using testing::DecodeI2c;
using testing::SimLink;
using testing::TraceLevels;
using testing::Transactions;
using Strings = std::vector<std::string>;

// Each test builds a fresh SimLink, so the simulated chip's registers, memory, injected faults and
// trace start anew. The helpers decode the chip's recorded line levels into I2C events, then into
// short transaction strings where "10=55" is a write of 0x55 to register 0x10 and "0D?05" a read
// that returned 0x05.
class RegistersTest : public ::testing::Test {
 protected:
  // The defaulted config gives the simulator's standard chip; taking a config lets a fixture build
  // the link on another one.
  explicit RegistersTest(sim::Config config = {}) : link_(config) {}
  sim::Machine& chip() { return link_.machine(); }
  // Only traffic after this call is decoded, so setup writes made before it stay out of the
  // expected lists; the memory-write test calls it a second time to count the second run's bursts
  // on their own.
  void Trace() { chip().EnableTrace(true); }
  Strings Traffic() { return Transactions(DecodeI2c(TraceLevels(chip().Trace()))); }
  // Writes to the memory data port on the wires, taken or not.
  int Bursts() {
    // A burst is counted at each start whose address byte is 0x7E and whose register byte is
    // kMemData, whether or not the chip acknowledged its data.
    const std::vector<testing::I2cEvent> events = DecodeI2c(TraceLevels(chip().Trace()));
    int bursts = 0;
    // The bound i + 2 < size keeps both look-ahead reads inside the vector; with fewer than three
    // events the count stays 0.
    for (std::size_t i = 0; i + 2 < events.size(); ++i)
      bursts += events[i].kind == testing::I2cEvent::kStart && events[i + 1].kind == testing::I2cEvent::kByte &&
                events[i + 1].value == 0x7E && events[i + 2].value == kMemData;
    return bursts;
  }

  SimLink link_;
  DebugCapture debug_;
};

// All five writes go out before any read, so a page select that leaked into another page's
// registers would show in the second loop. The chip's own register store is checked beside the bus
// read, and the last page selected, 0x10, is both the tracked CurrentPage and what the page
// register reads back.
TEST_F(RegistersTest, RegistersRoundTripOnSeveralPages) {
  const struct {
    uint8_t page, reg, value;
  } cases[] = {{0x01, 0x10, 0x5A}, {0x02, 0x10, 0xA5}, {0x04, 0x80, 0x3C}, {0x08, 0xB2, 0x50}, {0x10, 0x20, 0x49}};
  for (const auto& c : cases) {
    RegWrite(kPageRegister, c.page);
    RegWrite(c.reg, c.value);
  }
  for (const auto& c : cases) {
    RegWrite(kPageRegister, c.page);
    EXPECT_EQ(RegRead(c.reg), c.value) << "page " << int(c.page);
    EXPECT_EQ(chip().Register(c.page, c.reg), c.value);
  }
  EXPECT_EQ(CurrentPage, 0x10);
  EXPECT_EQ(RegRead(kPageRegister), 0x10);
}

// A write is one frame ending in a stop. A read sends address and register, then a repeated start
// with no stop before it, the read address 0x7F, and the value. Byte(x, true) marks an
// acknowledged byte.
TEST_F(RegistersTest, RegisterFrameOnTheWires) {
  Trace();
  RegWrite(0x10, 0x55);
  EXPECT_EQ(RegRead(0x10), 0x55);
  using testing::Byte;
  using testing::Start;
  using testing::Stop;
  const std::vector<testing::I2cEvent> expected = {
      Start(), Byte(0x7E, true), Byte(0x10, true), Byte(0x55, true), Stop(),
      Start(), Byte(0x7E, true), Byte(0x10, true), Start(), Byte(0x7F, true),
      Byte(0x55, false),  // the master's not-acknowledge after the value
      Stop()};
  // The events are decoded a second time only to print them when the comparison fails.
  EXPECT_EQ(DecodeI2c(TraceLevels(chip().Trace())), expected) << testing::Describe(DecodeI2c(TraceLevels(chip().Trace())));
}

// Whatever value is asked for, the bus carries 0x00, and the debug line is written once per call.
TEST_F(RegistersTest, GuardRegisterIsOnlyEverWrittenWithZero) {
  Trace();
  RegWrite(kGuardRegister, 0x5A);
  RegWrite(kGuardRegister, 0xFF);
  EXPECT_EQ(Traffic(), (Strings{"FE=00", "FE=00"}));
  EXPECT_EQ(debug_.Count("Set FE register."), 2);
}

// The link updates CurrentPage even though the absent chip acknowledged nothing, so later reads
// believe page 0x08 is selected.
TEST_F(RegistersTest, PageIsTrackedEvenWhenTheWriteIsLost) {
  chip().SetChipPresent(false);
  RegWrite(kPageRegister, 0x08);
  EXPECT_EQ(CurrentPage, 0x08);
  EXPECT_EQ(RegRead(0x10), kNoAnswer);  // every attempt failed: the idle bus
}

// InjectNaks takes the number of refusals first and the acknowledges to let through before them
// second: here two acknowledges (address, register), then the value refused once. The retry
// resends address and register too, not just the value.
TEST_F(RegistersTest, UnacknowledgedValueByteRepeatsTheWholeWriteFromTheStart) {
  Trace();
  chip().InjectNaks(1, 2);  // address and register taken, the value refused
  RegWrite(0x10, 0x66);
  using testing::Byte;
  using testing::Start;
  using testing::Stop;
  const std::vector<testing::I2cEvent> expected = {
      Start(), Byte(0x7E, true), Byte(0x10, true), Byte(0x66, false), Stop(),
      Start(), Byte(0x7E, true), Byte(0x10, true), Byte(0x66, true), Stop()};
  EXPECT_EQ(DecodeI2c(TraceLevels(chip().Trace())), expected);
  EXPECT_EQ(chip().Register(chip().Page(), 0x10), 0x66);
}

// Each update is a read followed by one write of the combined value: 0x05 | 0x80 = 0x85, then 0x85
// & ~0x04 = 0x81.
TEST_F(RegistersTest, UpdateBitsIsOneReadAndOneWrite) {
  RegWrite(0x0D, 0x05);
  Trace();
  RegUpdateBits(0x0D, 0x80, true);
  RegUpdateBits(0x0D, 0x04, false);
  EXPECT_EQ(Traffic(), (Strings{"0D?05", "0D=85", "0D?85", "0D=81"}));
}

// The init table stores its row count high byte first as 0x02, 0x18; read little-endian that is
// 0x1802, and Swap16 turns it into 0x0218 = 536.
TEST_F(RegistersTest, SwapsGiveTheChipsByteOrder) {
  EXPECT_EQ(Swap16(0x1802), 0x0218);
  EXPECT_EQ(Swap16(static_cast<uint16_t>(ChipInitTable[1] | ChipInitTable[2] << 8)), 536);
  EXPECT_EQ(Swap32(0x11223344), 0x44332211u);
  EXPECT_EQ(Swap32(0x00090100), 0x00010900u);
}

// The address goes out low byte first: 0x90100 becomes F8=00, F9=01, FA=09. The F2 and F1 bits are
// each set and cleared by a read followed by writes, after the page select FF=04.
TEST_F(RegistersTest, MemoryPointerLoad) {
  Trace();
  SetMemPointer(kReadChannel, 0x90100);
  EXPECT_EQ(Traffic(), (Strings{"FF=04", "F2?00", "F2=80", "F2=00", "F8=00", "F9=01", "FA=09", "F1?00", "F1=20",
                                "F1?20", "F1=00"}));
  EXPECT_EQ(chip().ReadPointer(), 0x90100u);
}

// With no bytes and a null pointer the port preparation, pointer load, burst and finish all still
// run; only the burst carries no data. The pointer for 0x1000 shows as F9=10.
TEST_F(RegistersTest, WriteChipMemoryWithNoBytesStillRunsEverySequence) {
  Trace();
  WriteChipMemory(0x1000, 0, nullptr);
  EXPECT_EQ(Traffic(), (Strings{"FF=04", "FB=3F", "FC=F8", "FD=7F", "F2=40", "F2=00",             // prepare
                                "FF=04", "F2?00", "F2=80", "F2=00", "F8=00", "F9=10", "FA=00",   // pointer
                                "F1?00", "F1=10", "F1?10", "F1=00", "F1=82", "FF=04", "EF<0",    // burst
                                "F2=01", "F2=02", "F2=00"}));                                     // finish
}

// 300 bytes from iota wrap as uint8_t: index 248 holds 255 and index 249 holds 0. The block is
// checked in the chip's memory directly, then read back through a burst from the same address.
TEST_F(RegistersTest, BlockOfChipMemoryRoundTripsThroughABurstRead) {
  std::vector<uint8_t> block(300);
  std::iota(block.begin(), block.end(), uint8_t{7});
  WriteChipMemory(0x1100, static_cast<uint16_t>(block.size()), block.data());
  EXPECT_EQ(chip().Memory(0x1100, 300), block);

  SetMemPointer(kReadChannel, 0x1100);
  BurstBegin(kMemData);
  std::vector<uint8_t> back;
  for (std::size_t i = 0; i < block.size(); ++i) back.push_back(I2cReadNext());
  BurstEnd();
  EXPECT_EQ(back, block);
}

// The burst opens with one write frame naming register EF, then each byte is a repeated start with
// the read address 0x7F.
TEST_F(RegistersTest, BurstReadIsRepeatedStartsWithTheNinthClockOfEachByteANotAcknowledge) {
  const uint8_t bytes[] = {0x00, 0xA5, 0xFF};
  chip().SetMemory(0x90100, bytes);
  SetMemPointer(kReadChannel, 0x90100);
  Trace();
  BurstBegin(kMemData);
  for (uint8_t b : bytes) EXPECT_EQ(I2cReadNext(), b);
  BurstEnd();
  using testing::Byte;
  using testing::Start;
  using testing::Stop;
  const std::vector<testing::I2cEvent> expected = {
      Start(), Byte(0x7E, true), Byte(0xEF, true),
      Start(), Byte(0x7F, true), Byte(0x00, false),  // ninth clock: the next start's SDA high
      Start(), Byte(0x7F, true), Byte(0xA5, false),
      Start(), Byte(0x7F, true), Byte(0xFF, true),   // closed by the stop: ninth clock with SDA low
      Stop()};
  EXPECT_EQ(DecodeI2c(TraceLevels(chip().Trace())), expected)
      << testing::Describe(DecodeI2c(TraceLevels(chip().Trace())));
}

// The probe runs on its own thread, so a lock held by the test thread is what is tested; if the
// probe did get the lock it releases it at once.
TEST_F(RegistersTest, BurstHoldsTheBusLockUntilItEnds) {
  BurstBegin(kMemData);
  bool free = true;
  std::thread([&] {
    free = BusLock.try_lock();
    if (free) BusLock.unlock();
  }).join();
  BurstEnd();
  EXPECT_FALSE(free);
}

// What the link gives up on is counted and described, so that the layers
// above can tell a result they can trust.
TEST_F(RegistersTest, TransactionsThatFailEveryAttemptAreCountedWithWhatAndWhere) {
  // A BusWatch notes only failures from its construction on, so the good round trip before the
  // chip vanishes leaves it unfailed.
  const BusWatch watch;
  RegWrite(kPageRegister, 0x04);
  EXPECT_EQ(RegRead(kPageRegister), 0x04);
  EXPECT_FALSE(watch.Failed());

  chip().SetChipPresent(false);
  RegWrite(0xE0, 0x0B);
  EXPECT_TRUE(watch.Failed());
  EXPECT_EQ(watch.Text(), "I2C bus error: register write E0 = 0B (page 04) was not acknowledged in 5 attempts");
  // RegTryRead leaves its out value untouched when every attempt fails, which the preset 0x5A
  // shows.
  uint8_t value = 0x5A;
  EXPECT_FALSE(RegTryRead(0xE7, value));
  EXPECT_EQ(value, 0x5A);
  // BusFailureCount() - 1 picks the newest failure, the read, while the watch keeps reporting its
  // first, the write.
  EXPECT_EQ(DescribeBusFailure(BusFailureSince(BusFailureCount() - 1)),
            "register read E7 (page 04) was not acknowledged in 5 attempts");
  // The first one since the watch began is what it reports.
  EXPECT_EQ(watch.First().kind, BusFailure::Kind::kRegisterWrite);
}

// Skip counts are acknowledges before the refusals: 2 + 3 passes address, register and three data
// bytes, so data byte 3 is refused. A refused write data byte fails the burst at once, while a
// read's address byte may be refused four times and the byte still recovered; five refusals fail
// it.
TEST_F(RegistersTest, BurstsExamineEveryAcknowledge) {
  const struct {
    const char* name;
    bool read;
    uint32_t skip, refused;  // acknowledges given, then refused ones
    BusFailure::Kind kind;
    uint32_t byte;
  } cases[] = {
      {"clean write", false, 0, 0, BusFailure::Kind::kNone, 0},
      {"refused data byte", false, 2 + 3, 1, BusFailure::Kind::kBurstWrite, 3},
      {"refused address", false, 0, 1, BusFailure::Kind::kBurst, 0},
      {"refused register", true, 1, 1, BusFailure::Kind::kBurst, 0},
      {"read address refused five times", true, 2 + 6, 5, BusFailure::Kind::kBurstRead, 6},
      {"read address refused four times", true, 2 + 6, 4, BusFailure::Kind::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip().ClearFaults();
    SetMemPointer(c.read ? kReadChannel : kWriteChannel, 0x2000);
    chip().InjectNaks(c.refused, c.skip);
    const BusWatch watch;
    BurstBegin(kMemData);
    for (uint8_t i = 0; i < 10; ++i) {
      if (c.read) {
        I2cReadNext();
      } else {
        I2cBurstByte(i);
      }
    }
    // The intact check before the end and the end's own result must agree on every case.
    EXPECT_EQ(I2cBurstIntact(), c.kind == BusFailure::Kind::kNone);
    EXPECT_EQ(BurstEnd(), c.kind == BusFailure::Kind::kNone);
    EXPECT_EQ(watch.Failed(), c.kind != BusFailure::Kind::kNone);
    EXPECT_EQ(watch.First().kind, c.kind);
    if (c.kind == BusFailure::Kind::kBurstWrite || c.kind == BusFailure::Kind::kBurstRead) {
      EXPECT_EQ(watch.First().byte, c.byte);
      EXPECT_EQ(watch.First().bytes, 10u);
    }
  }
  // A burst write's refused byte is where the chip stopped taking them.
  chip().ClearFaults();
  SetMemPointer(kWriteChannel, 0x3000);
  chip().InjectNaks(1, 2 + 3);
  const BusWatch watch;
  BurstBegin(kMemData);
  for (uint8_t i = 1; i <= 5; ++i) I2cBurstByte(i);
  BurstEnd();
  EXPECT_EQ(chip().Memory(0x3000, 5), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(watch.Text(), "I2C bus error: burst write to register EF (page 04): byte 3 was not acknowledged");
}

// The masked table has one row: register 0x0D, mask 0x0F, value 0xA5. The pointer load's skip of 3
// lets its page select through (address, register, value) so the refused access is its first read.
TEST_F(RegistersTest, ReadModifyWriteWhoseReadFailedWritesNothing) {
  const uint8_t masked[] = {0x81, 0x00, 0x01, 0x01, 0x00, 0x0D, 0x0F, 0xA5};
  const struct {
    const char* name;
    uint32_t skip;  // acknowledges before the read
    std::function<void()> op;
  } cases[] = {
      {"update bits", 0, [] { RegUpdateBits(0x0D, 0x80, true); }},
      {"masked table entry", 0, [&] { ApplyRegisterTable(masked, 0x00); }},
      {"memory pointer", 3, [] { SetMemPointer(kReadChannel, 0x90100); }},  // after its page select
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip().ClearFaults();
    RegWrite(kPageRegister, 0x04);
    RegWrite(0x0D, 0x05);
    const uint32_t pointer = chip().ReadPointer();
    Trace();
    const BusWatch watch;
    // kRegisterAttempts refusals cover every attempt of the read, so the operation has no value to
    // merge and must write nothing: not 0x0D, not the F2 or F8 pointer registers, and the read
    // pointer stays as it was.
    chip().InjectNaks(kRegisterAttempts, c.skip);  // every attempt of the read refused
    c.op();
    EXPECT_TRUE(watch.Failed());
    for (const std::string& t : Traffic()) {
      EXPECT_EQ(t.find("0D="), std::string::npos) << t;
      EXPECT_EQ(t.find("F2="), std::string::npos) << t;
      EXPECT_EQ(t.find("F8="), std::string::npos) << t;
    }
    EXPECT_EQ(chip().Register(0x04, 0x0D), 0x05);
    EXPECT_EQ(chip().ReadPointer(), pointer);
  }
}

// Each register access counts three acknowledges, so 18 + 33 + 6 + 2 + 20 = 79 pass and the 21st
// data byte is refused. WriteChipMemory then runs the whole sequence again, which is why two
// bursts appear and the watch records no failure.
TEST_F(RegistersTest, ChipMemoryWriteThatFailedIsSentAgainFromItsStart) {
  std::vector<uint8_t> block(40);
  std::iota(block.begin(), block.end(), uint8_t{1});
  const BusWatch watch;
  Trace();
  // A data byte of the first burst refused: the whole sequence goes again.
  // Acknowledges before it: the port preparation (6 writes), the pointer
  // load (8 writes, 3 reads), two more writes, the burst's address and
  // register, 20 data bytes.
  chip().InjectNaks(1, 3 * 6 + 3 * 11 + 3 * 2 + 2 + 20);
  EXPECT_TRUE(WriteChipMemory(0x1000, static_cast<uint16_t>(block.size()), block.data()));
  EXPECT_EQ(chip().Memory(0x1000, 40), block);
  EXPECT_FALSE(watch.Failed());  // mended
  EXPECT_EQ(Bursts(), 2);

  // A chip that takes no data at all: given up after kBurstAttempts.
  chip().SetDataNakRate(1);
  Trace();
  EXPECT_FALSE(WriteChipMemory(0x1000, static_cast<uint16_t>(block.size()), block.data()));
  EXPECT_TRUE(watch.Failed());
  EXPECT_EQ(Bursts(), kBurstAttempts);
}

// Register tables: small tables of our own, then the chip's own.
class TableTest : public RegistersTest {};

// The table lists only mode 0x05, so mode 0x06 finds no row and sends nothing; a null table is
// likewise a no-op.
TEST_F(TableTest, UnknownModeOrNoTableWritesNothing) {
  const uint8_t table[] = {0x80, 0x00, 0x01, 0x01, 0x05, 0x10, 0x77};
  Trace();
  ApplyRegisterTable(table, 0x06);
  ApplyRegisterTable(nullptr, 0x00);
  EXPECT_TRUE(Traffic().empty());
}

// Values follow the mode list row by row, so mode 0x03, the second listed, reads its two values
// from after the first row's: B0 and B1.
TEST_F(TableTest, SecondModeTakesTheSecondRow) {
  // N = 2, modes 0x00 and 0x03: row 1 starts N bytes after row 0.
  const uint8_t table[] = {0x80, 0x00, 0x02, 0x02, 0x00, 0x03, 0x10, 0x11, 0xA0, 0xA1, 0xB0, 0xB1};
  Trace();
  ApplyRegisterTable(table, 0x03);
  EXPECT_EQ(Traffic(), (Strings{"10=B0", "11=B1"}));
}

// 0x20 held 0x3C: (0x3C & ~0x0F) | (0xA5 & 0x0F) = 0x35. Mask 0xFF writes 0x42 with no read, and
// mask 0x00 still reads 0x99 and writes it back unchanged.
TEST_F(TableTest, MasksKeepTheBitsTheyDoNotCover) {
  RegWrite(0x20, 0x3C);
  RegWrite(0x21, 0x99);
  // Masks 0x0F, 0xFF, 0x00 on registers 0x20, 0x22, 0x21.
  const uint8_t table[] = {0x81, 0x00, 0x03, 0x01, 0x00, 0x20, 0x22, 0x21, 0x0F, 0xFF, 0x00, 0xA5, 0x42, 0x00};
  Trace();
  ApplyRegisterTable(table, 0x00);
  EXPECT_EQ(Traffic(), (Strings{"20?3C", "20=35", "22=42", "21?99", "21=99"}));
}

// The pair FF,FE is a page select, not the end; only FF,FF ends the list, so the 11=02 after it
// never goes out.
TEST_F(TableTest, PairListStopsOnlyAtTheEndPair) {
  const uint8_t pairs[] = {0xFF, 0x08, 0xB2, 0x50, 0xFF, 0xFE, 0x10, 0x01, 0xFF, 0xFF, 0x11, 0x02};
  Trace();
  ApplyRegisterPairs(pairs);
  EXPECT_EQ(Traffic(), (Strings{"FF=08", "B2=50", "FF=FE", "10=01"}));
  EXPECT_EQ(CurrentPage, 0xFE);
}

// Layout: 0x80, a row count of 536 high byte first, one mode 0x00, then 536 register bytes and 536
// values, 5 + 2 * 536 bytes in all. Rows whose register is 0xFF are the page selects.
TEST_F(TableTest, ChipInitTableHasItsSevenPageSegmentsAndTellingRows) {
  ASSERT_EQ(ChipInitTable[0], 0x80);
  const int n = ChipInitTable[1] << 8 | ChipInitTable[2];
  ASSERT_EQ(n, 536);
  ASSERT_EQ(ChipInitTable[3], 1);
  ASSERT_EQ(ChipInitTable[4], 0x00);
  ASSERT_EQ(ChipInitTableSize, 5u + 2u * 536u);
  const uint8_t* regs = ChipInitTable + 5;
  const uint8_t* values = regs + n;
  std::vector<std::pair<int, uint8_t>> selects;
  for (int j = 0; j < n; ++j)
    if (regs[j] == 0xFF) selects.emplace_back(j, values[j]);
  const std::vector<std::pair<int, uint8_t>> expected = {{0, 0x10},   {4, 0x02},   {184, 0x01}, {393, 0x04},
                                                         {420, 0x08}, {513, 0x10}, {532, 0x08}};
  EXPECT_EQ(selects, expected);
  // Step 1, the opening run of step 2, and step 7.
  EXPECT_EQ(std::vector<uint8_t>(values + 1, values + 4), (std::vector<uint8_t>{0x49, 0x43, 0x80}));
  EXPECT_EQ(std::vector<uint8_t>(regs + 5, regs + 5 + 25),
            (std::vector<uint8_t>{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x10, 0x12, 0x10, 0x10, 0x10, 0x10,
                                  0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x10, 0x1F}));
  EXPECT_EQ(std::vector<uint8_t>(values + 5, values + 5 + 25),
            (std::vector<uint8_t>{0x00, 0x00, 0x30, 0x20, 0x24, 0x20, 0xE0, 0x24, 0x5A, 0x00, 0x24, 0x20, 0x24,
                                  0x20, 0x24, 0x20, 0x24, 0x20, 0x24, 0x20, 0x24, 0x28, 0x03, 0x02, 0x06}));
  EXPECT_EQ(std::vector<uint8_t>(regs + 533, regs + 536), (std::vector<uint8_t>{0xC8, 0xC9, 0xCA}));
  EXPECT_EQ(std::vector<uint8_t>(values + 533, values + 536), (std::vector<uint8_t>{0x60, 0x30, 0x50}));
}

// The 536 table rows go out first, then 11 pairs starting with a page select; the pairs' last
// page, 0x02, is the one left selected.
TEST_F(TableTest, ChipInitTableAndPairsGoOutInOrder) {
  Trace();
  ApplyRegisterTable(ChipInitTable, 0x00);
  ApplyRegisterPairs(ChipInitPairs);
  const Strings traffic = Traffic();
  ASSERT_EQ(traffic.size(), 536u + 11u);
  EXPECT_EQ(traffic[0], "FF=10");
  EXPECT_EQ(traffic[1], "20=49");
  EXPECT_EQ(traffic[536], "FF=08");
  EXPECT_EQ(traffic.back(), "1E=24");
  EXPECT_EQ(CurrentPage, 0x02);
}

// Variant detection and the inverted registers of variant 0x40.
struct VariantCase {
  uint32_t chipId;
  uint8_t variant;
};

class VariantTest : public ::testing::TestWithParam<VariantCase> {};

// Each case builds its own link on a chip with that id. The expected variants put a nibble set by
// the family above the revision's low nibble: 0x6700F2 gives 0x12 and 0x64AA0F gives 0x3F.
TEST_P(VariantTest, FamilyFromRegister96AndRevisionFrom98) {
  sim::Config config;
  config.chipId = GetParam().chipId;
  SimLink link(config);
  DetectChipVariant();
  EXPECT_EQ(ChipVariant, GetParam().variant);
  EXPECT_EQ(CurrentPage, 0x02);
}

INSTANTIATE_TEST_SUITE_P(Families, VariantTest,
                         ::testing::Values(VariantCase{0x660301, 0x01}, VariantCase{0x6700F2, 0x12},
                                           VariantCase{0x680000, 0x20}, VariantCase{0x64AA0F, 0x3F},
                                           VariantCase{0x690040, 0x40}, VariantCase{0x650007, 0x07}));

// A slave address of 0x00 is replaced by 0x7E before detection, which then finds the default
// chip's variant 0x01.
TEST(VariantDetection, UnsetAddressBecomesTheDefault) {
  SimLink link({}, true);
  SlaveAddress = 0x00;
  DetectChipVariant();
  EXPECT_EQ(SlaveAddress, 0x7E);
  EXPECT_EQ(ChipVariant, 0x01);
}

// 0x3C is stored straight into the chip's registers on page 8 at both edges of C0..CF and just
// outside, and at C0 on page 1. Only variant 0x40, page 8, C0..CF is inverted on the bus and back
// by the link; with ChipVariant 0x41 the link leaves the inversion, so C0 reads 0xC3.
TEST(InvertedRegisters, OnlyVariant40OnPage8AndOnlyC0ToCF) {
  sim::Config config;
  config.chipId = 0x690040;
  SimLink link(config);
  sim::Machine& chip = link.machine();
  for (uint8_t reg : {0xBF, 0xC0, 0xCF, 0xD0}) chip.SetRegister(0x08, reg, 0x3C);
  chip.SetRegister(0x01, 0xC0, 0x3C);

  const struct {
    uint8_t variant, page, reg, expected;
  } cases[] = {{0x40, 0x08, 0xC0, 0x3C}, {0x40, 0x08, 0xCF, 0x3C}, {0x40, 0x08, 0xBF, 0x3C},
               {0x40, 0x08, 0xD0, 0x3C}, {0x41, 0x08, 0xC0, 0xC3}, {0x40, 0x01, 0xC0, 0x3C}};
  for (const auto& c : cases) {
    ChipVariant = c.variant;
    RegWrite(kPageRegister, c.page);
    // The simulated chip of variant 0x40 inverts these registers on the bus;
    // the link inverts them back.
    EXPECT_EQ(RegRead(c.reg), c.expected) << std::hex << int(c.variant) << " " << int(c.page) << " " << int(c.reg);
  }
}

}  // namespace
}  // namespace morvane
