/*
 * Builds a standalone help window: a toolbar with back, forward and contents actions above a text
 * browser that opens a local HTML file at a numbered anchor. The back and forward actions follow
 * the browser's history signals. Open must be called before the window shows any page.
 */
#include "app/helpwindow.h"

#include <QFileInfo>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace morvane::app {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(tr("Morvane Help"));
  browser_->setObjectName(QStringLiteral("Browser"));
  browser_->setOpenExternalLinks(true);
  auto* bar = new QToolBar(this);
  bar->setIconSize(QSize(16, 16));
  QAction* back = bar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("&Back"), browser_,
                                 &QTextBrowser::backward);
  QAction* forward = bar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), tr("&Forward"), browser_,
                                    &QTextBrowser::forward);
  bar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), tr("&Contents"), browser_, &QTextBrowser::home);
  // Both start disabled because the browser sends backwardAvailable and forwardAvailable only when
  // its history changes.
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(browser_);
  resize(640, 520);
  // A window of its own that closes as dialogs do.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

bool HelpWindow::Open(const QString& file, int topic) {
  const QFileInfo info(file);
  if (!info.isFile() || !info.isReadable()) return false;
  QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
  // Topic 10, for example, gives the fragment "#topic10".
  url.setFragment(QStringLiteral("topic%1").arg(topic));
  browser_->setSource(url);
  // setSource reports no failure, so an empty document is taken as one that did not load.
  return !browser_->document()->isEmpty();
}

}  // namespace morvane::app
