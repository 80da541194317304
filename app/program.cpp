#include "app/program.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <chrono>
#include <thread>

#include "app/Iapmain.h"
#include "app/gui_link_ui.h"
#include "app/resources.h"
#include "app/startup.h"
#include "flash/worker.h"
#include "platform/configpath.h"

namespace morvane::app {

void WaitForJobThreads() {
  while (WorkerThread::Running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int RunProgram(const LinkOptions& options) {
  QApplication::setApplicationName(QStringLiteral("Morvane"));
  QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("morvane"));
  EnsureResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane.svg")));

  GuiLinkUi ui;
  std::unique_ptr<VELQ> link = StartLink(options);
  int code = 0;
  {
    std::unique_ptr<TForm1> form;
    try {
      form = std::make_unique<TForm1>(
          WindowSettings{VELQ::Settings().configFile, ExecutableDir(), BusDescription()});
    } catch (const std::exception& error) {
      QMessageBox::critical(nullptr, QStringLiteral("Morvane"), QString::fromUtf8(error.what()));
      code = 1;
    }
    if (form && !form->TerminateRequested()) {
      QObject::connect(form.get(), &TForm1::terminateRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      form->show();
      QApplication::exec();
    }
  }
  WaitForJobThreads();
  link.reset();
  return code;
}

}  // namespace morvane::app
