/*
 * Draws a hex dump or plain lines of text in a scroll area, formatting only the rows on screen on
 * each paint. The content comes from one of three modes: plain text, a borrowed image whose bytes
 * are read at each paint, or a private copy taken by Detach; Bytes, ByteCount, LineCount, LineText
 * and LineLength hide which mode is active. The vertical scroll value is a line number, the
 * horizontal one a pixel offset. The selection is an anchor and a cursor Position, ordered by line
 * then column; mouse, keys and selectAll move them through SetCursor, which repaints.
 */
#include "app/hexview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <string>

#include "image/buffer.h"

namespace morvane::app {
namespace {

// One dump line per 16 bytes; LineCount, LineText and LineLength all divide byte offsets by this.
constexpr int kBytesPerLine = 16;
// Columns of a dump line before its characters part: the address, ": ",
// and 16 groups of three.
constexpr int kCharactersColumn = 10 + 3 * kBytesPerLine;

}  // namespace

QFont HexDumpView::DumpFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // FullLineWidth measures this same font, so the width it gives matches what the view draws.
  font.setPixelSize(13);
  return font;
}

int HexDumpView::FullLineWidth(const QWidget& context) {
  const QFontMetricsF metrics(DumpFont());
  // With an 8-pixel digit, for example, 74 characters take 592 pixels; the 2 * 4 pixels of margin
  // and the scroll bar's extent are added to that.
  return 2 * kMargin + static_cast<int>(std::ceil(kLineChars * metrics.horizontalAdvance(QLatin1Char('0')))) +
         context.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &context);
}

HexDumpView::HexDumpView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFont(DumpFont());
  setFrameShape(QFrame::NoFrame);
  // The vertical bar is always shown, so the width FullLineWidth reserves for it is always taken.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::ArrowCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  UpdateMetrics();
  // Until an image is given, the view shows a single placeholder line.
  SetText({QStringLiteral("Memo")});
}

void HexDumpView::ShowImage(const TBuffer* image) {
  image_ = image;
  copy_.clear();
  // shrink_to_fit releases the memory of a detached dump, not just its contents.
  copy_.shrink_to_fit();
  text_.clear();
  mode_ = image ? Mode::kImage : Mode::kText;
  // The old selection may point past the new content's lines, so it resets to the start.
  anchor_ = cursor_ = {};
  emit copyAvailable(false);
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

void HexDumpView::Detach() {
  // Only a live image is copied; text and an existing copy are left as they are.
  if (mode_ != Mode::kImage) return;
  // The copy must be taken before image_ is cleared, since Bytes and ByteCount read the image only
  // while mode_ is still kImage.
  copy_.assign(Bytes(), Bytes() + ByteCount());
  image_ = nullptr;
  mode_ = Mode::kCopy;
}

void HexDumpView::SetText(const QStringList& lines) {
  ShowImage(nullptr);
  text_ = lines;
  UpdateScrollBars();
  viewport()->update();
}

const uint8_t* HexDumpView::Bytes() const {
  if (mode_ == Mode::kImage) return image_->Data.data();
  return copy_.data();
}

int64_t HexDumpView::ByteCount() const {
  if (mode_ == Mode::kImage) {
    // Only the bytes the image holds; Length never reaches past Data.
    const int64_t length = std::max<int64_t>(image_->Length, 0);
    return std::min<int64_t>(length, static_cast<int64_t>(image_->Data.size()));
  }
  return static_cast<int64_t>(copy_.size());
}

int64_t HexDumpView::LineCount() const {
  if (mode_ == Mode::kText) return text_.size();
  // Rounds up: 17 bytes give two lines, the second holding one byte.
  return (ByteCount() + kBytesPerLine - 1) / kBytesPerLine;
}

QString HexDumpView::LineText(int64_t line) const {
  if (line < 0 || line >= LineCount()) return {};
  if (mode_ == Mode::kText) return text_[static_cast<qsizetype>(line)];
  const int64_t first = line * kBytesPerLine;
  const auto count = static_cast<unsigned>(std::min<int64_t>(kBytesPerLine, ByteCount() - first));
  std::string text;
  text.reserve(kLineChars);
  AppendHexDumpLine(text, static_cast<uint32_t>(first), Bytes() + first, count);
  // Latin-1 turns each byte of the formatted line into one character, so string indices are
  // columns.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

int HexDumpView::LineLength(int64_t line) const {
  if (line < 0 || line >= LineCount()) return 0;
  if (mode_ == Mode::kText) return static_cast<int>(text_[static_cast<qsizetype>(line)].size());
  const int64_t count = std::min<int64_t>(kBytesPerLine, ByteCount() - line * kBytesPerLine);
  // The hex part plus one character per byte: a full line is 58 + 16 = 74, kLineChars, and a
  // 4-byte last line is 62.
  return kCharactersColumn + static_cast<int>(count);
}

int64_t HexDumpView::TopLine() const { return verticalScrollBar()->value(); }

void HexDumpView::ScrollToLine(int64_t line) {
  // Clamped because callers pass lines below zero or past the maximum, for example while dragging
  // past an edge.
  verticalScrollBar()->setValue(static_cast<int>(std::clamp<int64_t>(line, 0, verticalScrollBar()->maximum())));
}

// At least one, so page steps and EnsureVisible still move on a viewport shorter than a line.
int HexDumpView::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

void HexDumpView::UpdateMetrics() {
  const QFontMetricsF metrics(font());
  // A fixed-pitch font: every character advances the same way, so columns
  // are multiples of one advance.
  advance_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
  // Whole-pixel sizes round up so rows never overlap; advance_ stays fractional for placing
  // columns.
  charWidth_ = std::max(1, static_cast<int>(std::ceil(advance_)));
  lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
  UpdateScrollBars();
}

void HexDumpView::UpdateScrollBars() {
  const int64_t lines = LineCount();
  const int visible = VisibleLines();
  // The maximum is the last line that can be on top with a full page: 100 lines with 30 visible
  // give a range of 0 to 70.
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<int64_t>(0, lines - visible)));
  verticalScrollBar()->setPageStep(visible);

  // Text lines may be longer than a dump line while dump lines never are, so only text mode looks
  // for the longest.
  int longest = kLineChars;
  if (mode_ == Mode::kText)
    for (const QString& line : text_) longest = std::max(longest, static_cast<int>(line.size()));
  const int width = 2 * kMargin + static_cast<int>(std::ceil(longest * advance_));
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(CharWidth());
}

void HexDumpView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QPalette& colors = palette();
  const int x0 = kMargin - horizontalScrollBar()->value();
  const int64_t top = TopLine();
  const int64_t lines = LineCount();
  // One row more than fits, so a partly visible last row is drawn too.
  const int rows = viewport()->height() / LineHeight() + 1;

  const bool selected = HasSelection();
  // Ordered because the cursor may lie before the anchor after a selection made upward.
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);

  // A fixed-pitch font puts column c at c advances: runs of a line are drawn
  // where their first column lies, so selection and text line up.
  auto drawRun = [&](const QString& text, int first, int last, int y) {
    last = std::min(last, static_cast<int>(text.size()));
    // drawText takes the baseline, so the ascent is added to the row's top.
    if (last > first) painter.drawText(QPointF(x0 + first * advance_, y + ascent_), text.mid(first, last - first));
  };

  for (int row = 0; row < rows && top + row < lines; ++row) {
    const int64_t line = top + row;
    const int y = row * LineHeight();
    const QString text = LineText(line);
    int selFirst = 0, selLast = 0;
    if (selected && line >= from.line && line <= to.line) {
      selFirst = line == from.line ? from.column : 0;
      // A line selected through its end shows its line break as one cell.
      selLast = line == to.line ? to.column : static_cast<int>(text.size()) + 1;
    }
    painter.setPen(colors.color(QPalette::Text));
    // An empty span, such as a last selected line whose end is at column 0, draws the whole line
    // in one run.
    if (selLast <= selFirst) {
      drawRun(text, 0, static_cast<int>(text.size()), y);
      continue;
    }
    // The unselected parts are drawn first, then the highlight fill, then the selected run over it
    // in the highlighted-text color.
    drawRun(text, 0, selFirst, y);
    drawRun(text, selLast, static_cast<int>(text.size()), y);
    painter.fillRect(QRectF(x0 + selFirst * advance_, y, (selLast - selFirst) * advance_, LineHeight()),
                     colors.color(QPalette::Highlight));
    painter.setPen(colors.color(QPalette::HighlightedText));
    drawRun(text, selFirst, selLast, y);
  }
}

void HexDumpView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The visible line count and the viewport width change with the size, and both set the scroll
  // ranges.
  UpdateScrollBars();
}

// Nothing is moved in pixels: paintEvent reads the scroll values itself, so a repaint is enough.
void HexDumpView::scrollContentsBy(int, int) { viewport()->update(); }

void HexDumpView::changeEvent(QEvent* event) {
  // A new font changes the advance and the line height, on which columns and scroll ranges depend.
  if (event->type() == QEvent::FontChange) UpdateMetrics();
  QAbstractScrollArea::changeEvent(event);
}

bool HexDumpView::HasSelection() const { return anchor_ != cursor_; }

QString HexDumpView::SelectedText() const {
  if (!HasSelection()) return {};
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  QString out;
  // About 75 characters per line are reserved, capped at 2^28 so that selecting a very large dump
  // does not reserve all of it at once.
  out.reserve(static_cast<qsizetype>(std::min<int64_t>((to.line - from.line + 1) * (kLineChars + 1), 1 << 28)));
  for (int64_t line = from.line; line <= to.line; ++line) {
    const QString text = LineText(line);
    const int first = line == from.line ? from.column : 0;
    // Unlike paintEvent, a middle line's break becomes the newline added below, not an extra
    // column.
    const int last = line == to.line ? to.column : static_cast<int>(text.size());
    out += text.mid(first, last - first);
    if (line != to.line) out += QLatin1Char('\n');
  }
  return out;
}

void HexDumpView::copy() {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void HexDumpView::selectAll() {
  // With no lines, last is 0 and both ends stay at {0, 0}, so nothing gets selected.
  const int64_t last = std::max<int64_t>(LineCount() - 1, 0);
  anchor_ = {};
  SetCursor({last, LineLength(last)}, true);
}

// Without extend the anchor is set onto the cursor, which empties the selection.
void HexDumpView::clearSelection() { SetCursor(cursor_, false); }

void HexDumpView::SetCursor(Position to, bool extend) {
  const bool had = HasSelection();
  cursor_ = to;
  if (!extend) anchor_ = to;
  // copyAvailable is sent only when a selection appears or disappears, not on every move.
  if (had != HasSelection()) emit copyAvailable(HasSelection());
  viewport()->update();
}

void HexDumpView::EnsureVisible(int64_t line) {
  // Scrolls as little as it can: a line above the view becomes the top one, a line below becomes
  // the bottom one.
  if (line < TopLine())
    ScrollToLine(line);
  else if (line >= TopLine() + VisibleLines())
    ScrollToLine(line - VisibleLines() + 1);
}

HexDumpView::Position HexDumpView::PositionAt(const QPoint& point) const {
  const int64_t lines = LineCount();
  if (lines == 0) return {};
  // Integer division truncates toward zero, so with 16-pixel lines y = -5 would give the top line;
  // subtracting 1 gives the line above it instead.
  const int64_t line = std::clamp<int64_t>(TopLine() + point.y() / LineHeight() - (point.y() < 0 ? 1 : 0), 0, lines - 1);
  const int x = point.x() - kMargin + horizontalScrollBar()->value();
  // Rounding picks the nearer character boundary, so a click past the middle of a character lands
  // after it.
  const int column = std::clamp(static_cast<int>(std::lround(x / advance_)), 0, LineLength(line));
  return {line, column};
}

void HexDumpView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  // Moving the cursor (with Shift: extending the selection) is the only
  // thing keys do here; nothing edits the text.
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const int64_t last = std::max<int64_t>(LineCount() - 1, 0);
  Position to = cursor_;
  switch (event->key()) {
    case Qt::Key_Up: to.line = std::max<int64_t>(to.line - 1, 0); break;
    case Qt::Key_Down: to.line = std::min(to.line + 1, last); break;
    case Qt::Key_PageUp: to.line = std::max<int64_t>(to.line - VisibleLines(), 0); break;
    case Qt::Key_PageDown: to.line = std::min(to.line + VisibleLines(), last); break;
    case Qt::Key_Left: to.column = std::max(to.column - 1, 0); break;
    // Right may pass the line's end here; the clamp after the switch pulls it back.
    case Qt::Key_Right: to.column = to.column + 1; break;
    case Qt::Key_Home:
      if (control) to.line = 0;
      to.column = 0;
      break;
    case Qt::Key_End:
      if (control) to.line = last;
      to.column = LineLength(to.line);
      break;
    default:
      // An ignored key event goes on to the parent widget.
      event->ignore();
      return;
  }
  // Moving up or down onto a shorter line clamps the column: from column 70 onto a 62-character
  // last line, the cursor lands at 62.
  to.column = std::min(to.column, LineLength(to.line));
  SetCursor(to, extend);
  EnsureVisible(to.line);
}

void HexDumpView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  // Shift-click extends from the existing anchor; a plain click collapses the selection to the
  // clicked point.
  SetCursor(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void HexDumpView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint point = event->position().toPoint();
  // Dragging past the top or bottom edge scrolls on.
  if (point.y() < 0)
    ScrollToLine(TopLine() - 1);
  else if (point.y() >= viewport()->height())
    ScrollToLine(TopLine() + 1);
  // PositionAt clamps a point outside the viewport to the nearest line and column.
  SetCursor(PositionAt(point), true);
}

void HexDumpView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Selects the word under the pointer: an address, a byte, the characters.
  const Position at = PositionAt(event->position().toPoint());
  const QString text = LineText(at.line);
  int first = std::min(at.column, static_cast<int>(text.size()));
  // Columns are boundaries: first moves left while the character before it is no space, last moves
  // right while the character at it is no space; between two spaces nothing is selected.
  int last = first;
  while (first > 0 && text[first - 1] != QLatin1Char(' ')) --first;
  while (last < text.size() && text[last] != QLatin1Char(' ')) ++last;
  anchor_ = {at.line, first};
  SetCursor({at.line, last}, true);
}

void HexDumpView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is rebuilt on each request, so the enabled state of Copy matches the current
  // selection.
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"), this, &HexDumpView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(HasSelection());
  QAction* all = menu.addAction(tr("Select &All"), this, &HexDumpView::selectAll);
  all->setShortcut(QKeySequence::SelectAll);
  menu.exec(event->globalPos());
}

}  // namespace morvane::app
