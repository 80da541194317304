// The desktop program's whole run, as main runs it: the settings, the link,
// the main window and its message loop, and what the end of the run tells
// the user and the exit code when the bus could not keep something.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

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
  explicit CloseWhenShown(std::function<void()> fn) : fn_(std::move(fn)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TForm1*>(widget);
        if (!form || !form->isVisible() || QApplication::activeModalWidget()) continue;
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
  QTimer timer_;
};

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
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

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
