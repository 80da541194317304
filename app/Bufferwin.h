#pragma once
// The buffer window: the current image as hex-dump text, an MDI child of
// the main window, maximised inside it. There is at most one; it frees
// itself when it is closed. It shows the image it was made for and owns
// none of it.
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/hexview.h"

class QMdiArea;

namespace Ui {
class TBufferFrm;
}
namespace morvane {
class TBuffer;
}

namespace morvane::app {

class TBufferFrm : public QWidget {
  Q_OBJECT

 public:
  // Creates the window over image in the owner's MDI area, visible and
  // maximised, with the caption; its text is "Memo" until ShowDump.
  TBufferFrm(QMdiArea* owner, const TBuffer* image, const QString& caption);
  ~TBufferFrm() override;

  // Closes the window as its close box does; it frees itself.
  void CloseWindow();
  // Shows the image's hex dump (what the window was made for).
  void ShowDump();
  // Keeps showing the dump as it is now, from a copy, so that a job may
  // refill the image while the window is open.
  void Detach();
  bool Detached() const { return detached_; }
  // Shows the dump of image from now on (the image the window was made for,
  // once a job has refilled it).
  void ShowImage(const TBuffer* image);
  const TBuffer* Image() const { return image_; }
  HexDumpView* Memo() const;
  QMdiSubWindow* SubWindow() const { return subWindow_; }

 signals:
  // The window is closing; it frees itself once closed.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void FormClose();

 private:
  // Typed characters do not reach the view; the view never edits anyway.
  bool MemoKeyPress(const QKeyEvent& event);

  std::unique_ptr<Ui::TBufferFrm> ui_;
  const TBuffer* image_;
  bool detached_ = false;
  QPointer<QMdiSubWindow> subWindow_;
};

}  // namespace morvane::app
