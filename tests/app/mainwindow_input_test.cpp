// The keyboard and the small things a daily user meets: shortcuts in the
// platform's manner, Esc for Cancel, mnemonics without clashes, buddies for
// the field labels, Esc in the help window; text pasted or dropped into the
// range fields, an empty range that says why, Cancel greyed while nothing
// runs, the progress bar's percentage, the title naming the loaded file.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/Bufferwin.h"
#include "app/Iapmain.h"
#include "app/helpwindow.h"
#include "sim/machine.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

// The mnemonic of a text ("Re&start Device" has S), or none.
QChar Mnemonic(const QString& text) {
  // A doubled "&&" is a literal ampersand, so the loop steps past its second '&' and keeps
  // scanning; for "Save && &Quit" it skips the pair at 5 and 6, then returns 'Q' from the '&' at
  // 8. A trailing lone '&' never passes the i + 1 bound, so it counts as no mnemonic.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    // The mnemonic is uppercased, so "&s" and "&S" count as the same key in the clash checks
    // below.
    return text[i + 1].toUpper();
  }
  // A null QChar means the text has no mnemonic; the callers test it with isNull().
  return {};
}

// Keys sent with QTest reach shortcuts and mnemonics only through the window that has focus, so
// the tests activate it before they type.
void Activate(QWidget& window) {
  window.activateWindow();
  // A failed QVERIFY returns only from this helper; the calling test goes on and fails at its own
  // later check.
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace

class InputTest : public QObject {
  Q_OBJECT

 private slots:
  // Closing the form (Exit, or the help window) must not quit the application, which runs every
  // test function in turn.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
  void init() {
    QVERIFY(xdg_.isValid());
    // The desktop's recently-used list is written under XDG_DATA_HOME, so the loads in these tests
    // land in the temporary folder. The same folder serves every test function, because the member
    // lives as long as the test object.
    qputenv("XDG_DATA_HOME", xdg_.path().toUtf8());
  }

  void shortcutsAreThePlatforms();
  void shortcutsRunTheirCommands_data();
  void shortcutsRunTheirCommands();
  void escCancelsARunningJob();
  void mnemonicsDoNotClash();
  void deviceMenuReadIsAltDThenR();
  void labelsTakeTheirFieldsFocus();
  void helpWindowClosesWithEsc();
  void textArrivingWholeIsFiltered();
  void emptyRangeSaysWhy();
  void cancelIsGreyedWhileNothingRuns();
  void progressBarShowsItsPercentage();
  void titleNamesTheLoadedFile();

 private:
  // Checked in init(), because a folder that could not be created would point XDG_DATA_HOME
  // nowhere.
  QTemporaryDir xdg_;
};

// The expected keys come from QKeySequence::keyBindings, so the test holds on whichever platform
// it runs.
void InputTest::shortcutsAreThePlatforms() {
  Session s;
  s.Open();
  QCOMPARE(s.Action("Load")->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
  QCOMPARE(s.Action("Save")->shortcuts(), QKeySequence::keyBindings(QKeySequence::Save));
  const QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
  // Where the platform has no Quit binding, keyBindings is empty and Exit must fall back to
  // Ctrl+Q.
  QCOMPARE(s.Action("Exit")->shortcuts(), quit.isEmpty() ? QList<QKeySequence>{QKeySequence("Ctrl+Q")} : quit);
  QCOMPARE(s.Action("Help")->shortcuts(), QKeySequence::keyBindings(QKeySequence::HelpContents));
  QCOMPARE(s.Action("WriteDevice")->shortcut(), QKeySequence("Ctrl+Shift+W"));
  QCOMPARE(s.Action("ReadDevice")->shortcut(), QKeySequence("Ctrl+Shift+R"));
  QCOMPARE(s.Action("VerifyDevice")->shortcut(), QKeySequence("Ctrl+Shift+V"));
  QCOMPARE(s.Child<QPushButton>("btCancel")->shortcut(), QKeySequence(Qt::Key_Escape));
  // No two actions share a key.
  QList<QKeySequence> keys;
  // Every binding of every action counts, so an action with two platform keys adds both. A
  // duplicate fails and names its key.
  for (QAction* action : s.Form().findChildren<QAction*>())
    for (const QKeySequence& key : action->shortcuts()) {
      QVERIFY2(!keys.contains(key), qPrintable(key.toString()));
      keys << key;
    }
}

void InputTest::shortcutsRunTheirCommands_data() {
  QTest::addColumn<QKeySequence>("key");
  QTest::addColumn<QString>("runs");
  QTest::newRow("Load") << QKeySequence(QKeySequence::Open) << "Load";
  QTest::newRow("Save") << QKeySequence(QKeySequence::Save) << "Save";
  QTest::newRow("Write Device") << QKeySequence("Ctrl+Shift+W") << "WriteDevice";
  QTest::newRow("Read Device") << QKeySequence("Ctrl+Shift+R") << "ReadDevice";
  QTest::newRow("Verify Device") << QKeySequence("Ctrl+Shift+V") << "VerifyDevice";
  QTest::newRow("Help") << QKeySequence(QKeySequence::HelpContents) << "Help";
  // The first Quit binding, or Ctrl+Q, the same choice the check above expects.
  QTest::newRow("Exit") << QKeySequence(QKeySequence::keyBindings(QKeySequence::Quit).value(0, QKeySequence("Ctrl+Q")))
                        << "Exit";
}

void InputTest::shortcutsRunTheirCommands() {
  QFETCH(QKeySequence, key);
  QFETCH(QString, runs);
  Session s;
  // A loaded 4 KiB image gives Write and Verify something to work on, so their keys start real
  // jobs.
  TForm1& form = OpenWith(s, IapImage(0x1000));
  Activate(form);
  s.Child<QLineEdit>("edDevStart")->setFocus();  // typing in a field does not stop them
  bool triggered = false;
  // Action takes a const char*, so the row's name is converted to Latin-1 before the slot is
  // connected, and the slot is in place before the key is sent.
  connect(s.Action(runs.toLatin1().constData()), &QAction::triggered, this, [&] { triggered = true; });
  s.answers.Then(Reject());  // Load's and Save's file dialogs
  QTest::keySequence(&form, key);
  QTRY_VERIFY(triggered);
  // Write, Read and Verify start jobs that run on. Waiting up to 60 s for idle keeps a running job
  // from outliving the Session.
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  if (runs == "Exit") QTRY_VERIFY(!form.isVisible());
  if (runs == "Help") QTRY_VERIFY(form.findChild<HelpWindow*>() && form.findChild<HelpWindow*>()->isVisible());
}

void InputTest::escCancelsARunningJob() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  Activate(form);
  AtProgress(s, 10, [&] {
    QWidget* focused = QApplication::focusWidget();
    // Esc goes to whatever widget holds focus mid-job, as a user's key would, and to the form
    // itself when nothing has focus.
    QTest::keyClick(focused ? focused : &form, Qt::Key_Escape);
  });
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  // A single Canceled entry shows that the write stopped and that no verify followed it.
  QCOMPARE(watch.Ended(), QStringList{kCanceled});
}

void InputTest::mnemonicsDoNotClash() {
  Session s;
  TForm1& form = s.Open();
  // Some recent entries, so that their "&1" to "&8" count too.
  for (int i = 1; i <= 8; ++i) LoadFile(s, s.folder.Write(QString("fw%1.bin").arg(i), IapImage(0x100, i)));
  // Within each menu.
  for (QMenu* menu : form.menuBar()->findChildren<QMenu*>()) {
    QList<QChar> seen;
    for (QAction* action : menu->actions()) {
      // Separators and hidden actions have no text a user can reach, so they are left out.
      if (action->isSeparator() || !action->isVisible()) continue;
      const QChar key = Mnemonic(action->text());
      // Every reachable entry must have a mnemonic; the failure message names the menu and the
      // entry.
      QVERIFY2(!key.isNull(), qPrintable(menu->title() + ": " + action->text()));
      QVERIFY2(!seen.contains(key), qPrintable(menu->title() + ": " + action->text()));
      seen << key;
    }
  }
  // '0' + i gives the digits '1' to '8', so RecentFileN must carry N as its mnemonic.
  for (int i = 1; i <= 8; ++i)
    QCOMPARE(Mnemonic(s.Action(qPrintable(QString("RecentFile%1").arg(i)))->text()), QChar('0' + i));
  // Across the window: the menu titles and the field labels.
  QList<QChar> top;
  // Menu titles and panel labels share the Alt namespace of the window, so they go in one list.
  for (QAction* action : form.menuBar()->actions()) top << Mnemonic(action->text());
  for (QLabel* label : s.Child<QWidget>("Panel1")->findChildren<QLabel*>()) top << Mnemonic(label->text());
  for (qsizetype i = 0; i < top.size(); ++i) {
    QVERIFY(!top[i].isNull());
    // count() == 1 fails for any letter used twice, and names that letter.
    QVERIFY2(top.count(top[i]) == 1, qPrintable(QString(top[i])));
  }
}

void InputTest::deviceMenuReadIsAltDThenR() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x1000));
  Activate(form);
  auto* device = s.Child<QMenu>("Device1");
  QCOMPARE(Mnemonic(device->title()), QChar('D'));
  // The menu is popped up directly, so that the R key reaches the menu's own mnemonics.
  device->popup(form.mapToGlobal(QPoint(10, 10)));
  QVERIFY(QTest::qWaitForWindowExposed(device));
  JobWatch watch(form);
  QTest::keyClick(device, Qt::Key_R);
  QTRY_VERIFY_WITH_TIMEOUT(!watch.Ended().isEmpty(), 60000);
  QCOMPARE(watch.Ended(), QStringList{kSuccess});
  QVERIFY(InOrder(watch.Shown(), {kReading}));
  // Both Read and Restart begin with R. Read shown and no restart prove that R went to Read.
  QCOMPARE(s.Machine().Restarts(), 0u);
}

void InputTest::labelsTakeTheirFieldsFocus() {
  Session s;
  TForm1& form = s.Open();
  Activate(form);
  const struct {
    const char* label;
    const char* field;
  } pairs[] = {{"Label1", "ComboBox1"}, {"Label2", "ComboBox2"}, {"Label3", "edDevStart"},
               {"Label4", "edDevEnd"},  {"Label5", "edBufStart"}, {"Label6", "edBufEnd"}};
  for (const auto& pair : pairs) {
    auto* label = s.Child<QLabel>(pair.label);
    QCOMPARE(label->buddy(), s.Child<QWidget>(pair.field));
    const QChar key = Mnemonic(label->text());
    QVERIFY2(!key.isNull(), pair.label);
    if (!s.Child<QWidget>(pair.field)->isEnabled()) continue;  // the identified device's list
    // Qt::Key values for A to Z and 0 to 9 equal their uppercase character codes, and Mnemonic
    // returns uppercase, so the cast yields the right key.
    QTest::keyClick(&form, static_cast<Qt::Key>(key.unicode()), Qt::AltModifier);
    // The buddy takes focus, possibly after queued events, hence QTRY.
    QTRY_COMPARE(QApplication::focusWidget(), s.Child<QWidget>(pair.field));
  }
}

void InputTest::helpWindowClosesWithEsc() {
  Session s;
  TForm1& form = s.Open();
  s.Action("Help")->trigger();
  auto* help = form.findChild<HelpWindow*>();
  QVERIFY(help && help->isVisible());
  Activate(*help);
  QTest::keyClick(help, Qt::Key_Escape);
  // The check passes once the help window is hidden.
  QTRY_VERIFY(!help || !help->isVisible());
}

void InputTest::textArrivingWholeIsFiltered() {
  Session s;
  s.Open();
  auto* start = s.Child<QLineEdit>("edDevStart");
  // Pasted: the characters the typing filter refuses are dropped.
  start->clear();
  // The filter keeps only hex digits: the blanks, 'x', the tab and 'g' are dropped, leaving 0, 1,
  // f, 0, 0, which gives "01f00".
  QApplication::clipboard()->setText(" 0x1f 00\tg");
  start->paste();
  QCOMPARE(start->text(), QString("01f00"));
  // Dropped text the same way.
  auto* end = s.Child<QLineEdit>("edDevEnd");
  end->clear();
  QMimeData mime;
  mime.setText("7F-FFF");
  const QPoint at = end->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Enter, move, then drop is the order a real drag delivers them in; the '-' of "7F-FFF" is
  // dropped, which leaves "7FFFF".
  QApplication::sendEvent(end, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(end, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(end, &drop);
  QCOMPARE(end->text(), QString("7FFFF"));
  // Buffer End Address has no filter, as before.
  auto* bufEnd = s.Child<QLineEdit>("edBufEnd");
  bufEnd->clear();
  // The clipboard still holds the text set above, and it arrives unchanged.
  bufEnd->paste();
  QCOMPARE(bufEnd->text(), QString(" 0x1f 00\tg"));
}

void InputTest::emptyRangeSaysWhy() {
  Session s;
  TForm1& form = s.Open();
  // An Intel HEX file that does not load leaves the end fields at FFFFFFFF.
  const QString bad = s.folder.Write("bad.hex", ":0400000001020304F3\n:00000001FF\n");
  s.answers.Then(ChooseFile(bad)).Then(FileType(1)).Then(Ok());
  s.Action("Load")->trigger();
  QCOMPARE(s.Child<QLineEdit>("edDevEnd")->text(), QString("FFFFFFFF"));
  // The command count is taken before the write; an equal count afterwards means nothing reached
  // the chip.
  const uint32_t commands = s.Machine().CommandsDone();
  // The earlier answers are cleared so that only the refusal message is compared.
  s.answers.seen.clear();
  s.answers.Then(Ok());
  s.Action("WriteDevice")->trigger();
  QCOMPARE(s.answers.seen,
           QStringList{"Write Device does nothing: the device end address FFFFFFFF does not lie above the device "
                       "start address 0. The image is empty: its file " + bad + " did not load."});
  QVERIFY(!form.JobRunning());
  QCOMPARE(s.Machine().CommandsDone(), commands);

  // A read of a range typed the wrong way round says so too.
  s.Child<QLineEdit>("edDevStart")->setText("2000");
  s.Child<QLineEdit>("edDevEnd")->setText("1000");
  s.answers.Then(Ok());
  s.Action("ReadDevice")->trigger();
  // Read's message stops after the range, without the sentence about the empty image that Write's
  // message adds.
  QCOMPARE(s.answers.seen.last(), QString("Read Device does nothing: the device end address 1000 does not lie "
                                          "above the device start address 2000."));
}

void InputTest::cancelIsGreyedWhileNothingRuns() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  auto* cancel = s.Child<QPushButton>("btCancel");
  QVERIFY(!cancel->isEnabled());
  bool onWhileRunning = false;
  // Sampled at step 10, when the job is surely running. The enabled state before and after is
  // checked directly.
  AtProgress(s, 10, [&] { onWhileRunning = cancel->isEnabled(); });
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QVERIFY(onWhileRunning);
  QVERIFY(!cancel->isEnabled());
}

void InputTest::progressBarShowsItsPercentage() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  auto* bar = s.Child<QProgressBar>("ProgressBar1");
  QVERIFY(bar->isTextVisible());
  QCOMPARE(bar->value(), 0);  // empty once the load completed
  QString shown;
  // The bar's text at step 40 must read as a percentage, "40%".
  AtProgress(s, 40, [&] { shown = bar->text(); });
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QCOMPARE(shown, QString("40%"));
}

void InputTest::titleNamesTheLoadedFile() {
  Session s;
  TForm1& form = s.Open();
  QCOMPARE(form.windowTitle(), QString("Morvane"));
  // An image without the IAP marks: the warning closes the buffer window,
  // and the title still names the file that stays loaded.
  QByteArray plain = IapImage(0x1000);
  // Byte 6 carries the mark the IAP check tests, so changing it makes the load warn with
  // kNoIapFunctionText.
  plain[6] = 0x12;
  const QString file = s.folder.Write("plain.bin", plain);
  s.answers.Then(ChooseFile(file)).Then(FileType(0)).Then(Ok());
  s.Action("Load")->trigger();
  QCOMPARE(s.answers.seen.last(), QString(kNoIapFunctionText));
  QTRY_VERIFY(!form.BufferFrm());
  // The main title keeps naming the loaded file although its buffer window has closed.
  QVERIFY2(form.windowTitle().contains(file), qPrintable(form.windowTitle()));
  // With the buffer window open its caption names it.
  LoadFile(s, s.folder.Write("fw.bin", IapImage(0x1000)));
  QVERIFY(form.BufferFrm());
  // The buffer window's caption is the full path of the loaded file.
  QCOMPARE(form.BufferFrm()->windowTitle(), s.folder.Path("fw.bin"));
}

// QTEST_MAIN builds the QApplication and runs each private slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(InputTest)
#include "mainwindow_input_test.moc"
