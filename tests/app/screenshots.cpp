// Takes the screenshots of the desktop program for docs/: the main window
// after device set-up, with the sample firmware loaded and its dump shown,
// during a write, with the message log after a failed verify, and the
// questions before Erase Chip and Lock Boot Block. It runs the real program's window on a real display
// (an X server such as Xvfb) against a simulated chip in memory, with a
// configuration folder of its own:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/default/bin/morvane-screenshots docs/screenshots
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/Bufferwin.h"
#include "app/Filetype.h"
#include "app/Iapmain.h"
#include "app/gui_link_ui.h"
#include "app/program.h"
#include "app/resources.h"
#include "app/startup.h"
#include "sim/machine.h"

using namespace morvane;
using namespace morvane::app;

namespace {

// Lets the window settle and paint, without sleeping the GUI thread.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool Shoot(QWidget& window, const QString& file) {
  Settle(300);
  const QRect frame = window.frameGeometry();
  const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  if (!shot.save(file)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

// Shoots the question that the action asks, then answers it with No.
bool ShootQuestion(QWidget& form, QAction* action, const QString& file) {
  bool ok = false;
  QTimer::singleShot(300, &form, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ok = Shoot(*box, file);
      box->button(QMessageBox::No)->click();
    }
  });
  action->trigger();
  return ok;
}

// Answers the file-type dialog of a load with "Intel Hex".
void AnswerFileType() {
  QTimer::singleShot(200, [] {
    if (auto* dialog = qobject_cast<TFileTypeFrm*>(QApplication::activeModalWidget())) {
      dialog->SetItemIndex(1);
      dialog->accept();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  QApplication::setApplicationName(QStringLiteral("Morvane"));
  EnsureResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane.svg")));

  // The program's folder: the shipped configuration with a pause on the bus
  // lines, so that the write lasts long enough to be seen.
  QTemporaryDir folder;
  QFile::copy(QStringLiteral(MORVANE_CONFIG_SOURCE), folder.filePath("Morvane.ini"));
  QFile::setPermissions(folder.filePath("Morvane.ini"), QFile::ReadOwner | QFile::WriteOwner);
  QFile config(folder.filePath("Morvane.ini"));
  config.open(QIODevice::ReadOnly);
  QByteArray text = config.readAll().replace("WAIT=0", "WAIT=2");
  config.close();
  config.open(QIODevice::WriteOnly | QIODevice::Truncate);
  config.write(text);
  config.close();
  QFile::copy(QStringLiteral(MORVANE_SAMPLE_SOURCE), folder.filePath("firmware.hex"));

  // The window's own settings (size, place, the log pane) in the folder too:
  // the shots never depend on, or change, the user's.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());

  GuiLinkUi ui;
  BackendOptions options;
  options.configFile = folder.filePath("Morvane.ini").toStdString();
  options.adapter = "sim";
  std::unique_ptr<Connection> connection = StartConnection(options);

  bool ok = true;
  {
    TForm1 form(*connection, WindowSettings{folder.path().toStdString()});
    form.show();
    ok &= Shoot(form, out + "/main-window.png");

    AnswerFileType();
    form.OpenImageFile(folder.filePath("firmware.hex"));
    form.BufferFrm()->Memo()->ScrollToLine(0x20);
    ok &= Shoot(form, out + "/loaded.png");

    // A write under way: shot while the job streams the image.
    bool shot = false;
    QObject::connect(form.findChild<QProgressBar*>("ProgressBar1"), &QProgressBar::valueChanged, &form,
                     [&](int value) {
                       if (value >= 40 && !shot) {
                         shot = true;
                         QTimer::singleShot(0, &form, [&] { ok &= Shoot(form, out + "/writing.png"); });
                       }
                     });
    form.findChild<QAction*>("WriteDevice")->trigger();
    while (form.JobRunning() || !shot) Settle(50);
    Settle(200);

    // A verify that finds a difference: the message log opens with the
    // whole reason, which the status panel can only begin.
    {
      sim::Machine& chip = *connection->GetBackend().Simulator();
      const std::vector<uint8_t> bad{static_cast<uint8_t>(~chip.Flash()[0x8010])};
      chip.SetFlash(0x8010, bad);
    }
    form.resize(form.width(), 640);
    form.move(form.screen()->availableGeometry().topLeft());
    form.findChild<QAction*>("VerifyDevice")->trigger();
    while (form.JobRunning()) Settle(50);
    ok &= Shoot(form, out + "/log-after-failure.png");

    // The questions before what cannot be undone (answered No).
    ok &= ShootQuestion(form, form.findChild<QAction*>("EraseChip"), out + "/erase-question.png");
    ok &= ShootQuestion(form, form.findChild<QAction*>("LockBootBlock"), out + "/lock-question.png");

    // The about box over the window.
    QTimer::singleShot(300, &form, [&] {
      if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ok &= Shoot(*box, out + "/about.png");
        box->accept();
      }
    });
    form.findChild<QAction*>("About")->trigger();
  }
  ok &= StopConnection(*connection);
  return ok ? 0 : 1;
}
