/*
 * Puts a hex-dump view of an image into a self-deleting MDI sub-window of the owner's area and
 * keeps a pointer to the image, which it never owns. ShowDump and ShowImage hand that pointer to
 * the view. Detach calls the view's Detach and clears the pointer, so the image may be refilled.
 * Closing blanks the view, forgets the image and emits closed. Key presses on the view go through
 * the typing filter.
 */
#include "app/Bufferwin.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/typing.h"
#include "image/buffer.h"
#include "ui_Bufferwin.h"

namespace morvane::app {

TBufferFrm::TBufferFrm(QMdiArea* owner, const TBuffer* image, const QString& caption)
    : ui_(std::make_unique<Ui::TBufferFrm>()), image_(image) {
  ui_->setupUi(this);
  setWindowTitle(caption);
  ui_->Memo->installEventFilter(this);
  // subWindow_ is a QPointer, so once the self-deleting sub-window is gone CloseWindow finds it
  // null and does nothing.
  subWindow_ = owner->addSubWindow(this);
  subWindow_->setAttribute(Qt::WA_DeleteOnClose);
  subWindow_->setWindowIcon(owner->window()->windowIcon());
  subWindow_->showMaximized();
  ui_->Memo->setFocus();
}

TBufferFrm::~TBufferFrm() = default;

HexDumpView* TBufferFrm::Memo() const { return ui_->Memo; }

void TBufferFrm::CloseWindow() {
  if (subWindow_) subWindow_->close();
}

void TBufferFrm::ShowDump() { ui_->Memo->ShowImage(image_); }

void TBufferFrm::Detach() {
  ui_->Memo->Detach();
  image_ = nullptr;
  detached_ = true;
}

void TBufferFrm::ShowImage(const TBuffer* image) {
  image_ = image;
  detached_ = false;
  ShowDump();
}

void TBufferFrm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TBufferFrm::FormClose() {
  // From here on the window neither paints nor reads the image: it is
  // going, and whoever replaces the image may do so at once.
  ui_->Memo->SetText({});
  image_ = nullptr;
  emit closed();
}

bool TBufferFrm::eventFilter(QObject* watched, QEvent* event) {
  // A true result from the typing filter stops the key before it reaches the view.
  if (watched == ui_->Memo && event->type() == QEvent::KeyPress)
    return MemoKeyPress(*static_cast<QKeyEvent*>(event));
  return QWidget::eventFilter(watched, event);
}

bool TBufferFrm::MemoKeyPress(const QKeyEvent& event) { return TypesCharacter(event); }

}  // namespace morvane::app
