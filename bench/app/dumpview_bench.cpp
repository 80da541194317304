// The buffer window from a finished load to its painted view, for a 512 KiB
// and the largest (16 MiB) image; a page scrolled at the end of the largest;
// the view's own memory; and, for comparison, a text widget given the whole
// dump, the way a memo holds it.
//   dumpview_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "app/Bufferwin.h"
#include "app/hexview.h"
#include "image/buffer.h"

using namespace morvane;
using namespace morvane::app;

namespace {

QMdiArea* g_area = nullptr;

// An image as a load leaves it: Length bytes, no erased runs.
const TBuffer& Image(int32_t length) {
  static std::map<int32_t, std::unique_ptr<TBuffer>> images;
  auto& image = images[length];
  if (!image) {
    image = std::make_unique<TBuffer>("image.bin", kBinaryFile);
    image->ResetForRead(length);
    uint32_t state = 12345;
    for (int32_t i = 0; i < length; ++i) {
      state = state * 1664525u + 1013904223u;
      (*image)[static_cast<uint32_t>(i)] = static_cast<uint8_t>(state >> 24);
    }
  }
  return *image;
}

// Resident memory of the process, in bytes.
long Resident() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// What OpenImageFile does after the load: a window over the image, its
// dump, and the first paint.
TBufferFrm* ShowWindow(const TBuffer& image) {
  auto* window = new TBufferFrm(g_area, &image, "image.bin");
  window->ShowDump();
  QApplication::processEvents();
  window->Memo()->viewport()->repaint();
  return window;
}

void CloseWindow(TBufferFrm* window) {
  delete window->SubWindow();
  QApplication::processEvents();
}

void BM_LoadedImageToPaintedWindow(benchmark::State& state) {
  const TBuffer& image = Image(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    TBufferFrm* window = ShowWindow(image);
    state.PauseTiming();
    CloseWindow(window);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>((image.Length + 15) / 16);
}
BENCHMARK(BM_LoadedImageToPaintedWindow)->Arg(512 * 1024)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_PageDownAtTheEnd(benchmark::State& state) {
  const TBuffer& image = Image(16 * 1024 * 1024);
  TBufferFrm* window = ShowWindow(image);
  HexDumpView* view = window->Memo();
  view->ScrollToLine(view->LineCount());
  int64_t top = view->TopLine() - 1000;
  for (auto _ : state) {
    view->ScrollToLine(top);
    view->viewport()->repaint();
    top = top == view->TopLine() ? top + 40 : top - 40;
  }
  CloseWindow(window);
}
BENCHMARK(BM_PageDownAtTheEnd)->Unit(benchmark::kMicrosecond);

// The memory the window and its view add, against the image's own size.
void BM_ViewMemory(benchmark::State& state) {
  const TBuffer& image = Image(static_cast<int32_t>(state.range(0)));
  long added = 0;
  for (auto _ : state) {
    const long before = Resident();
    TBufferFrm* window = ShowWindow(image);
    added = Resident() - before;
    state.PauseTiming();
    CloseWindow(window);
    state.ResumeTiming();
  }
  state.counters["view_KiB"] = static_cast<double>(added) / 1024;
  state.counters["image_KiB"] = static_cast<double>(image.Length) / 1024;
}
BENCHMARK(BM_ViewMemory)->Arg(512 * 1024)->Arg(16 * 1024 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// For comparison: the whole dump as the text of a text widget.
void BM_TextWidgetWithTheWholeDump(benchmark::State& state) {
  const TBuffer& image = Image(static_cast<int32_t>(state.range(0)));
  long added = 0;
  for (auto _ : state) {
    const long before = Resident();
    std::vector<std::string> lines;
    image.HexDump(lines);
    QString text;
    for (const std::string& line : lines) text += QString::fromLatin1(line.data()) + QLatin1Char('\n');
    auto* edit = new QPlainTextEdit;
    g_area->addSubWindow(edit)->showMaximized();
    edit->setPlainText(text);
    QApplication::processEvents();
    edit->viewport()->repaint();
    added = Resident() - before;
    state.PauseTiming();
    delete edit->parentWidget();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["view_KiB"] = static_cast<double>(added) / 1024;
}
BENCHMARK(BM_TextWidgetWithTheWholeDump)->Arg(512 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QMdiArea area;
  area.resize(531, 420);  // the main window's client area beside its panel
  area.show();
  g_area = &area;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
