// The main window driven as a user drives it, against the simulated chip:
// start-up and its outcomes, the typing filters, loading, the jobs and their
// chains, cancel, the chip commands, the options, Save, the recent files,
// the about box, help, and closing while a job runs.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDomDocument>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/Bufferwin.h"
#include "app/about.h"
#include "app/helpwindow.h"
#include "flash/device.h"
#include "platform/profile.h"
#include "sim/machine.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

// The bytes as Intel HEX data records of 16 bytes (below 64 KiB), then the
// end-of-file record.
QByteArray IntelHex(const QByteArray& bytes) {
  QByteArray out;
  for (int at = 0; at < bytes.size(); at += 16) {
    QByteArray record;
    const QByteArray data = bytes.mid(at, 16);
    record.append(static_cast<char>(data.size()));
    record.append(static_cast<char>(at >> 8));
    record.append(static_cast<char>(at & 0xFF));
    record.append('\0');
    record.append(data);
    uint8_t sum = 0;
    for (char c : record) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    record.append(static_cast<char>(static_cast<uint8_t>(0x100 - sum)));
    out += ':' + record.toHex().toUpper() + "\r\n";
  }
  return out + ":00000001FF\r\n";
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    // The desktop's recently-used list of the test's own.
    QVERIFY(xdg_.isValid());
    qputenv("XDG_DATA_HOME", xdg_.path().toUtf8());
  }

  void startUpOutcomes_data();
  void startUpOutcomes();
  void badDeviceEntryEndsConstruction();
  void busLabelNamesTheFlashFile();
  void typingFilters();
  void loadPreselectsTheFileType_data();
  void loadPreselectsTheFileType();
  void loadSetsTheFieldsAndShowsTheDump();
  void loadWithoutIapMarksWarnsAndKeepsTheImage();
  void failedLoadSaysIllegalFileType();
  void iapCheckCountsBytesPastTheImageAsErased_data();
  void iapCheckCountsBytesPastTheImageAsErased();
  void writeWithVerify();
  void writeTillSuccessChain();
  void imageLoadedAfterARewriteIsWrittenWhole();
  void fieldsCannotChangeARunningChain();
  void readCreatesTheBufferWindowAndTheImage();
  void readIntoAnOpenWindowThatFails();
  void verifyFindsADifference();
  void cancelStopsTheJob();
  void busErrorQuestionDuringAJob();
  void lockBootBlockGreysItsAction();
  void chipCommands();
  void busFailureOfAChipCommand();
  void busFailureEndsAJob_data();
  void busFailureEndsAJob();
  void rangeRefusedBeforeTheJobStarts_data();
  void rangeRefusedBeforeTheJobStarts();
  void enterIapFromAChipWithoutIap();
  void enterIapGivingUp();
  void enterIapIsBounded();
  void enterIapMeetsABusFailure();
  void closingWhileEnterIapWaits();
  void optionsCheckMarks();
  void saveProposesAName();
  void saveAfterReadProposesBufferBin();
  void saveThatCannotCreateTheFileShowsWhy();
  void commandsWithoutAnImage_data();
  void commandsWithoutAnImage();
  void rangeFieldThatDoesNotConvert();
  void recentFilesMenu();
  void aboutBoxShowsTheVersion();
  void helpOpensAtItsTopic();
  void closingWhileAJobRuns();

 private:
  QTemporaryDir xdg_;
};

void MainWindowTest::startUpOutcomes_data() {
  QTest::addColumn<QStringList>("sim");
  QTest::addColumn<bool>("config");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("terminate");
  QTest::addColumn<bool>("ready");
  QTest::addColumn<bool>("lockEnabled");

  QTest::newRow("ready") << QStringList{} << true << QString() << false << true << true;
  QTest::newRow("boot block locked") << QStringList{"BootLocked=1"} << true << QString() << false << true << false;
  QTest::newRow("no configuration file") << QStringList{} << false << QString(kNoConfigText) << true << false << false;
  QTest::newRow("no IAP") << QStringList{"Iap=0"} << true << QString(kNoIapText) << false << false << false;
  QTest::newRow("unsupported device") << QStringList{"FlashId=1234"} << true << QString(kUnsupportedDeviceText)
                                      << true << false << false;
}

void MainWindowTest::startUpOutcomes() {
  QFETCH(QStringList, sim);
  QFETCH(bool, config);
  QFETCH(QString, message);
  QFETCH(bool, terminate);
  QFETCH(bool, ready);
  QFETCH(bool, lockEnabled);

  Session s(Settings(sim), config ? kDevices : nullptr);
  // A recent file that exists: listed once device set-up has run, stored
  // relative to the program's folder.
  const QString recent = s.folder.Write("fw.bin", IapImage(64));
  if (config) WriteProfileString("Olders", "1", QFileInfo(recent).fileName().toStdString(), s.folder.Config());
  if (!message.isEmpty()) s.answers.Then(Ok());
  TForm1& form = s.Open();

  // The message's first line; an unknown flash id also names the
  // configuration file and section where an entry would go.
  QStringList firstLines;
  for (const QString& seen : s.answers.seen) firstLines << seen.section('\n', 0, 0);
  QCOMPARE(firstLines, message.isEmpty() ? QStringList() : QStringList{message});
  if (message == kUnsupportedDeviceText)
    QVERIFY2(s.answers.seen[0].contains("No entry of [DEVICE] in " + QString::fromStdString(s.folder.Config().string()) +
                                        " has the flash id 1234."),
             qPrintable(s.answers.seen[0]));
  QCOMPARE(form.TerminateRequested(), terminate);
  auto* progress = s.Child<QProgressBar>("ProgressBar1");
  auto* statusBar = s.Child<QStatusBar>("StatusBar1");
  if (ready) {
    for (const char* name : kCommandActions)
      QCOMPARE(s.Action(name)->isEnabled(), std::string_view(name) != "LockBootBlock" || lockEnabled);
    QVERIFY(!s.Action("EnterIAP")->isEnabled());
    auto* slaves = s.Child<QComboBox>("ComboBox1");
    auto* devices = s.Child<QComboBox>("ComboBox2");
    QCOMPARE(slaves->count(), 1);
    QCOMPARE(slaves->currentText(), QString("7E"));
    QCOMPARE(devices->count(), 1);
    QCOMPARE(devices->currentText(), QString("SIM-512K"));
    QCOMPARE(devices->currentData().toInt(), 256);
    QVERIFY(!devices->isEnabled());  // identified by its flash id
    QCOMPARE(s.Child<QLineEdit>("edDevStart")->text(), QString("0"));
    QCOMPARE(s.Child<QLineEdit>("edDevEnd")->text(), QString("7FFFF"));
    QCOMPARE(s.Child<QLineEdit>("edBufStart")->text(), QString("0"));
    QCOMPARE(s.Child<QLineEdit>("edBufEnd")->text(), QString("7FFFF"));
    QCOMPARE(form.StatusText(), QString("BF01"));
    QCOMPARE(progress->parentWidget(), statusBar);
    QCOMPARE(s.Child<QLabel>("BusLabel")->text(), QString("Simulated chip"));
    QVERIFY(s.Action("RecentFile")->isVisible());
    QCOMPARE(s.Action("RecentFile1")->text(), QString("&1 fw.bin"));
  } else if (!terminate) {
    // No IAP: only Enter IAP, the options, Help, About and Exit are offered;
    // Help is needed most then.
    for (const char* name : kCommandActions)
      QVERIFY2(s.Action(name)->isEnabled() == (std::string_view(name) == "Help"), name);
    QVERIFY(s.Action("EnterIAP")->isEnabled());
    QVERIFY(s.Action("About")->isEnabled());
    QVERIFY(s.Action("VerifyAfterWrite1")->isEnabled());
    QVERIFY(!s.Action("RecentFile")->isVisible());
    QVERIFY(!form.findChild<QAction*>("RecentFile1"));
    QVERIFY(progress->parentWidget() != statusBar);
    QCOMPARE(progress->geometry(), QRect(12, 360, 501, 17));
  }
}

void MainWindowTest::badDeviceEntryEndsConstruction() {
  // An entry read before the matching one that does not read as a number.
  Session s({}, "BROKEN=\nSIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n");
  QVERIFY_THROWS_EXCEPTION(DeviceEntryError, s.Open());
}

void MainWindowTest::busLabelNamesTheFlashFile() {
  QTemporaryDir dir;
  const QString flash = dir.filePath("flash.bin");
  Session s(SimSettings{{"FlashFile", flash.toStdString()}});
  s.Open();
  QCOMPARE(s.Child<QLabel>("BusLabel")->text(), "Simulated chip: " + flash);
}

void MainWindowTest::typingFilters() {
  Session s;
  s.Open();
  auto* start = s.Child<QLineEdit>("edDevStart");
  auto* bufEnd = s.Child<QLineEdit>("edBufEnd");
  for (QLineEdit* field : {start, s.Child<QLineEdit>("edDevEnd"), s.Child<QLineEdit>("edBufStart")}) {
    field->clear();
    QTest::keyClicks(field, "g x");  // letters past F, a blank
    QTest::keyClick(field, Qt::Key_Return);  // a control character
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_E, QStringLiteral("\u00e9"), Qt::NoModifier);
    QCOMPARE(field->text(), QString());
    QTest::keyClicks(field, "1aF");
    QCOMPARE(field->text(), QString("1aF"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString("1a"));
    QTest::keyClick(field, Qt::Key_Left);  // editing keys still work
    QTest::keyClick(field, Qt::Key_Delete);
    QCOMPARE(field->text(), QString("1"));
  }
  bufEnd->clear();
  QTest::keyClicks(bufEnd, "g x");
  QCOMPARE(bufEnd->text(), QString("g x"));
}

void MainWindowTest::loadPreselectsTheFileType_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("preselected");
  QTest::newRow("FIRMWARE.Hex") << "FIRMWARE.Hex" << 1;
  QTest::newRow("FIRMWARE.BIN") << "FIRMWARE.BIN" << 0;
  QTest::newRow("no extension") << "FIRMWARE" << 0;
}

void MainWindowTest::loadPreselectsTheFileType() {
  QFETCH(QString, name);
  QFETCH(int, preselected);
  Session s;
  TForm1& form = s.Open();
  const QString file = s.folder.Write(name, ":00000001FF\n");
  int shown = -1;
  // Cancelling loads nothing, yet the file heads the recent-files list; with
  // no image the IAP check fails and says so.
  s.answers.Then(ChooseFile(file)).Then(FileType(0, false, &shown)).Then(Ok());
  s.Action("Load")->trigger();
  QCOMPARE(shown, preselected);
  QVERIFY(!form.Buffer());
  QCOMPARE(s.answers.seen.last(), QString(kNoIapFunctionText));
  QCOMPARE(s.Action("RecentFile1")->text(), "&1 " + name);
}

void MainWindowTest::loadSetsTheFieldsAndShowsTheDump() {
  Session s;
  TForm1& form = s.Open();
  const QByteArray bytes = IapImage(0x80000);
  const QString file = s.folder.Write("fw.bin", bytes);
  s.Child<QLineEdit>("edBufStart")->setText("10");  // keeps its text
  s.Child<QLineEdit>("edDevStart")->setText("100");
  QSignalSpy steps(s.Child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged);
  LoadFile(s, file);

  QCOMPARE(s.answers.seen.size(), 2);  // the open dialog, then the file type
  QCOMPARE(s.answers.seen.at(1), QString("File Type"));
  QVERIFY(form.Buffer());
  QCOMPARE(Image(*form.Buffer()), bytes);
  QCOMPARE(s.Child<QLineEdit>("edDevStart")->text(), QString("0"));
  QCOMPARE(s.Child<QLineEdit>("edDevEnd")->text(), QString("7FFFF"));
  QCOMPARE(s.Child<QLineEdit>("edBufStart")->text(), QString("10"));
  QCOMPARE(s.Child<QLineEdit>("edBufEnd")->text(), QString("7FFFF"));
  // The bar shows the load through, then empties.
  QCOMPARE(Texts(steps), (QStringList{"1", "3", "10", "30", "60", "65", "100", "0"}));
  QCOMPARE(form.StatusText(), QString());
  TBufferFrm* window = form.BufferFrm();
  QVERIFY(window);
  QCOMPARE(window->windowTitle(), file);
  QVERIFY(window->SubWindow()->isMaximized());
  QCOMPARE(window->Memo()->LineCount(), 0x8000);
  std::vector<std::string> dump;
  form.Buffer()->HexDump(dump);
  QCOMPARE(window->Memo()->LineText(0), QString::fromStdString(dump.front()));
  QCOMPARE(window->Memo()->LineText(0x7FFF), QString::fromStdString(dump.back()));
}

void MainWindowTest::loadWithoutIapMarksWarnsAndKeepsTheImage() {
  Session s;
  TForm1& form = s.Open();
  QByteArray bytes = IapImage(0x20000);
  bytes[0x10000 + 6] = 0x12;  // the second block lacks its mark
  const QString file = s.folder.Write("plain.bin", bytes);
  s.answers.Then(ChooseFile(file)).Then(FileType(0)).Then(Ok());
  s.Action("Load")->trigger();
  QCOMPARE(s.answers.seen.last(), QString(kNoIapFunctionText));
  QVERIFY(form.Buffer());
  QCOMPARE(form.Buffer()->Length, 0x20000);
  QTRY_VERIFY(!form.BufferFrm());
  QCOMPARE(s.Child<QProgressBar>("ProgressBar1")->value(), 0);
  QVERIFY(s.Action("WriteDevice")->isEnabled());
}

void MainWindowTest::failedLoadSaysIllegalFileType() {
  Session s;
  TForm1& form = s.Open();
  // A data record with a wrong checksum.
  const QString file = s.folder.Write("bad.hex", ":0400000001020304F3\n:00000001FF\n");
  QString reason;
  QSignalSpy steps(s.Child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged);
  s.answers.Then(ChooseFile(file))
      .Then(FileType(1))
      .Then(Inspect([&](QWidget* box) { reason = qobject_cast<QMessageBox*>(box)->informativeText(); }));
  s.Action("Load")->trigger();
  QCOMPARE(s.answers.seen.at(2), QString(kIllegalFileTypeText));
  QVERIFY2(reason.contains("checksum"), qPrintable(reason));
  QCOMPARE(Texts(steps), (QStringList{"1", "3", "10", "30", "65", "100", "0"}));  // no 60: the load failed
  QCOMPARE(form.Buffer()->Length, 0);
  QCOMPARE(s.Child<QLineEdit>("edDevEnd")->text(), QString("FFFFFFFF"));
  QCOMPARE(s.Child<QLineEdit>("edBufEnd")->text(), QString("FFFFFFFF"));
  QVERIFY(form.BufferFrm());
  QCOMPARE(form.BufferFrm()->Memo()->LineCount(), 0);
  QCOMPARE(s.answers.unexpected, QStringList());
}

void MainWindowTest::iapCheckCountsBytesPastTheImageAsErased_data() {
  QTest::addColumn<QByteArray>("image");
  QTest::addColumn<QString>("devEnd");
  QTest::addColumn<bool>("passes");
  QByteArray marked(20, '\0');
  marked[6] = static_cast<char>(0xC2);
  marked[14] = static_cast<char>(0xD2);
  QByteArray unmarked(20, '\0');
  // The end field names 512 KiB while the image holds 20 bytes: blocks 1 to
  // 7 lie past it and count as erased.
  QTest::newRow("marked, field past the image") << marked << "7FFFF" << true;
  QTest::newRow("unmarked block 0") << unmarked << "7FFFF" << false;
  QTest::newRow("20 bytes: block 0 is tested") << unmarked << "13" << false;
  QTest::newRow("13 bytes: nothing is tested") << unmarked << "C" << true;
}

void MainWindowTest::iapCheckCountsBytesPastTheImageAsErased() {
  QFETCH(QByteArray, image);
  QFETCH(QString, devEnd);
  QFETCH(bool, passes);
  Session s;
  TForm1& form = s.Open();
  LoadFile(s, s.folder.Write("small.bin", image));
  if (!s.answers.seen.isEmpty() && s.answers.seen.last() == kNoIapFunctionText) s.answers.seen.removeLast();
  s.Child<QLineEdit>("edDevEnd")->setText(devEnd);
  QCOMPARE(form.HasIapFunction(), passes);
}

void MainWindowTest::writeWithVerify() {
  Session s;
  const QByteArray bytes = IapImage(0x80000, 7);
  TForm1& form = OpenWith(s, bytes);
  JobWatch watch(form);

  s.Action("WriteDevice")->trigger();
  QVERIFY(!s.Action("WriteDevice")->isEnabled());  // busy from the job's start
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(watch.Ended(), (QStringList{kSuccess}));  // the chain: the write, then its verify
  QVERIFY2(InOrder(watch.Shown(), {kDownloading, kWriting, kDone, kVerifying, kSuccess}),
           qPrintable(watch.Shown().join('|')));
  QCOMPARE(form.StatusText(), QString(kSuccess));
  // Everything but the 256 bytes after the boot area is in the flash.
  QCOMPARE(Flash(s.Machine(), 0, 0x4000), bytes.left(0x4000));
  QCOMPARE(Flash(s.Machine(), 0x4000, 0x100), QByteArray(0x100, '\xFF'));
  QCOMPARE(Flash(s.Machine(), 0x4100, 0x80000 - 0x4100), bytes.mid(0x4100));
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
  QVERIFY(!s.Child<QPushButton>("btCancel")->isEnabled());
  QCOMPARE(s.Child<QProgressBar>("ProgressBar1")->value(), 0);
}

void MainWindowTest::writeTillSuccessChain() {
  // A cell that ignores its first programming: the first verify finds it,
  // and the chain writes again from its 256-byte page.
  Session s(SimSettings{{"DeafCells", "1234*1"}});
  const QByteArray bytes = IapImage(0x80000, 3);
  TForm1& form = OpenWith(s, bytes);
  JobWatch watch(form);

  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(watch.Ended(), (QStringList{kSuccess}));
  QVERIFY2(InOrder(watch.Shown(), {kDone, "FAILED!Chip Addr : 00001234, Buffer Addr : 00001234",
                                   "Downloading... (Rewriting from flash 1200, image 1200)", "SUCCESS! (Rewriting from flash 1200, image 1200)"}),
           qPrintable(watch.Shown().join('|')));
  // The rewrite's start is said in the status, never written into the fields.
  QCOMPARE(s.Child<QLineEdit>("edDevStart")->text(), QString("0"));
  QCOMPARE(s.Child<QLineEdit>("edBufStart")->text(), QString("0"));
  QCOMPARE(Flash(s.Machine(), 0x1234, 1), bytes.mid(0x1234, 1));
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
}

void MainWindowTest::imageLoadedAfterARewriteIsWrittenWhole() {
  // A rewrite once left its start in the fields, and the next image loaded
  // was written shifted by it with "SUCCESS!".
  Session s(SimSettings{{"DeafCells", "12345*1"}});
  const QByteArray a = IapImage(0x80000, 1), b = IapImage(0x80000, 2);
  TForm1& form = OpenWith(s, a);
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QCOMPARE(watch.Ended(), QStringList{kSuccess});
  const char* names[] = {"edDevStart", "edDevEnd", "edBufStart", "edBufEnd"};
  const QStringList typed{"0", "7FFFF", "0", "7FFFF"};
  for (int i = 0; i < 4; ++i) QCOMPARE(s.Child<QLineEdit>(names[i])->text(), typed[i]);

  LoadFile(s, s.folder.Write("b.bin", b));
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QCOMPARE(watch.Ended(), (QStringList{kSuccess, kSuccess}));
  QCOMPARE(Flash(s.Machine(), 0, 0x4000), b.left(0x4000));
  QCOMPARE(Flash(s.Machine(), 0x4100, 0x80000 - 0x4100), b.mid(0x4100));
}

void MainWindowTest::fieldsCannotChangeARunningChain() {
  // Typing into a range field while a chain runs once changed where its
  // rewrite started: the chain programmed the chip from image offset 0x100.
  Session s(SimSettings{{"DeafCells", "12345*1"}});
  const QByteArray a = IapImage(0x80000, 6);
  TForm1& form = OpenWith(s, a);
  JobWatch watch(form);
  auto* bufStart = s.Child<QLineEdit>("edBufStart");
  bool readOnly = false;
  AtProgress(s, 10, [&] {
    readOnly = bufStart->isReadOnly();
    bufStart->selectAll();
    QTest::keyClicks(bufStart, "100");
  });
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QVERIFY(readOnly);
  QCOMPARE(bufStart->text(), QString("0"));
  QVERIFY(!bufStart->isReadOnly());  // the user's again once the chain has ended
  QCOMPARE(watch.Ended(), QStringList{kSuccess});
  QVERIFY2(InOrder(watch.Shown(), {"FAILED!Chip Addr : 00012345, Buffer Addr : 00012345"}),
           qPrintable(watch.Shown().join('|')));
  QCOMPARE(Flash(s.Machine(), 0, 0x4000), a.left(0x4000));
  QCOMPARE(Flash(s.Machine(), 0x4100, 0x80000 - 0x4100), a.mid(0x4100));
}

void MainWindowTest::readCreatesTheBufferWindowAndTheImage() {
  Session s;
  TForm1& form = s.Open();
  const QByteArray bytes = IapImage(0x80000, 5);
  SetFlash(s.Machine(), 0, bytes);

  s.Action("ReadDevice")->trigger();
  // The image and its window are there before the job ends.
  QVERIFY(form.Buffer());
  QVERIFY(form.BufferFrm());
  QCOMPARE(form.BufferFrm()->windowTitle(), QString("Buffer"));
  QCOMPARE(form.BufferFrm()->Memo()->LineText(0), QString("Memo"));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(form.StatusText(), QString(kSuccess));
  QCOMPARE(Image(*form.Buffer()), bytes);
  QTRY_COMPARE(form.findChildren<TBufferFrm*>().size(), 1);  // the old window has gone
  TBufferFrm* window = form.BufferFrm();
  QCOMPARE(window->windowTitle(), QString("buffer"));
  QCOMPARE(window->Memo()->LineCount(), 0x8000);

  // Closing it by its close box frees it; the next read makes a new one
  // captioned "Buffer" over the image there is.
  QPointer<TBufferFrm> closed = window;
  window->SubWindow()->close();
  QVERIFY(!form.BufferFrm());
  QTRY_VERIFY(!closed);
  const TBuffer* image = form.Buffer();
  s.Action("ReadDevice")->trigger();
  QCOMPARE(form.Buffer(), image);
  QCOMPARE(form.BufferFrm()->windowTitle(), QString("Buffer"));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
}

void MainWindowTest::readIntoAnOpenWindowThatFails() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x1000));
  TBufferFrm* window = form.BufferFrm();
  const QString before = window->Memo()->LineText(0);
  s.Machine().ForceStatus(0x0D, 0x02, 3);  // every attempt of the flash read fails

  s.Action("ReadDevice")->trigger();
  // While the job refills the image, the open window shows its old bytes
  // from a copy of its own.
  QCOMPARE(form.BufferFrm(), window);
  QVERIFY(window->Detached());
  QCOMPARE(window->Memo()->LineText(0), before);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(form.StatusText(), QString("FAILED! Error in read flash Address = 0x0 PageSize = 256 ErrorCode = 2"));
  // Afterwards it shows what the image holds: the erased bytes the read
  // left, not the bytes that are gone.
  QVERIFY(!window->Detached());
  QCOMPARE(window->Memo()->LineText(0), QString("00000000: ") + QString("FF ").repeated(16) + QString(16, '.'));
}

void MainWindowTest::verifyFindsADifference() {
  Session s;
  const QByteArray bytes = IapImage(0x80000, 9);
  TForm1& form = OpenWith(s, bytes);
  QByteArray flash = bytes;
  flash[0x20010] = static_cast<char>(~flash[0x20010]);
  SetFlash(s.Machine(), 0, flash);
  JobWatch watch(form);

  // Write Till Success is ticked, but a verify of its own starts no write.
  QVERIFY(s.Action("WriteTillSuccess1")->isChecked());
  s.Action("VerifyDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);

  QCOMPARE(watch.Ended(), QStringList{kFailed});
  QCOMPARE(watch.ended.at(0).at(1).toString(), QString("Chip Addr : 00020010, Buffer Addr : 00020010"));
  QCOMPARE(form.StatusText(), QString("FAILED! Chip Addr : 00020010, Buffer Addr : 00020010"));
  QCOMPARE(Flash(s.Machine(), 0x20010, 1), flash.mid(0x20010, 1));
}

void MainWindowTest::cancelStopsTheJob() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  auto* cancel = s.Child<QPushButton>("btCancel");
  // Cancel once the stream is under way: the job waits for this step of
  // the window, so it sees the request at its next checkpoint.
  QMetaObject::Connection click = AtProgress(s, 10, [&] { QTest::mouseClick(cancel, Qt::LeftButton); });
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  disconnect(click);

  QCOMPARE(watch.Ended(), QStringList{kCanceled});  // no verify follows
  QCOMPARE(form.StatusText(), QString(kCanceled));
  QCOMPARE(s.Machine().LastCommand(), 0x0E);  // the boot-size mark; nothing was programmed
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);

  // Cancel with no job running does nothing.
  QTest::mouseClick(cancel, Qt::LeftButton);
  QCOMPARE(form.StatusText(), QString(kCanceled));
}

void MainWindowTest::busErrorQuestionDuringAJob() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  // The clock line sticks while the job streams: the job's thread meets it,
  // and the question comes up on the window's thread while the job waits.
  QMetaObject::Connection stick = AtProgress(s, 10, [&] { s.Machine().SetSclStuck(true); });
  QString caption;
  bool onWindowThread = false;
  s.answers.Then([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QVERIFY(box);
    caption = box->windowTitle();
    onWindowThread = box->thread() == form.thread();
    s.Machine().SetSclStuck(false);  // the cable is fixed; go on
    box->button(QMessageBox::No)->click();
  });
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  disconnect(stick);

  QVERIFY(s.answers.seen.contains("I2C bus Error. Please check.\n\nDo you want to exit ?"));
  QCOMPARE(caption, QString("I2C bus Error"));
  QVERIFY(onWindowThread);
  QCOMPARE(s.answers.unexpected, QStringList());
  QVERIFY(!watch.Ended().isEmpty());
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
}

void MainWindowTest::lockBootBlockGreysItsAction() {
  Session s;
  TForm1& form = s.Open();
  QVERIFY(s.Action("LockBootBlock")->isEnabled());
  s.answers.Then(Ok());  // yes, lock it for good
  s.Action("LockBootBlock")->trigger();
  QTRY_VERIFY(!form.CommandRunning());
  QVERIFY(s.Machine().BootLocked());
  QVERIFY(!s.Action("LockBootBlock")->isEnabled());
  QVERIFY(form.BootLocked());
  QCOMPARE(form.StatusText(), QString());

  // After a job every command comes back, except LockBootBlock.
  LoadFile(s, s.folder.Write("fw.bin", IapImage(0x1000)));
  s.Action("VerifyDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  for (const char* name : kCommandActions)
    QCOMPARE(s.Action(name)->isEnabled(), std::string_view(name) != "LockBootBlock");
}

void MainWindowTest::chipCommands() {
  // What the short chip commands do to the chip and show, refusals included.
  const struct {
    const char* action;
    uint8_t command = 0, status = 0;  // a command the chip refuses with status
    const char* shown;
    bool erased, restarted, locked, lockOffered;
  } cases[] = {
      {"RestartDevice", 0, 0, "", false, true, false, true},
      {"EraseChip", 0, 0, "", true, false, false, true},
      {"EraseChip", 0x10, 0x04, "Erase Chip failed: the chip answered with error code 4", false, false, false, true},
      {"LockBootBlock", 0, 0, "", false, false, true, false},
      {"LockBootBlock", 0x11, 0x07,
       "Lock Boot Block failed: the chip answered with error code 7; the boot block reads back as not locked", false,
       false, false, true},
      {"LockBootBlock", 0x09, 0x06,
       "Lock Boot Block failed: the chip did not report the boot block's state (error code 6)", false, false, true,
       true},
  };
  for (const auto& c : cases) {
    Session s;
    TForm1& form = s.Open();
    const QByteArray content = IapImage(0x80000, 4);
    SetFlash(s.Machine(), 0, content);
    if (c.command) s.Machine().ForceStatus(c.command, c.status);
    s.Child<QLabel>("StatusPanel0")->setText("before");
    const bool asks = std::string_view(c.action) != "RestartDevice";
    if (asks) s.answers.Then(Ok());  // yes to the question before an erase or a lock
    s.Action(c.action)->trigger();
    QTRY_VERIFY(!form.CommandRunning());
    const QString what = QString("%1 %2").arg(c.action).arg(c.status);
    QVERIFY2(form.StatusText() == c.shown, qPrintable(what + ": " + form.StatusText()));
    QVERIFY2((Flash(s.Machine(), 0, 0x80000) == QByteArray(0x80000, '\xFF')) == c.erased, qPrintable(what));
    QVERIFY2((s.Machine().Restarts() == 1) == c.restarted, qPrintable(what));
    QVERIFY2(s.Machine().BootLocked() == c.locked, qPrintable(what));
    QVERIFY2(s.Action("LockBootBlock")->isEnabled() == c.lockOffered, qPrintable(what));
    QCOMPARE(s.answers.seen.size(), asks ? 1 : 0);
    QCOMPARE(s.answers.unexpected, QStringList());
  }
}

void MainWindowTest::busFailureOfAChipCommand() {
  // Noise on every data byte: the link gives up on the command's register
  // transactions, whatever the chip would have answered. The window says
  // so; it never passes such a command as done.
  const struct {
    const char* action;
    const char* shown;
  } cases[] = {
      {"RestartDevice", "Restart Device failed: I2C bus error: "},
      {"EraseChip", "Erase Chip failed: I2C bus error: "},
      {"LockBootBlock", "Lock Boot Block failed: I2C bus error: "},
  };
  for (const auto& c : cases) {
    Session s;
    TForm1& form = s.Open();
    const QByteArray content = IapImage(0x1000, 4);
    SetFlash(s.Machine(), 0, content);
    s.Machine().SetDataNakRate(1);
    const bool asks = std::string_view(c.action) != "RestartDevice";
    if (asks) s.answers.Then(Ok());
    s.Action(c.action)->trigger();
    QTRY_VERIFY(!form.CommandRunning());

    QVERIFY2(form.StatusText().startsWith(c.shown), qPrintable(form.StatusText()));
    QCOMPARE(s.Child<QLabel>("StatusPanel0")->toolTip(), form.StatusText());  // the whole text, however long
    QCOMPARE(Flash(s.Machine(), 0, 0x1000), content);
    QCOMPARE(s.Machine().Restarts(), 0u);
    // The boot block's state was not read: BootLocked and the action stay.
    QVERIFY(!s.Machine().BootLocked());
    QVERIFY(!form.BootLocked());
    QVERIFY(s.Action("LockBootBlock")->isEnabled());
    QCOMPARE(s.answers.unexpected, QStringList());
    // The failure opened the message log, which has it whole.
    QVERIFY(form.LogPane()->isVisible());
    QVERIFY(QString::fromStdString(form.Log().Lines().back().text).startsWith(form.StatusText()));

    // Once the line is quiet again the same command goes through.
    s.Machine().SetDataNakRate(0);
    if (asks) s.answers.Then(Ok());
    s.Action(c.action)->trigger();
    QTRY_VERIFY(!form.CommandRunning());
    QVERIFY2(form.StatusText().isEmpty(), qPrintable(form.StatusText()));
  }
}

void MainWindowTest::busFailureEndsAJob_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("at");          // the progress step at which the noise starts; 0: before the job
  QTest::addColumn<bool>("addresses");  // on the address bytes (which a read repeats), else on the data bytes
  QTest::newRow("write, while it streams") << "WriteDevice" << 10 << false;
  QTest::newRow("write, from its start") << "WriteDevice" << 0 << false;
  QTest::newRow("read") << "ReadDevice" << 0 << false;
  QTest::newRow("verify, while it streams") << "VerifyDevice" << 10 << true;
}

void MainWindowTest::busFailureEndsAJob() {
  QFETCH(QString, action);
  QFETCH(int, at);
  QFETCH(bool, addresses);
  Session s;
  const QByteArray bytes = IapImage(0x80000, 2);
  TForm1& form = OpenWith(s, bytes);
  SetFlash(s.Machine(), 0, bytes);
  s.answers.seen.clear();
  auto startNoise = [&] {
    if (addresses)
      s.Machine().SetNakRate(1, 1);
    else
      s.Machine().SetDataNakRate(1);
  };
  QMetaObject::Connection noise;
  if (at)
    noise = AtProgress(s, at, startNoise);
  else
    startNoise();
  const uint32_t programmed = s.Machine().CommandsDone();
  JobWatch watch(form);
  s.Action(action.toLatin1().constData())->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  disconnect(noise);

  // The job ends FAILED! with the link's reason, and no job follows it.
  QCOMPARE(watch.Ended(), QStringList{kFailed});
  const QString detail = watch.ended.at(0).at(1).toString();
  QVERIFY2(detail.startsWith("I2C bus error: "), qPrintable(detail));
  QCOMPARE(form.StatusText(), QString("FAILED! ") + detail);
  QVERIFY(!watch.Shown().contains(kDone));
  QVERIFY(!watch.Shown().contains(kSuccess));
  QCOMPARE(s.answers.seen, QStringList());
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
  // Nothing was programmed or erased.
  QVERIFY(s.Machine().CommandsDone() - programmed <= 1);  // at most the boot-size mark
  QCOMPARE(Flash(s.Machine(), 0, 0x80000), bytes);
  if (action == "ReadDevice") {
    // The open window shows what the image holds after the failed read.
    QVERIFY(!form.BufferFrm()->Detached());
  }
}

void MainWindowTest::rangeRefusedBeforeTheJobStarts_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("loaded");
  QTest::addColumn<QStringList>("fields");  // device start, device end, buffer start
  QTest::addColumn<QString>("message");
  const QString outside = "The flash range 0..80000 does not lie within the device (0..7FFFF).";
  QTest::newRow("write past the device") << "WriteDevice" << true << QStringList{"0", "80000", "0"} << outside;
  QTest::newRow("verify past the device") << "VerifyDevice" << true << QStringList{"0", "80000", "0"} << outside;
  QTest::newRow("read into an open window") << "ReadDevice" << true << QStringList{"0", "80000", "0"} << outside;
  QTest::newRow("read without an image") << "ReadDevice" << false << QStringList{"0", "80000", "0"} << outside;
  QTest::newRow("write of never-written bytes")
      << "WriteDevice" << true << QStringList{"4000", "40FF", "4000"}
      << "The flash range 4000..40FF holds only bytes that are never written or compared (4000..40FF: the 256 "
         "bytes after the boot block).";
  QTest::newRow("read past 16 MiB of image") << "ReadDevice" << true << QStringList{"0", "FFFF", "FFF800"}
                                             << "The image range FFF800..100F7FF reaches past 16 MiB (image "
                                                "addresses end at FFFFFF).";
}

void MainWindowTest::rangeRefusedBeforeTheJobStarts() {
  QFETCH(QString, action);
  QFETCH(bool, loaded);
  QFETCH(QStringList, fields);
  QFETCH(QString, message);
  Session s;
  TForm1& form = loaded ? OpenWith(s, IapImage(0x1000)) : s.Open();
  const TBuffer* image = form.Buffer();
  const QByteArray before = image ? Image(*image) : QByteArray();
  TBufferFrm* window = form.BufferFrm();
  const QString firstLine = window ? window->Memo()->LineText(0) : QString();
  const char* names[] = {"edDevStart", "edDevEnd", "edBufStart"};
  for (int i = 0; i < 3; ++i) s.Child<QLineEdit>(names[i])->setText(fields[i]);
  const uint32_t commands = s.Machine().CommandsDone();
  s.answers.seen.clear();

  s.answers.Then(Ok());
  s.Action(action.toLatin1().constData())->trigger();

  // The message says why; no job started and nothing reached the chip.
  QCOMPARE(s.answers.seen, QStringList{message});
  QVERIFY(!form.JobRunning());
  QCOMPARE(s.Machine().CommandsDone(), commands);
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
  // The window is as it was: fields, image, buffer window.
  for (int i = 0; i < 3; ++i) QCOMPARE(s.Child<QLineEdit>(names[i])->text(), fields[i]);
  QCOMPARE(form.Buffer(), image);
  if (image) QCOMPARE(Image(*form.Buffer()), before);
  QCOMPARE(form.BufferFrm(), window);
  if (window) {
    QVERIFY(!window->Detached());
    QCOMPARE(window->Memo()->LineText(0), firstLine);
  }
  QTRY_COMPARE(form.findChildren<TBufferFrm*>().size(), window ? 1 : 0);
}

void MainWindowTest::enterIapFromAChipWithoutIap() {
  Session s(SimSettings{{"Iap", "0"}});
  s.answers.Then(Ok());  // "No IAP found!"
  TForm1& form = s.Open();
  QVERIFY(s.Action("EnterIAP")->isEnabled());

  s.answers.Then(Ok());  // "Please reset system to start IAP"; the chip resets while Morvane waits
  s.answers.Then(Inspect([](QWidget*) {}, [](QWidget*) {}));  // the wait dialog closes by itself
  s.Action("EnterIAP")->trigger();
  // The window waits in the background, with Cancel on offer.
  QVERIFY(form.CommandRunning());
  QVERIFY(s.Child<QPushButton>("btCancel")->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);

  QCOMPARE(s.answers.seen.mid(0, 2), (QStringList{kNoIapText, kResetText}));
  QVERIFY(s.Machine().IapRunning());
  QVERIFY(!form.TerminateRequested());
  QVERIFY(!s.Action("EnterIAP")->isEnabled());
  for (const char* name : kCommandActions) QVERIFY2(s.Action(name)->isEnabled(), name);
  QCOMPARE(s.Child<QComboBox>("ComboBox2")->currentText(), QString("SIM-512K"));
  QCOMPARE(form.StatusText(), QString("BF01"));
  QCOMPARE(s.answers.unexpected, QStringList());
}

void MainWindowTest::enterIapGivingUp() {
  // A board nobody resets: the chip never takes the entry.
  Session s(SimSettings{{"Iap", "0"}, {"ResetMicros", "1000000000"}});
  s.answers.Then(Ok());
  TForm1& form = s.Open();
  s.answers.Then(Ok()).Then(Reject());  // the reset message, then Cancel while it waits
  s.Action("EnterIAP")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);

  QCOMPARE(s.answers.seen.last(), QString("Enter IAP"));
  QCOMPARE(form.StatusText(), QString("Enter IAP given up"));
  QVERIFY(!form.TerminateRequested());
  QVERIFY(s.Action("EnterIAP")->isEnabled());
  QVERIFY(!s.Action("WriteDevice")->isEnabled());
  // The bus is left free.
  QVERIFY(s.Machine().Scl());
  QVERIFY(s.Machine().Sda());
}

void MainWindowTest::enterIapIsBounded() {
  Session s(SimSettings{{"Iap", "0"}, {"ResetMicros", "1000000000"}});
  s.answers.Then(Ok());
  TForm1& form = s.Open();
  s.answers.Then(Ok()).Then(Inspect([](QWidget*) {}, [](QWidget*) {})).Then(Ok());
  s.Action("EnterIAP")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);
  QTRY_COMPARE(s.answers.Pending(), 0);

  // 60 s of the chip's time pass; the window says the chip did not answer
  // and offers Enter IAP again.
  QCOMPARE(s.answers.seen.last(), QString(kIapTimedOutText));
  QVERIFY(s.Machine().NowMicros() >= 60'000'000u);
  QVERIFY(!form.TerminateRequested());
  QVERIFY(s.Action("EnterIAP")->isEnabled());
}

void MainWindowTest::enterIapMeetsABusFailure() {
  Session s(SimSettings{{"Iap", "0"}});
  s.answers.Then(Ok());
  TForm1& form = s.Open();
  // The chip takes the entry on the bare lines, but the register writes
  // after it do not get through.
  s.Machine().SetDataNakRate(1);
  s.answers.Then(Ok()).Then(Inspect([](QWidget*) {}, [](QWidget*) {}));
  s.Action("EnterIAP")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.CommandRunning(), 60000);

  QVERIFY2(form.StatusText().startsWith("Enter IAP failed: I2C bus error: "), qPrintable(form.StatusText()));
  QCOMPARE(s.answers.unexpected, QStringList());
  QVERIFY(!form.TerminateRequested());
  // Still the No IAP state: Enter IAP on offer again, the commands off
  // (Help aside).
  QVERIFY(s.Action("EnterIAP")->isEnabled());
  for (const char* name : kCommandActions)
    QVERIFY2(s.Action(name)->isEnabled() == (std::string_view(name) == "Help"), name);
}

void MainWindowTest::closingWhileEnterIapWaits() {
  Session s(SimSettings{{"Iap", "0"}, {"ResetMicros", "1000000000"}});
  s.answers.Then(Ok());
  TForm1& form = s.Open();
  bool refused = false;
  // Closed while it waits: the wait ends, and the window closes after it.
  s.answers.Then(Ok()).Then(Inspect([&](QWidget*) { refused = !form.close(); }, [](QWidget*) {}));
  s.Action("EnterIAP")->trigger();
  QTRY_VERIFY(refused);
  QTRY_VERIFY(!form.isVisible());
  QVERIFY(s.Machine().NowMicros() < 60'000'000u);  // it did not wait out the limit
}

void MainWindowTest::optionsCheckMarks() {
  Session s;
  s.Open();
  QAction* verify = s.Action("VerifyAfterWrite1");
  QAction* again = s.Action("WriteTillSuccess1");
  QVERIFY(verify->isChecked() && again->isChecked() && again->isEnabled());
  verify->trigger();
  QVERIFY(!verify->isChecked());
  QVERIFY(!again->isChecked());
  QVERIFY(!again->isEnabled());
  verify->trigger();
  QVERIFY(verify->isChecked());
  QVERIFY(again->isEnabled());
  QVERIFY(!again->isChecked());
  again->trigger();
  QVERIFY(again->isChecked());
}

void MainWindowTest::saveProposesAName() {
  Session s;
  TForm1& form = s.Open();
  // A loaded FIRMWARE.HEX proposes FIRMWARE.bin in the same folder.
  const QByteArray image = IapImage(0x100);
  const QByteArray hex = IntelHex(image);
  LoadFile(s, s.folder.Write("FIRMWARE.HEX", hex), 1);
  QCOMPARE(Image(*form.Buffer()), image);

  QString proposed;
  const QString target = s.folder.Path("saved.bin");
  s.answers.Then(Inspect(
      [&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        proposed = files->selectedFiles().value(0);
        QCOMPARE(files->windowTitle(), QString(kSaveTitle));
        files->selectFile(target);
      },
      Ok()));
  s.Action("Save")->trigger();
  QCOMPARE(proposed, s.folder.Path("FIRMWARE.bin"));
  QFile saved(target);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(), image);
}

void MainWindowTest::saveAfterReadProposesBufferBin() {
  Session s;
  TForm1& form = s.Open();
  s.Action("ReadDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QString proposed;
  s.answers.Then(Inspect(
      [&](QWidget* dialog) { proposed = qobject_cast<QFileDialog*>(dialog)->selectedFiles().value(0); }, Reject()));
  s.Action("Save")->trigger();
  QCOMPARE(QFileInfo(proposed).fileName(), QString("buffer.bin"));
}

void MainWindowTest::saveThatCannotCreateTheFileShowsWhy() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x100));
  const QString target = s.folder.Path("no-such-folder/out.bin");
  s.answers.Then(Inspect([&](QWidget* d) { qobject_cast<QFileDialog*>(d)->selectFile(target); }, Ok())).Then(Ok());
  s.Action("Save")->trigger();
  QVERIFY2(s.answers.seen.last().contains("no-such-folder/out.bin"), qPrintable(s.answers.seen.join('|')));
  QVERIFY(!QFile::exists(target));
  QVERIFY(form.Buffer());
}

void MainWindowTest::commandsWithoutAnImage_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("message");
  QTest::newRow("WriteDevice") << "WriteDevice" << kLoadToBurnText;
  QTest::newRow("VerifyDevice") << "VerifyDevice" << kLoadToVerifyText;
  QTest::newRow("Save") << "Save" << kNothingToSaveText;
}

void MainWindowTest::commandsWithoutAnImage() {
  QFETCH(QString, action);
  QFETCH(QString, message);
  Session s;
  TForm1& form = s.Open();
  s.answers.Then(Ok());
  s.Action(action.toLatin1().constData())->trigger();
  QCOMPARE(s.answers.seen, QStringList{message});
  QVERIFY(!form.JobRunning());
  QVERIFY(s.Action("WriteDevice")->isEnabled());
}

void MainWindowTest::rangeFieldThatDoesNotConvert() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x1000));
  s.Child<QLineEdit>("edDevEnd")->clear();
  const uint32_t commands = s.Machine().CommandsDone();
  s.answers.Then(Ok());
  s.Action("WriteDevice")->trigger();
  // The message names the field.
  QCOMPARE(s.answers.seen.last(), QString("Device End Address: '0x' is not a valid integer value"));
  QVERIFY(!form.JobRunning());
  QVERIFY(s.Action("WriteDevice")->isEnabled());
  QCOMPARE(s.Machine().CommandsDone(), commands);
}

void MainWindowTest::recentFilesMenu() {
  Session s;
  TForm1& form = s.Open();
  const QString first = s.folder.Write("one.bin", IapImage(0x80000, 1));
  const QString second = s.folder.Write("two.bin", IapImage(0x1000, 2));
  // Where the desktop keeps no recently-used list, none is made; where it
  // does, the files opened join it.
  const QString xbelPath = xdg_.filePath("recently-used.xbel");
  QFile::remove(xbelPath);
  LoadFile(s, first);
  QVERIFY(!QFile::exists(xbelPath));
  {
    QFile xbel(xbelPath);
    QVERIFY(xbel.open(QIODevice::WriteOnly));
    xbel.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
               " xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
               " xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n</xbel>\n");
  }
  LoadFile(s, second);
  {
    QFile xbel(xbelPath);
    QVERIFY(xbel.open(QIODevice::ReadOnly));
    QDomDocument doc;
    QVERIFY(doc.setContent(&xbel, true));
    const QDomNodeList bookmarks = doc.documentElement().elementsByTagName("bookmark");
    QCOMPARE(bookmarks.size(), 1);
    QCOMPARE(bookmarks.item(0).toElement().attribute("href"), QUrl::fromLocalFile(second).toString());
  }
  QCOMPARE(s.Action("RecentFile1")->text(), QString("&1 two.bin"));
  QCOMPARE(s.Action("RecentFile2")->text(), QString("&2 one.bin"));

  // An entry opens its file again, through the file-type dialog.
  s.answers.Then(FileType(0));
  s.Action("RecentFile2")->trigger();
  QCOMPARE(form.Buffer()->Length, 0x80000);
  QCOMPARE(s.Action("RecentFile1")->text(), QString("&1 one.bin"));

  // While a job runs the entries are greyed with the other commands: they
  // would replace the image under it.
  QMetaObject::Connection check = connect(&form, &TForm1::statusShown, this, [&](const QString& text) {
    if (text == kWriting) {
      QVERIFY(!s.Action("RecentFile1")->isEnabled());
      QVERIFY(!s.Action("RecentFile2")->isEnabled());
    }
  });
  s.Action("WriteDevice")->trigger();
  QVERIFY(!s.Action("RecentFile1")->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  disconnect(check);
  QVERIFY(s.Action("RecentFile1")->isEnabled());
}

void MainWindowTest::aboutBoxShowsTheVersion() {
  Session s;
  s.Open();
  QString product, version;
  s.answers.Then(Inspect([&](QWidget* dialog) {
    auto* box = qobject_cast<TAboutBox*>(dialog);
    QVERIFY(box);
    product = box->ProductName();
    version = box->VersionLine();
  }));
  s.Action("About")->trigger();
  QCOMPARE(product, QString("Morvane"));
  QCOMPARE(version, QString("Version 4.0.9.4"));
}

void MainWindowTest::helpOpensAtItsTopic() {
  Session s;
  TForm1& form = s.Open();
  s.Action("Help")->trigger();
  auto* help = form.findChild<HelpWindow*>();
  QVERIFY(help);
  QVERIFY(help->isVisible());
  QCOMPARE(help->Browser()->source().fragment(), QString("topic10"));
  QVERIFY(help->Browser()->toPlainText().contains("programs the flash memory"));
}

void MainWindowTest::closingWhileAJobRuns() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  bool refused = false;
  QString asked;
  // Closed while the write runs: the question says what a stop leaves, and
  // on Yes the window stays while the job stops, then closes by itself; the
  // image the job works on lives until then.
  s.answers.Then(Inspect([&](QWidget* box) { asked = DialogAnswerer::TextOf(box); }, Ok()));
  QMetaObject::Connection closeAtTen = AtProgress(s, 10, [&] { refused = !form.close(); });
  JobWatch watch(form);
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 60000);
  disconnect(closeAtTen);
  QVERIFY(refused);
  QVERIFY2(asked.contains("partly written"), qPrintable(asked));
  QVERIFY(Idle(form));
  QCOMPARE(watch.Ended(), QStringList{kCanceled});
  QVERIFY(!watch.Shown().contains(kVerifying));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
