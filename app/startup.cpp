#include "app/startup.h"

#include <QMessageBox>


namespace morvane::app {

std::unique_ptr<Connection> StartConnection(const BackendOptions& options) {
  auto connection = std::make_unique<Connection>(options);
  connection->StartLink();
  return connection;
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

bool StopConnection(Connection& connection, QWidget* parent) {
  const std::string lost = connection.Stop();
  if (lost.empty()) return true;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvane"), QString::fromUtf8(lost), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("NotKept"));
  box.exec();
  return false;
}

}  // namespace morvane::app
