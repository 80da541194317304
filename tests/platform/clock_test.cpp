#include "platform/clock.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// A hand-driven clock for the replacement tests.
struct FakeTime {
  uint32_t ticks = 0;
  int64_t counter = 0;
  int64_t frequency = 0;
};

uint32_t FakeTicks(void* c) { return static_cast<FakeTime*>(c)->ticks; }
int64_t FakeCounter(void* c) { return static_cast<FakeTime*>(c)->counter; }
int64_t FakeFrequency(void* c) { return static_cast<FakeTime*>(c)->frequency; }

// Every test leaves the system clocks in place.
class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { SetTimeSource({}); }
};

TEST_F(ClockTest, ReplacedSourceIsReadAndRestored) {
  FakeTime fake{0xFFFFFFF0u, 12345, 2'500'000};
  const TimeSource previous = SetTimeSource({FakeTicks, FakeCounter, FakeFrequency, &fake});
  EXPECT_EQ(previous.tickCount, nullptr);  // the system clocks were in place

  EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(PerformanceCounter(), 12345);
  EXPECT_EQ(PerformanceFrequency(), 2'500'000);
  fake.ticks += 0x20;  // the tick count wraps like a 32-bit count
  fake.counter += 10;
  EXPECT_EQ(TickCount(), 0x10u);
  EXPECT_EQ(PerformanceCounter(), 12355);

  const TimeSource mine = SetTimeSource(previous);
  EXPECT_EQ(mine.tickCount, &FakeTicks);
  EXPECT_EQ(mine.context, &fake);
  EXPECT_EQ(PerformanceFrequency(), SystemPerformanceFrequency());
  EXPECT_GT(PerformanceCounter(), 12355);
}

TEST_F(ClockTest, MissingMembersFallBackToTheSystemClocks) {
  FakeTime fake{7, 0, 0};
  SetTimeSource({FakeTicks, nullptr, nullptr, &fake});
  EXPECT_EQ(TickCount(), 7u);
  EXPECT_EQ(PerformanceFrequency(), SystemPerformanceFrequency());
  const int64_t c0 = PerformanceCounter();
  EXPECT_GE(PerformanceCounter(), c0);
  EXPECT_GT(c0, 0);
}

}  // namespace
}  // namespace morvane
