/*
 * Each clock call uses the installed source's function with its context when that member is set,
 * and falls back to the system clock otherwise.
 */
#include "platform/clock.h"

#include <utility>

namespace morvane {
namespace {
TimeSource g_source;
}  // namespace

uint32_t TickCount() {
  if (g_source.tickCount) return g_source.tickCount(g_source.context);
  return SystemTickCount();
}

int64_t PerformanceCounter() {
  if (g_source.performanceCounter) return g_source.performanceCounter(g_source.context);
  return SystemPerformanceCounter();
}

int64_t PerformanceFrequency() {
  if (g_source.performanceFrequency) return g_source.performanceFrequency(g_source.context);
  return SystemPerformanceFrequency();
}

// The whole source is replaced at once; each member left null falls back to its system clock on
// its own.
TimeSource SetTimeSource(const TimeSource& source) { return std::exchange(g_source, source); }

}  // namespace morvane
