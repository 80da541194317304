#include "app/startup.h"

#include "chiplink/linkstate.h"
#include "sim/machine.h"

namespace morvane::app {

std::unique_ptr<VELQ> StartLink(const LinkOptions& options) { return std::make_unique<VELQ>(options); }

QString BusDescription() {
  if (const sim::Machine* machine = VELQ::Simulator()) {
    const std::string& file = machine->config().flashFile;
    if (file.empty()) return QStringLiteral("Simulated chip");
    return QStringLiteral("Simulated chip: %1").arg(QString::fromStdString(file));
  }
  return QStringLiteral("Adapter %1, port %2")
      .arg(QString::fromStdString(VELQ::Settings().adapter), QString::number(BusPort, 16).toUpper());
}

}  // namespace morvane::app
