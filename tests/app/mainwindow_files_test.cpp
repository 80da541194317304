// What the window keeps between runs and where files come from: the
// window's size, place and maximised state, the log pane and the folders of
// the last Load and Save, kept per user in a settings file of its own (never
// in Morvane.ini); the open dialog's "All files"; a file dropped on the
// window, and one named on the command line.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "app/Bufferwin.h"
#include "app/Iapmain.h"
#include "app/program.h"
#include "tests/app/app_fixture.h"

using namespace morvane;
using namespace morvane::app;
using namespace morvane::apptest;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Drags the file over the window and drops it there, as a file manager does.
bool Drop(QWidget& target, const QString& file) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(file)});
  const QPoint at = target.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

}  // namespace

class FilesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
  void init() {
    QVERIFY(xdg_.isValid());
    qputenv("XDG_DATA_HOME", xdg_.path().toUtf8());
  }

  void windowStateIsKeptAcrossTwoWindows();
  void maximisedStaysMaximised();
  void lastFoldersAreKept();
  void openDialogOffersAllFiles();
  void aDroppedFileIsLoaded();
  void noDropWhileAJobRuns();
  void aFileNamedAtStartIsLoaded();
  void fileArgument_data();
  void fileArgument();
  void desktopEntryPassesTheFile();

 private:
  QTemporaryDir xdg_;
};

void FilesTest::windowStateIsKeptAcrossTwoWindows() {
  Session s;
  const QByteArray ini = ReadAll(QString::fromStdString(s.folder.Config().string()));
  TForm1& first = s.Open();
  first.resize(900, 640);
  first.move(37, 41);
  first.LogPane()->show();
  const QRect geometry = first.geometry();
  QVERIFY(first.close());

  TForm1& second = s.Reopen();
  QCOMPARE(second.geometry(), geometry);
  QVERIFY(second.LogPane()->isVisible());
  // Kept in the user's settings file, and nothing of it in Morvane.ini.
  QVERIFY(QFile::exists(s.userSettings.Path() + "/Morvane/morvane.ini"));
  QCOMPARE(ReadAll(QString::fromStdString(s.folder.Config().string())), ini);

  // The pane closed is closed next time too.
  second.LogPane()->hide();
  QVERIFY(second.close());
  QVERIFY(!s.Reopen().LogPane()->isVisible());
}

void FilesTest::maximisedStaysMaximised() {
  Session s;
  TForm1& first = s.Open();
  first.showMaximized();
  QVERIFY(first.close());
  TForm1& second = s.Reopen();
  QVERIFY(second.windowState() & Qt::WindowMaximized);
}

void FilesTest::lastFoldersAreKept() {
  Session s;
  TForm1& first = s.Open();
  QVERIFY(QDir(s.folder.Path(QString())).mkpath("images/in"));
  QVERIFY(QDir(s.folder.Path(QString())).mkpath("images/out"));
  const QString in = s.folder.Write("images/in/fw.bin", IapImage(0x1000));
  LoadFile(s, in);
  const QString saved = s.folder.Path("images/out/saved.bin");
  s.answers.Then(Inspect([&](QWidget* d) { qobject_cast<QFileDialog*>(d)->selectFile(saved); }, Ok()));
  s.Action("Save")->trigger();
  QVERIFY(QFile::exists(s.folder.Path("images/out/saved.bin")));
  QVERIFY(first.close());

  TForm1& second = s.Reopen();
  // Load opens in the folder of the last load.
  QString opened;
  s.answers.Then(Inspect([&](QWidget* d) { opened = qobject_cast<QFileDialog*>(d)->directory().absolutePath(); },
                         Reject()));
  s.Action("Load")->trigger();
  QCOMPARE(opened, QFileInfo(in).absolutePath());
  // An image that came from no file (a read) is proposed in the folder of
  // the last save.
  s.Action("ReadDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(second), 60000);
  QString proposed;
  s.answers.Then(
      Inspect([&](QWidget* d) { proposed = qobject_cast<QFileDialog*>(d)->selectedFiles().value(0); }, Reject()));
  s.Action("Save")->trigger();
  QCOMPARE(proposed, s.folder.Path("images/out/buffer.bin"));
}

void FilesTest::openDialogOffersAllFiles() {
  Session s;
  s.Open();
  QStringList filters;
  s.answers.Then(Inspect([&](QWidget* d) { filters = qobject_cast<QFileDialog*>(d)->nameFilters(); }, Reject()));
  s.Action("Load")->trigger();
  QCOMPARE(filters, (QStringList{"Bin files (*.bin)", "Hex files:(*.Hex)", "All files (*)"}));
}

void FilesTest::aDroppedFileIsLoaded() {
  Session s;
  TForm1& form = s.Open();
  const QByteArray bytes = IapImage(0x2000);
  const QString file = s.folder.Write("dropped.bin", bytes);
  int preselected = -1;
  s.answers.Then(FileType(0, true, &preselected));  // through the file-type dialog, as Load
  QVERIFY(Drop(form, file));
  QTRY_VERIFY(form.Buffer());
  QCOMPARE(preselected, 0);
  QCOMPARE(Image(*form.Buffer()), bytes);
  QCOMPARE(form.BufferFrm()->windowTitle(), file);
  QCOMPARE(s.Action("RecentFile1")->text(), QString("&1 dropped.bin"));
}

void FilesTest::noDropWhileAJobRuns() {
  Session s;
  TForm1& form = OpenWith(s, IapImage(0x80000));
  const QString other = s.folder.Write("other.bin", IapImage(0x1000, 2));
  bool accepted = true;
  AtProgress(s, 10, [&] { accepted = Drop(form, other); });
  s.Action("WriteDevice")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(form), 60000);
  QVERIFY(!accepted);
  QCOMPARE(form.Buffer()->Length, 0x80000);
  QCOMPARE(s.answers.unexpected, QStringList());
}

void FilesTest::aFileNamedAtStartIsLoaded() {
  {
    Session s;
    TForm1& form = s.Open();
    const QByteArray bytes = IapImage(0x1000);
    const QString file = s.folder.Write("start.bin", bytes);
    s.answers.Then(FileType(0));
    form.OpenAtStart(file);
    QCOMPARE(Image(*form.Buffer()), bytes);
  }
  {
    // Without the IAP firmware there is no device to load for: the log
    // says the file was not loaded.
    Session s(Settings({"Iap=0"}));
    s.answers.Then(Ok());
    TForm1& form = s.Open();
    form.OpenAtStart(s.folder.Write("start.bin", IapImage(0x100)));
    QVERIFY(!form.Buffer());
    QVERIFY2(LogTexts(form).last().endsWith("start.bin was not loaded: the device is not ready."),
             qPrintable(LogTexts(form).last()));
  }
}

void FilesTest::fileArgument_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("file");
  QTest::newRow("none") << QStringList{"morvane"} << QString();
  QTest::newRow("a file") << QStringList{"morvane", "fw.hex"} << "fw.hex";
  QTest::newRow("after an option") << QStringList{"morvane", "--debug", "fw.hex", "more.bin"} << "fw.hex";
  QTest::newRow("a name like an option, after --") << QStringList{"morvane", "--", "-odd.bin"} << "-odd.bin";
}

void FilesTest::fileArgument() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, file);
  QCOMPARE(FileArgument(arguments), file);
}

void FilesTest::desktopEntryPassesTheFile() {
  const QStringList lines = QString::fromUtf8(ReadAll(QStringLiteral(MORVANE_DESKTOP_ENTRY))).split('\n');
  QVERIFY(lines.contains("Exec=morvane %f"));
}

QTEST_MAIN(FilesTest)
#include "mainwindow_files_test.moc"
