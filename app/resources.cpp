#include "app/resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE names a function of the global namespace.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace morvane::app {

void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, InitAppResources);
}

}  // namespace morvane::app
