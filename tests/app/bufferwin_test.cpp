// The buffer window and its dump view: the lines it shows, the largest
// image, read-only keys, selection and copy, detaching from an image a job
// refills, and closing.
#include <QApplication>
#include <QClipboard>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/Bufferwin.h"
#include "app/hexview.h"
#include "image/buffer.h"

using namespace morvane;
using namespace morvane::app;

namespace {

// Byte i is the low 8 bits of i*7 + (i >> 8), so the pattern is not a plain repeat of i*7: byte
// 300 is (2100 + 1) mod 256 = 53.
TBuffer ImageOf(int32_t length) {
  TBuffer image("test.bin", kBinaryFile);
  image.ResetForRead(length);
  for (int32_t i = 0; i < length; ++i) image[static_cast<uint32_t>(i)] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return image;
}

// The expected lines come from the image's own HexDump, widened byte for byte as Latin-1, so the
// view is checked against the same formatter rather than hand-written text.
QStringList DumpOf(const TBuffer& image) {
  std::vector<std::string> lines;
  image.HexDump(lines);
  QStringList out;
  for (const std::string& line : lines) out << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
  return out;
}

// Reads the view line by line through LineCount and LineText, which is all a test can see of what
// the view shows.
QStringList Shown(const HexDumpView& view) {
  QStringList out;
  for (int64_t line = 0; line < view.LineCount(); ++line) out << view.LineText(line);
  return out;
}

}  // namespace

class BufferWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Windows are made with new and never deleted by the tests themselves; the area they are given
  // is built anew for each test and destroyed in cleanup.
  void init() {
    area_ = std::make_unique<QMdiArea>();
    area_->resize(560, 400);
    area_->show();
  }
  void cleanup() { area_.reset(); }

  // The lengths cover no bytes, part of a line, exactly one 16-byte line, one byte past it, and
  // many lines.
  void showsTheImagesDumpLines_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("3 bytes") << 3;
    QTest::newRow("one line") << 16;
    QTest::newRow("17 bytes") << 17;
    QTest::newRow("1000 bytes") << 1000;
  }
  void showsTheImagesDumpLines() {
    QFETCH(int, length);
    const TBuffer image = ImageOf(length);
    auto* window = new TBufferFrm(area_.get(), &image, "test.bin");
    // Before ShowDump the view holds only the placeholder line.
    QCOMPARE(window->Memo()->LineText(0), QString("Memo"));  // until it is given the dump
    window->ShowDump();
    QCOMPARE(Shown(*window->Memo()), DumpOf(image));
    QVERIFY(window->SubWindow()->isMaximized());
    QCOMPARE(window->windowTitle(), QString("test.bin"));
    window->grab();  // paints without trouble
  }

  void theLargestImageScrollsToItsLastLine() {
    // The test expects 1 << 20 lines for the largest image, and its last line to start 16 bytes
    // before the end, so each line carries 16 bytes.
    const TBuffer image = ImageOf(static_cast<int32_t>(kMaxImageSize));
    auto* window = new TBufferFrm(area_.get(), &image, "big");
    window->ShowDump();
    HexDumpView* view = window->Memo();
    QCOMPARE(view->LineCount(), int64_t{1} << 20);
    // Asks for the line one past the last; the top line is expected to land within the last 100
    // lines instead.
    view->ScrollToLine(view->LineCount());
    QVERIFY(view->TopLine() > (int64_t{1} << 20) - 100);
    // The expected last line is built with the same line formatter from the final 16 bytes and
    // their address, kMaxImageSize - 16.
    std::vector<uint8_t> last(image.Data.end() - 16, image.Data.end());
    std::string expected;
    AppendHexDumpLine(expected, kMaxImageSize - 16, last.data(), 16);
    QCOMPARE(view->LineText(view->LineCount() - 1), QString::fromStdString(expected));
    window->grab();
  }

  void typedKeysChangeNothing() {
    TBuffer image = ImageOf(64);
    const std::vector<uint8_t> before = image.Data;
    auto* window = new TBufferFrm(area_.get(), &image, "test.bin");
    window->ShowDump();
    HexDumpView* view = window->Memo();
    view->setFocus();
    const QStringList shown = Shown(*view);
    QTest::keyClicks(view, "abc 12");
    // Backspace, Return, Delete and Tab are keys that would edit a text field.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Delete, Qt::Key_Tab}) QTest::keyClick(view, key);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Shown(*view), shown);
    QCOMPARE(image.Data, before);
    // None of these keys makes a selection either.
    QVERIFY(!view->HasSelection());
  }

  void selectionAndCopy() {
    const TBuffer image = ImageOf(48);
    auto* window = new TBufferFrm(area_.get(), &image, "test.bin");
    window->ShowDump();
    HexDumpView* view = window->Memo();
    // Counts copyAvailable signals; Ctrl+Home selects nothing, so the single signal expected comes
    // from Shift+End.
    QSignalSpy available(view, &HexDumpView::copyAvailable);

    // The keyboard: a line from its start to its end.
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view->SelectedText(), view->LineText(0));
    QCOMPARE(available.size(), 1);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), view->LineText(0));

    // Everything.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A takes every line, joined with newlines and with none after the last.
    QCOMPARE(view->SelectedText(), DumpOf(image).join('\n'));

    // The mouse: a double click takes the word under it (the address).
    const QPoint firstLine(8, view->fontMetrics().height() / 2);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, firstLine);
    QCOMPARE(view->SelectedText(), QString("00000000:"));
    // A press and a shifted press take the text between them.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(2, firstLine.y()));
    QVERIFY(!view->HasSelection());
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->SelectedText(), view->LineText(0) + '\n');
  }

  void detachKeepsShowingTheBytesWhileTheImageChanges() {
    TBuffer image = ImageOf(100);
    auto* window = new TBufferFrm(area_.get(), &image, "test.bin");
    window->ShowDump();
    const QStringList shown = Shown(*window->Memo());
    // After Detach the window holds no image and keeps the lines it already shows.
    window->Detach();
    // The image grows to 0x10000 bytes; a view still reading from it would show more lines than
    // before.
    image.ResetForRead(0x10000);  // a read job refills the image
    QCOMPARE(Shown(*window->Memo()), shown);
    QVERIFY(!window->Image());
    window->grab();
  }

  void closingFreesTheWindow() {
    const TBuffer image = ImageOf(32);
    // The QPointer clears when the window is deleted, which lets the test wait for its deletion.
    QPointer<TBufferFrm> window = new TBufferFrm(area_.get(), &image, "test.bin");
    window->ShowDump();
    QSignalSpy closed(window.data(), &TBufferFrm::closed);
    // Closing the sub-window must reach the buffer window, which emits closed exactly once.
    window->SubWindow()->close();
    QCOMPARE(closed.size(), 1);
    // QTRY_VERIFY runs the event loop until the pointer clears, so the deletion may come after
    // close returns.
    QTRY_VERIFY(!window);
    QVERIFY(area_->subWindowList().isEmpty());
  }

 private:
  std::unique_ptr<QMdiArea> area_;
};

// QTEST_MAIN makes the QApplication that the widgets and the clipboard need.
QTEST_MAIN(BufferWindowTest)
#include "bufferwin_test.moc"
