#include "app/startup.h"

#include <QMessageBox>

#include "chiplink/linkstate.h"
#include "sim/machine.h"

namespace morvane::app {

std::unique_ptr<Backend> StartBackend(const BackendOptions& options) {
  auto backend = std::make_unique<Backend>(options);
  backend->StartLink();
  return backend;
}

void ShowBackendError(const BackendError& error) {
  // A simulator setting stands where the adapter would: without it there is
  // no bus to connect to. A trace file that cannot be written is a file error.
  if (error.kind() == BackendError::Kind::kSetting) {
    QMessageBox::critical(nullptr, QString::fromLatin1(kConnectErrorCaption),
                          QStringLiteral("%1\n%2").arg(QString::fromLatin1(kConnectErrorText),
                                                       QString::fromUtf8(error.what())));
  } else {
    QMessageBox::critical(nullptr, QStringLiteral("Morvane"), QString::fromUtf8(error.what()));
  }
}

QString BusDescription(const Backend& backend) {
  if (backend.Simulated()) {
    const sim::Machine* machine = backend.Simulator();
    const std::string file = machine ? machine->config().flashFile : std::string();
    if (file.empty()) return QStringLiteral("Simulated chip");
    return QStringLiteral("Simulated chip: %1").arg(QString::fromStdString(file));
  }
  return QStringLiteral("Adapter %1, port %2")
      .arg(QString::fromStdString(backend.Adapter()), QString::number(BusPort, 16).toUpper());
}

bool StopBackend(Backend& backend, QWidget* parent) {
  const std::string lost = backend.StopLink();
  if (lost.empty()) return true;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvane"), QString::fromUtf8(lost), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("NotKept"));
  box.exec();
  return false;
}

}  // namespace morvane::app
