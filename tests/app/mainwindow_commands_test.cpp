// The window's guard against what cannot be undone, and its short chip
// commands in the background: Erase Chip and Lock Boot Block ask first (No
// the default), closing while a chain runs asks what a stop may leave, and a
// chip command that keeps the chip busy for most of a minute leaves the
// window answering, with the commands off and a busy status.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/Iapmain.h"
#include "sim/machine.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

// What a question box showed: its name, text and default button.
struct Asked {
  QString name, text, defaultButton;
  bool shown = false;
};

DialogAnswerer::Answer Record(Asked* asked, DialogAnswerer::Answer then) {
  return Inspect(
      [asked](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box);
        asked->shown = true;
        asked->name = box->objectName();
        asked->text = box->text();
        asked->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
      },
      std::move(then));
}

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void irreversibleCommandsAskFirst_data();
  void irreversibleCommandsAskFirst();
  void closingWhileAChainRunsAsks_data();
  void closingWhileAChainRunsAsks();
  void aLongEraseLeavesTheWindowAnswering();
  void closingWhileACommandRunsWaitsForIt();
  void enterIapIsGivenUpWithEsc();
};

void CommandsTest::irreversibleCommandsAskFirst_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("bootLocked");
  QTest::addColumn<int>("answer");  // 0 Yes, 1 No, 2 Return (the default), 3 Escape
  QTest::addColumn<bool>("done");
  QTest::addColumn<QStringList>("says");
  const QStringList erase{"Erase Chip erases the whole flash of SIM-512K, 0..7FFFF (512 KiB)",
                          "The boot block (0..3FFF) is not locked: it is erased too"};
  const QStringList lock{"locks the boot block (0..3FFF) of the flash for good", "cannot be unlocked again"};
  QTest::newRow("erase, yes") << "EraseChip" << false << 0 << true << erase;
  QTest::newRow("erase, no") << "EraseChip" << false << 1 << false << erase;
  QTest::newRow("erase, Return takes No") << "EraseChip" << false << 2 << false << erase;
  QTest::newRow("erase, Escape") << "EraseChip" << false << 3 << false << erase;
  QTest::newRow("erase over a locked boot block, yes")
      << "EraseChip" << true << 0 << true << QStringList{"The boot block (0..3FFF) is locked and stays as it is."};
  QTest::newRow("lock, yes") << "LockBootBlock" << false << 0 << true << lock;
  QTest::newRow("lock, no") << "LockBootBlock" << false << 1 << false << lock;
  QTest::newRow("lock, Return takes No") << "LockBootBlock" << false << 2 << false << lock;
}

void CommandsTest::irreversibleCommandsAskFirst() {
  QFETCH(QString, action);
  QFETCH(bool, bootLocked);
  QFETCH(int, answer);
  QFETCH(bool, done);
  QFETCH(QStringList, says);
  Session s(Settings(bootLocked ? QStringList{"BootLocked=1"} : QStringList{}));
  TForm1& form = s.Open();
  const QByteArray content = IapImage(0x80000, 8);
  SetFlash(s.Machine(), 0, content);
  const uint32_t commands = s.Machine().CommandsDone();
  const DialogAnswerer::Answer answers[] = {Ok(), No(), Key(Qt::Key_Return), Key(Qt::Key_Escape)};
  Asked asked;
  s.answers.Then(Record(&asked, answers[answer]));
  QSignalSpy ended(&form, &TForm1::commandEnded);

  s.Action(action.toLatin1().constData())->trigger();
  QTRY_VERIFY(!form.CommandRunning());

  QVERIFY(asked.shown);
  QCOMPARE(asked.name, action == "EraseChip" ? QString("EraseQuestion") : QString("LockQuestion"));
  QCOMPARE(asked.defaultButton, QString("&No"));
  for (const QString& part : says) QVERIFY2(asked.text.contains(part), qPrintable(asked.text));
  QCOMPARE(s.answers.unexpected, QStringList());
  if (action == "EraseChip") {
    QByteArray erased = bootLocked ? content.left(0x4000) : QByteArray();
    erased += QByteArray(0x80000 - erased.size(), '\xFF');
    QCOMPARE(Flash(s.Machine(), 0, 0x80000), done ? erased : content);
  } else {
    QCOMPARE(s.Machine().BootLocked(), done);
    QCOMPARE(s.Action("LockBootBlock")->isEnabled(), !done);
  }
  // Answered No, nothing reached the chip and nothing was said.
  if (!done) {
    QCOMPARE(s.Machine().CommandsDone(), commands);
    QCOMPARE(ended.size(), 0);
  } else {
    QTRY_COMPARE(ended.size(), 1);
  }
}

void CommandsTest::closingWhileAChainRunsAsks_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("closeAt");  // the status at which the window is closed
  QTest::addColumn<bool>("exit");        // through File > Exit, else the close box
  QTest::addColumn<bool>("yes");
  QTest::addColumn<QString>("says");
  QTest::newRow("write, yes") << "WriteDevice" << QString(kWriting) << false << true << "partly written";
  QTest::newRow("write, no") << "WriteDevice" << QString(kWriting) << true << false << "boot-size mark";
  QTest::newRow("the verify after a write, yes")
      << "WriteDevice" << QString(kVerifying) << true << true << "written but not compared in full";
  QTest::newRow("read, yes") << "ReadDevice" << QString(kReading) << false << true << "changes nothing on the chip";
  QTest::newRow("verify, no") << "VerifyDevice" << QString(kVerifying) << false << false
                              << "not have been compared with the image";
}

void CommandsTest::closingWhileAChainRunsAsks() {
  QFETCH(QString, action);
  QFETCH(QString, closeAt);
  QFETCH(bool, exit);
  QFETCH(bool, yes);
  QFETCH(QString, says);
  Session s;
  const QByteArray image = IapImage(0x80000, 3);
  TForm1& form = OpenWith(s, image);
  SetFlash(s.Machine(), 0, image);
  Asked asked;
  s.answers.Then(Record(&asked, yes ? Ok() : No()));
  bool closed = true;
  bool once = false;
  connect(&form, &TForm1::statusShown, this, [&](const QString& text) {
    if (text != closeAt || once) return;
    once = true;
    if (exit)
      s.Action("Exit")->trigger();
    else
      closed = form.close();
  });
  JobWatch watch(form);
  s.Action(action.toLatin1().constData())->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QVERIFY(once);
  QCOMPARE(asked.name, QString("CloseQuestion"));
  QCOMPARE(asked.defaultButton, QString("&No"));
  QVERIFY2(asked.text.contains(says), qPrintable(asked.text));
  QVERIFY(!closed || exit);
  if (yes) {
    // The chain stops at its next checkpoint, and the window closes after it.
    QCOMPARE(watch.Ended(), QStringList{kCanceled});
    QTRY_VERIFY(!form.isVisible());
  } else {
    // No: the chain goes on to its end, and the window stays.
    QCOMPARE(watch.Ended(), QStringList{kSuccess});
    QVERIFY(form.isVisible());
  }
}

// An erase that keeps the chip busy for most of the 60 s a completion wait
// allows (in the chip's time, which the simulator runs about sixty times
// faster than real time): the window keeps answering all along.
void CommandsTest::aLongEraseLeavesTheWindowAnswering() {
  Session s(Settings({"EraseMicros=55000000"}));
  TForm1& form = s.Open();
  QTimer ticker;
  int ticks = 0;
  connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
  ticker.start(10);
  QStringList seenWhileBusy;
  bool commandsOff = true, cancelOff = true, fieldsLocked = true;
  QTimer watcher;
  connect(&watcher, &QTimer::timeout, this, [&] {
    if (!form.CommandRunning()) return;
    seenWhileBusy << form.StatusText();
    for (const char* name : kCommandActions) commandsOff &= !s.Action(name)->isEnabled();
    cancelOff &= !s.Child<QPushButton>("btCancel")->isEnabled();
    fieldsLocked &= s.Child<QLineEdit>("edDevStart")->isReadOnly();
  });
  watcher.start(20);
  s.answers.Then(Ok());
  QElapsedTimer clock;
  clock.start();

  s.Action("EraseChip")->trigger();
  // The trigger returns at once; the erase goes on in the background.
  QVERIFY(form.CommandRunning());
  QVERIFY(clock.elapsed() < 5000);
  // Esc and the greyed command do nothing while it runs: the erase cannot
  // be stopped half way.
  QTest::keyClick(&form, Qt::Key_Escape);
  s.Action("EraseChip")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);

  QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
  QVERIFY(!seenWhileBusy.isEmpty());
  QCOMPARE(seenWhileBusy.first(), QString("Erasing the whole flash..."));
  QVERIFY(commandsOff && cancelOff && fieldsLocked);
  QVERIFY(s.Machine().NowMicros() >= 55'000'000u);
  QCOMPARE(form.StatusText(), QString());
  QCOMPARE(Flash(s.Machine(), 0, 0x10), QByteArray(0x10, '\xFF'));
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
  QVERIFY(!s.Child<QPushButton>("btCancel")->isEnabled());
  QCOMPARE(s.answers.seen.size(), 1);  // the question only
  QVERIFY(LogTexts(form).last().startsWith("Erase Chip: done ("));
}

void CommandsTest::closingWhileACommandRunsWaitsForIt() {
  Session s(Settings({"EraseMicros=20000000"}));
  TForm1& form = s.Open();
  s.answers.Then(Ok());
  s.Action("EraseChip")->trigger();
  QVERIFY(form.CommandRunning());
  // No question: the erase ends by itself, and the window closes after it.
  QVERIFY(!form.close());
  QCOMPARE(form.StatusText(), QString("Closing: waiting for Erase Chip to end..."));
  QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 60000);
  QCOMPARE(s.Machine().Flash()[0x100], 0xFF);
  QCOMPARE(s.answers.seen.size(), 1);
}

void CommandsTest::enterIapIsGivenUpWithEsc() {
  // A board nobody resets.
  Session s(Settings({"Iap=0", "ResetMicros=1000000000"}));
  s.answers.Then(Ok());  // "No IAP found!"
  TForm1& form = s.Open();
  s.answers.Then(Ok()).Then(Key(Qt::Key_Escape));  // the reset message, then Esc in the wait
  s.Action("EnterIAP")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);
  QCOMPARE(form.StatusText(), QString("Enter IAP given up"));
  QVERIFY(s.Machine().NowMicros() < 60'000'000u);
  QVERIFY(s.Action("EnterIAP")->isEnabled());
  QVERIFY(LogTexts(form).last().startsWith("Enter IAP given up ("));
}

QTEST_MAIN(CommandsTest)
#include "mainwindow_commands_test.moc"
