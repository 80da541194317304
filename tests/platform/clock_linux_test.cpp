#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace morvane {
namespace {

// The Linux clocks: the monotonic clock in nanoseconds, and milliseconds of
// it as the tick count.
TEST(SystemClock, AdvanceTogether) {
  EXPECT_EQ(PerformanceFrequency(), 1'000'000'000);
  const int64_t c0 = PerformanceCounter();
  const uint32_t t0 = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t c1 = PerformanceCounter();
  const uint32_t t1 = TickCount();

  const int64_t counterMs = (c1 - c0) * 1000 / PerformanceFrequency();
  const uint32_t tickMs = t1 - t0;  // unsigned difference copes with the wrap
  EXPECT_GE(counterMs, 30);
  EXPECT_GE(tickMs, 29u);
  EXPECT_LE(tickMs, static_cast<uint32_t>(counterMs) + 2);
}

TEST(SystemClock, SleepLastsAtLeastItsTime) {
  const int64_t c0 = SystemPerformanceCounter();
  SleepMilliseconds(20);
  const int64_t c1 = SystemPerformanceCounter();
  EXPECT_GE(c1 - c0, 20'000'000);
  SleepMilliseconds(0);  // returns at once
}

}  // namespace
}  // namespace morvane
