#include <gtest/gtest.h>
#include <windows.h>

#include "platform/clock.h"

namespace morvane {
namespace {

// The tick count of the system advances by a step of up to 16 ms on Windows.
constexpr uint32_t kTickStepMs = 16;

// The system clocks are the Windows calls themselves.
TEST(SystemClockWindows, IsTheTickCountAndThePerformanceCounter) {
  const DWORD before = GetTickCount();
  const uint32_t ticks = SystemTickCount();
  const DWORD after = GetTickCount();
  EXPECT_LE(ticks - before, after - before);  // between the two, across a wrap too

  LARGE_INTEGER frequency, c0, c1;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  EXPECT_EQ(SystemPerformanceFrequency(), frequency.QuadPart);
  EXPECT_EQ(PerformanceFrequency(), frequency.QuadPart);
  QueryPerformanceCounter(&c0);
  const int64_t counter = SystemPerformanceCounter();
  QueryPerformanceCounter(&c1);
  EXPECT_GE(counter, c0.QuadPart);
  EXPECT_LE(counter, c1.QuadPart);
}

// What the link relies on: the tick count is in milliseconds and agrees
// with the performance counter over a sleep, and Sleep lasts its time.
TEST(SystemClockWindows, AdvanceTogetherOverASleep) {
  const int64_t c0 = PerformanceCounter();
  const uint32_t t0 = TickCount();
  SleepMilliseconds(50);
  const int64_t c1 = PerformanceCounter();
  const uint32_t t1 = TickCount();

  const int64_t counterMs = (c1 - c0) * 1000 / PerformanceFrequency();
  const uint32_t tickMs = t1 - t0;  // unsigned difference copes with the wrap
  // Sleep is counted in steps of the system's timer, so it may end up to a
  // step before its time.
  EXPECT_GE(counterMs + kTickStepMs, 50);
  EXPECT_GE(tickMs + kTickStepMs, 50u);
  EXPECT_LE(tickMs, static_cast<uint32_t>(counterMs) + kTickStepMs);
}

}  // namespace
}  // namespace morvane
