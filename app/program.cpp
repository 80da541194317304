#include "app/program.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/Iapmain.h"
#include "app/gui_link_ui.h"
#include "app/resources.h"
#include "app/startup.h"
#include "platform/configpath.h"

namespace morvane::app {

QString FileArgument(const QStringList& arguments) {
  bool optionsEnd = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!optionsEnd && argument == QLatin1String("--")) {
      optionsEnd = true;
      continue;
    }
    if (optionsEnd || !argument.startsWith(QLatin1Char('-'))) return argument;
  }
  return {};
}

int RunProgram(const BackendOptions& options, const QString& fileToLoad) {
  QApplication::setApplicationName(QStringLiteral("Morvane"));
  QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("morvane"));
  EnsureResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane.svg")));

  GuiLinkUi ui;
  std::unique_ptr<Connection> connection;
  try {
    connection = StartConnection(options);
  } catch (const BackendError& error) {
    ShowBackendError(error);
    return kExitFailed;
  }
  int code = 0;
  {
    std::unique_ptr<TForm1> form;
    try {
      form = std::make_unique<TForm1>(
          *connection, WindowSettings{ExecutableDir(), connection->GetBackend().ConfigLocation().writeFile});
    } catch (const std::exception& error) {
      QMessageBox::critical(nullptr, QStringLiteral("Morvane"), QString::fromUtf8(error.what()));
      code = kExitFailed;
    }
    if (form && !form->TerminateRequested()) {
      QObject::connect(form.get(), &TForm1::terminateRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      form->show();
      // A file given on the command line is loaded once the window shows.
      if (!fileToLoad.isEmpty()) {
        TForm1* window = form.get();
        QTimer::singleShot(0, window, [window, fileToLoad] { window->OpenAtStart(fileToLoad); });
      }
      QApplication::exec();
    }
  }
  // The window is gone, and with it its chain (it waits for it).
  // What the bus could not keep (the simulated flash file) is the run's
  // failure: the user is told, and the exit code says so.
  if (!StopConnection(*connection)) code = kExitFailed;
  return code;
}

}  // namespace morvane::app
