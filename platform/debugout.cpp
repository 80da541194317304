/*
 * Routes debugger texts to an installed sink, or to the system's output when none is set; one
 * mutex guards the sink for both writing and swapping.
 */
#include "platform/debugout.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace morvane {
namespace {
std::mutex g_sinkMutex;
DebugSink g_sink;
}  // namespace

void DebugOutput(std::string_view text) {
  // The lock is held while the sink runs, so a sink must not call DebugOutput or SetDebugSink
  // itself.
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) {
    g_sink(text);
    return;
  }
  SystemDebugOutput(text);
}

void TerminalDebugOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(g_sinkMutex);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace morvane
