#include "platform/debugout.h"

#include <mutex>
#include <utility>

namespace morvane {
namespace {
std::mutex g_sinkMutex;
DebugSink g_sink;
}  // namespace

void DebugOutput(std::string_view text) {
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) {
    g_sink(text);
    return;
  }
  SystemDebugOutput(text);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(g_sinkMutex);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace morvane
