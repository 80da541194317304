// The message log pane: hidden until the View menu or a failure opens it,
// timestamped lines for each command and job (what was done, the file, the
// range, the result, the detail), a locked boot block said after
// "SUCCESS!", and the status panel that cuts a long text visibly while the
// log keeps it whole.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include "app/Iapmain.h"
#include "sim/machine.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

QStringList ViewLines(Session& s) {
  return s.Child<QPlainTextEdit>("MessageLogView")->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace

class LogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void hiddenUntilTheViewMenuOpensIt();
  void aFailedVerifyOpensItWithTheWholeReason();
  void aLockedBootBlockIsSaidAfterSuccess();
  void loadsSavesAndCommandsAreLogged();
};

void LogTest::hiddenUntilTheViewMenuOpensIt() {
  Session s;
  TForm1& form = s.Open();
  QVERIFY(!form.LogPane()->isVisible());
  QAction* view = s.Action("ViewMessageLog");
  QCOMPARE(view->text(), QString("&Message Log"));
  view->trigger();
  QVERIFY(form.LogPane()->isVisible());
  // Start-up is there already: the bus, the chip, the device.
  const QStringList texts = LogTexts(form);
  QVERIFY2(texts.filter("on Simulated chip").size() == 1, qPrintable(texts.join('\n')));
  QVERIFY2(texts.contains("Connected: slave address 7E, chip 660301"), qPrintable(texts.join('\n')));
  QVERIFY2(texts.contains("Device SIM-512K, flash id BF01, flash 0..7FFFF; the boot block is not locked"),
           qPrintable(texts.join('\n')));
  // Each line of the pane carries the time of day.
  const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  \\S"));
  for (const QString& line : ViewLines(s)) QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
  QCOMPARE(ViewLines(s).size(), texts.size());
  view->trigger();
  QVERIFY(!form.LogPane()->isVisible());
}

void LogTest::aFailedVerifyOpensItWithTheWholeReason() {
  Session s;
  const QByteArray bytes = IapImage(0x80000, 9);
  TForm1& form = OpenWith(s, bytes);
  QByteArray flash = bytes;
  flash[0x20010] = static_cast<char>(~flash[0x20010]);
  SetFlash(s.Machine(), 0, flash);
  QVERIFY(!form.LogPane()->isVisible());

  s.Action("VerifyDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  const QString whole = "FAILED! Chip Addr : 00020010, Buffer Addr : 00020010";
  QCOMPARE(form.StatusText(), whole);
  // The panel keeps its width: what does not fit ends in an ellipsis, never
  // cut mid-number unmarked; the tooltip and the log have it whole.
  auto* panel = s.Child<QLabel>("StatusPanel0");
  QCOMPARE(panel->width(), 300);
  if (panel->text() != whole) QVERIFY2(panel->text().endsWith(QChar(0x2026)), qPrintable(panel->text()));
  QVERIFY(!panel->toolTip().isEmpty());
  QVERIFY(form.LogPane()->isVisible());
  const QStringList texts = LogTexts(form);
  QVERIFY2(texts.contains(QString("Verify Device: flash 0..7FFFF against %1, from image address 0")
                              .arg(s.folder.Path("fw.bin"))),
           qPrintable(texts.join('\n')));
  QVERIFY2(texts.last().startsWith("Verify Device ended: " + whole + " ("), qPrintable(texts.last()));
  QCOMPARE(form.Log().Lines().back().kind, LogLine::Kind::kFailure);
  QVERIFY(ViewLines(s).last().endsWith(QString::fromStdString(form.Log().Lines().back().text)));
}

void LogTest::aLockedBootBlockIsSaidAfterSuccess() {
  Session s(Settings({"BootLocked=1"}));
  TForm1& form = OpenWith(s, IapImage(0x80000, 4));
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(watch.Ended(), QStringList{kSuccess});
  QCOMPARE(form.StatusText(), QString(kSuccess));
  const QStringList texts = LogTexts(form);
  const QString kept = "The boot block is locked: flash 0..3FFF was left as it was.";
  // Said by the write, and said again after the chain's "SUCCESS!", where it
  // stays.
  QVERIFY2(texts.contains("Done " + kept), qPrintable(texts.join('\n')));
  QVERIFY2(texts.at(texts.size() - 2).startsWith("Write Device ended: SUCCESS! ("), qPrintable(texts.join('\n')));
  QCOMPARE(texts.last(), kept);
  QCOMPARE(form.Log().Lines().back().kind, LogLine::Kind::kWarning);
  // A success opens nothing.
  QVERIFY(!form.LogPane()->isVisible());
}

void LogTest::loadsSavesAndCommandsAreLogged() {
  Session s;
  TForm1& form = s.Open();
  const QString good = s.folder.Write("fw.bin", IapImage(0x1000));
  LoadFile(s, good);
  const QString bad = s.folder.Write("bad.hex", ":0400000001020304F3\n:00000001FF\n");
  s.answers.Then(ChooseFile(bad)).Then(FileType(1)).Then(Ok());
  s.Action("Load")->trigger();
  s.Action("RestartDevice")->trigger();
  QTRY_VERIFY(!form.CommandRunning());
  const QString target = s.folder.Path("out.bin");
  LoadFile(s, good);
  s.answers.Then(Inspect([&](QWidget* d) { qobject_cast<QFileDialog*>(d)->selectFile(target); }, Ok()));
  s.Action("Save")->trigger();

  const QStringList texts = LogTexts(form);
  QVERIFY2(texts.contains("Loaded " + good + " (binary, 4096 bytes, image 0..FFF)"), qPrintable(texts.join('\n')));
  QVERIFY2(texts.filter(QString("Illegal File Type: %1: ").arg(bad)).size() == 1, qPrintable(texts.join('\n')));
  QVERIFY2(texts.filter(QRegularExpression("^Restart Device: done \\(\\d+\\.\\d s\\)$")).size() == 1,
           qPrintable(texts.join('\n')));
  QVERIFY2(texts.last() == "Saved the image to " + target + " (4096 bytes)", qPrintable(texts.join('\n')));
}

QTEST_MAIN(LogTest)
#include "mainwindow_log_test.moc"
