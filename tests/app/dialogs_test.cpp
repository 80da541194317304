// The small dialogs and the typing filter: the file-type dialog, the about
// box and its version text, and which typed characters the hexadecimal
// fields take.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/Filetype.h"
#include "app/about.h"
#include "app/typing.h"

using namespace morvane::app;

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a parent the dialog starts on item 0, with both address fields showing 0 and disabled.
  void fileTypeDialog() {
    TFileTypeFrm dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QString("File Type"));
    QCOMPARE(dialog.size(), QSize(340, 187));
    QCOMPARE(dialog.ItemIndex(), 0);
    QCOMPARE(dialog.findChild<QRadioButton*>("Binary")->text(), QString("Binary"));
    QCOMPARE(dialog.findChild<QRadioButton*>("IntelHex")->text(), QString("Intel Hex"));
    for (const char* name : {"Edit1", "Edit2"}) {
      auto* edit = dialog.findChild<QLineEdit*>(name);
      QCOMPARE(edit->text(), QString("0"));
      QVERIFY(!edit->isEnabled());
    }
    QCOMPARE(dialog.findChild<QLabel*>("Label1")->text(), QString("Buffer Address"));
    QCOMPARE(dialog.findChild<QLabel*>("Label2")->text(), QString("File Address"));
    dialog.SetItemIndex(1);
    QCOMPARE(dialog.ItemIndex(), 1);

    // The dialog is shown again before each click, since the first button's answer hides it;
    // result() keeps the answer of the last one.
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }

  // Each row gives the key, the text its event carries, the modifiers, and whether
  // DiscardForHexField drops it: hex digits in either case and Backspace pass, other letters,
  // blank, Return, Escape and é are dropped.
  void hexFieldFilter_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("discarded");
    const int none = Qt::NoModifier;
    QTest::newRow("0") << int(Qt::Key_0) << "0" << none << false;
    QTest::newRow("9") << int(Qt::Key_9) << "9" << none << false;
    QTest::newRow("a") << int(Qt::Key_A) << "a" << none << false;
    QTest::newRow("F") << int(Qt::Key_F) << "F" << int(Qt::ShiftModifier) << false;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << none << false;
    QTest::newRow("g") << int(Qt::Key_G) << "g" << none << true;
    QTest::newRow("x") << int(Qt::Key_X) << "x" << none << true;
    QTest::newRow("blank") << int(Qt::Key_Space) << " " << none << true;
    QTest::newRow("return") << int(Qt::Key_Return) << "\r" << none << true;
    QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << none << true;
    QTest::newRow("e acute (0xE9)") << int(Qt::Key_Eacute) << "\u00e9" << none << true;
    // Keys that type no character, and shortcuts, are not filtered.
    QTest::newRow("delete") << int(Qt::Key_Delete) << "\x7f" << none << false;
    QTest::newRow("left") << int(Qt::Key_Left) << "" << none << false;
    QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << none << false;
    // Ctrl+V carries a control character yet passes, so pasting into the field is left to the
    // field.
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << "\x16" << int(Qt::ControlModifier) << false;
  }
  void hexFieldFilter() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(bool, discarded);
    // The event is built by hand and given to the function directly, with no widget involved.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QCOMPARE(DiscardForHexField(event), discarded);
  }

  void fileTypeAddressFieldsTakeHexDigitsOnly() {
    TFileTypeFrm dialog(nullptr);
    auto* edit = dialog.findChild<QLineEdit*>("Edit1");
    edit->setEnabled(true);  // never so in use; enabled here to see its filter
    edit->clear();
    // The g and the blank are dropped and the rest are kept, giving 12F.
    QTest::keyClicks(edit, "1g2 F");
    QCOMPARE(edit->text(), QString("12F"));
  }

  void versionText_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("this build's") << "4.0.9.4" << "Version 4.0.9.4";
    QTest::newRow("two digits") << "1.2.0.30" << "Version 1.2.0.30";
    QTest::newRow("leading zeros") << "01.02.00.030" << "Version 1.2.0.30";
    QTest::newRow("none") << "" << "";
    QTest::newRow("three parts") << "1.2.3" << "";
    QTest::newRow("not a number") << "1.2.3.x" << "";
    QTest::newRow("past 16 bits") << "1.2.3.70000" << "";
  }
  void versionText() {
    QFETCH(QString, version);
    QFETCH(QString, text);
    QCOMPARE(VersionText(version), text);
  }

  void aboutBox() {
    // The build's own version, the same as the first row of versionText.
    QCOMPARE(GetVersionText(), QString("Version 4.0.9.4"));
    TAboutBox box(nullptr);
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.size(), QSize(308, 227));
    QVERIFY(box.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(box.VersionLine(), QString("Version 4.0.9.4"));
    box.SetProductName("Morvane");
    QCOMPARE(box.ProductName(), QString("Morvane"));
    QVERIFY(!box.findChild<QLabel*>("imgLogo")->pixmap().isNull());
    // Shown so that the click reaches the OK button; accepting hides the box.
    box.show();
    QTest::mouseClick(box.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    QCOMPARE(box.result(), int(QDialog::Accepted));
    QVERIFY(!box.isVisible());

    // Without version information there is no version line.
    TAboutBox plain(nullptr, QString());
    // Given an empty version, the box shows no version line, as the "none" row of versionText
    // does.
    QCOMPARE(plain.VersionLine(), QString());
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
