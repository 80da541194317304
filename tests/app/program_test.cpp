// The desktop program's whole run, as main runs it: the settings, the link,
// the main window and its message loop, a file named at start, and what the
// end of the run tells the user and the exit code when the bus could not
// keep something; a start without a chip says why.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include "app/Bufferwin.h"
#include "platform/profile.h"

#include "app/Iapmain.h"
#include "app/program.h"
#include "app/startup.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

// Runs fn on the main window once it shows, then closes it, which ends the
// message loop.
class CloseWhenShown : public QObject {
 public:
  // With ready, it waits until ready answers true for the window.
  explicit CloseWhenShown(std::function<void()> fn, std::function<bool(TForm1&)> ready = {})
      : fn_(std::move(fn)), ready_(std::move(ready)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TForm1*>(widget);
        if (!form || !form->isVisible() || QApplication::activeModalWidget()) continue;
        if (ready_ && !ready_(*form)) continue;
        timer_.stop();
        shown = true;
        fn_();
        form->close();
        return;
      }
    });
    timer_.start(10);
  }
  bool shown = false;

 private:
  std::function<void()> fn_;
  std::function<bool(TForm1&)> ready_;
  QTimer timer_;
};

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

  // The window keeps its state in the user's settings: in a folder of the
  // test's own.
  UserSettingsFolder userSettings_;

 private slots:
  void aFileNamedAtStartIsLoaded();
  void withoutAChipItSaysWhy();

  void endOfTheRun_data() {
    QTest::addColumn<QString>("sim");       // the [SIM] section
    QTest::addColumn<QString>("setting");   // a simulator setting of the caller's, KEY=VALUE
    QTest::addColumn<bool>("spoilTrace");   // the trace file becomes a folder while the program runs
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QString>("message");   // what the end (or the start) says
    QTest::addColumn<int>("exitCode");
    QTest::newRow("kept") << "" << "" << false << true << "" << 0;
    QTest::newRow("trace written") << "TraceFile=%1/bus.vcd" << "" << false << true << "" << 0;
    QTest::newRow("trace not written") << "TraceFile=%1/bus.vcd" << "" << true << true
                                       << "The trace was not written: " << kExitFailed;
    QTest::newRow("a setting that does not hold")
        << "" << "Stretch=lots" << false << false << "Can not connect VELQ via I2C.\nSimulator setting: Stretch: "
        << kExitFailed;
  }

  void endOfTheRun() {
    QFETCH(QString, sim);
    QFETCH(QString, setting);
    QFETCH(bool, spoilTrace);
    QFETCH(bool, windowShown);
    QFETCH(QString, message);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString trace = dir.filePath("bus.vcd");
    ProgramFolder folder;
    if (!sim.isEmpty()) {
      folder.Write("Morvane.ini", QByteArray("[I2C]\nAdapter=sim\n[SIM]\n") + sim.arg(dir.path()).toUtf8() +
                                      QByteArray("\n[DEVICE]\n") + kDevices);
    }
    BackendOptions options;
    options.configFile = folder.Config();
    if (!setting.isEmpty()) {
      const qsizetype eq = setting.indexOf('=');
      options.simSettings.emplace_back(setting.left(eq).toStdString(), setting.mid(eq + 1).toStdString());
    }
    DialogAnswerer answers;
    if (!message.isEmpty()) answers.Then(Ok());
    CloseWhenShown closer([&] {
      if (!spoilTrace) return;
      QVERIFY(QDir().rename(trace, trace + ".old"));
      QVERIFY(QDir().mkdir(trace));
    });

    const int code = RunProgram(options);

    QCOMPARE(code, exitCode);
    QCOMPARE(closer.shown, windowShown);
    if (message.isEmpty()) {
      QCOMPARE(answers.seen, QStringList());
    } else {
      QCOMPARE(answers.seen.size(), 1);
      QVERIFY2(answers.seen[0].startsWith(message), qPrintable(answers.seen[0]));
    }
    if (!sim.isEmpty() && !spoilTrace) {
      QFile written(trace);
      QVERIFY(written.open(QIODevice::ReadOnly));
      QVERIFY(written.readAll().contains("$timescale"));
    }
  }
};

void ProgramTest::aFileNamedAtStartIsLoaded() {
  ProgramFolder folder;
  const QByteArray bytes = IapImage(0x1000);
  const QString file = folder.Write("named.bin", bytes);
  BackendOptions options;
  options.configFile = folder.Config();
  DialogAnswerer answers;
  answers.Then(FileType(0));
  QByteArray loaded;
  CloseWhenShown closer(
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (auto* form = qobject_cast<TForm1*>(widget); form && form->Buffer()) loaded = Image(*form->Buffer());
      },
      [](TForm1& form) { return form.Buffer() != nullptr; });
  QCOMPARE(RunProgram(options, file), 0);
  QCOMPARE(answers.seen, QStringList{"File Type"});
  QCOMPARE(loaded, bytes);
  // Outside the program's folder, the list keeps its full name.
  QCOMPARE(ReadProfileString("Olders", "1", "", 300, folder.Config()), file.toStdString());
}

void ProgramTest::withoutAChipItSaysWhy() {
  // Start-up without a chip ends the process, so it runs in a child of its
  // own; the message comes back through a pipe.
  ProgramFolder folder;
  folder.Write("Morvane.ini", QByteArray("[I2C]\nAdapter=sim\n[SIM]\nPresent=0\n[DEVICE]\n") + kDevices);
  int pipeEnds[2];
  QVERIFY(pipe(pipeEnds) == 0);
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    close(pipeEnds[0]);
    DialogAnswerer answers;
    answers.Then(Inspect([&](QWidget* box) {
      const QByteArray text = DialogAnswerer::TextOf(box).toUtf8();
      if (write(pipeEnds[1], text.constData(), static_cast<size_t>(text.size())) < 0) _exit(3);
    }));
    BackendOptions options;
    options.configFile = folder.Config();
    RunProgram(options);
    _exit(2);  // not reached: start-up ends the process
  }
  close(pipeEnds[1]);
  QByteArray said;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  QCOMPARE(WEXITSTATUS(status), 1);
  const QStringList lines = QString::fromUtf8(said).split('\n');
  QCOMPARE(lines.value(0), QString("Can not connect VELQ via I2C."));
  QVERIFY2(lines.value(1).startsWith("The adapter at port 378 answers, but no chip acknowledged any of the slave "
                                     "addresses 7E, 7C, 86, 84, 6C, 82"),
           qPrintable(said));
}

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
