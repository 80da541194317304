#pragma once
// The read-only hex-dump view of the buffer window. It owns no copy of the
// dump: it knows how many lines the image makes, sets its scroll bar from
// that, and formats only the lines it paints, straight from the image. A
// 16 MiB image (over a million lines) costs what a short one does.
//
// The text can be selected with the mouse or the keyboard and copied; typed
// keys change nothing, so the view never shows bytes the image does not hold.
#include <QAbstractScrollArea>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace morvane {
class TBuffer;
}

namespace morvane::app {

class HexDumpView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit HexDumpView(QWidget* parent = nullptr);

  // Shows the dump of image. The view reads the image whenever it paints,
  // so the image must stay valid and unchanged until the view is given
  // something else (Detach, SetText) or goes.
  void ShowImage(const TBuffer* image);
  // From now on shows the current dump from a copy of its bytes, so that
  // the image may be changed or freed (a read job refills it).
  void Detach();
  // Shows plain lines of text instead of a dump.
  void SetText(const QStringList& lines);

  int64_t LineCount() const;
  QString LineText(int64_t line) const;
  // The first line shown at the top.
  int64_t TopLine() const;
  void ScrollToLine(int64_t line);

  bool HasSelection() const;
  QString SelectedText() const;

  // Characters per full dump line (address, 16 groups, 16 characters).
  static constexpr int kLineChars = 74;
  // The fixed-pitch font of the dump.
  static QFont DumpFont();
  // The width a view needs to show whole dump lines beside its scroll bar.
  static int FullLineWidth(const QWidget& context);

 public slots:
  void copy();
  void selectAll();
  void clearSelection();

 signals:
  void copyAvailable(bool yes);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A place in the text: a line and a character column in it.
  struct Position {
    int64_t line = 0;
    int column = 0;
    auto operator<=>(const Position&) const = default;
  };

  // The bytes shown: the image's own, or the copy made by Detach.
  const uint8_t* Bytes() const;
  int64_t ByteCount() const;
  int LineLength(int64_t line) const;
  int VisibleLines() const;
  int CharWidth() const { return charWidth_; }
  int LineHeight() const { return lineHeight_; }
  Position PositionAt(const QPoint& point) const;
  void SetCursor(Position to, bool extend);
  void UpdateScrollBars();
  void UpdateMetrics();
  void EnsureVisible(int64_t line);

  enum class Mode { kText, kImage, kCopy };
  Mode mode_ = Mode::kText;
  const TBuffer* image_ = nullptr;
  std::vector<uint8_t> copy_;
  QStringList text_;

  Position anchor_, cursor_;
  qreal advance_ = 8;  // of every character of the fixed-pitch font
  int charWidth_ = 8;  // the same, whole pixels
  int lineHeight_ = 16;
  int ascent_ = 12;
  static constexpr int kMargin = 4;
};

}  // namespace morvane::app
