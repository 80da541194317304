#pragma once
// The program's icons and pictures are linked in from a static library;
// every form that shows them registers them first (once per process).
namespace morvane::app {
void EnsureResources();
}
