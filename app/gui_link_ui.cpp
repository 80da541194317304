/*
 * Implements the link's questions and messages as Qt message boxes, shown only by the GUI thread;
 * a caller on another thread blocks until the box has closed. Making the object puts it in place
 * as the link's interface, and destroying it restores the one it replaced.
 */
#include "app/gui_link_ui.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

namespace morvane::app {
namespace {

// Message-box texts break lines with "\r"; Qt's boxes take "\n".
QString BoxText(std::string_view text) {
  QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

// Runs fn on the GUI thread; from another thread, waits until it has run.
template <typename Fn>
void OnGuiThread(Fn&& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // BlockingQueuedConnection makes the calling thread wait, so the lambda's references to the
  // caller's locals stay valid until it has run.
  QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

}  // namespace

GuiLinkUi::GuiLinkUi() : previous_(SetLinkUi(this)) {}

GuiLinkUi::~GuiLinkUi() { SetLinkUi(previous_); }

bool GuiLinkUi::AskYesNo(std::string_view text, std::string_view caption) {
  bool yes = false;
  OnGuiThread([&] {
    yes = QMessageBox::question(QApplication::activeWindow(), BoxText(caption), BoxText(text),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  });
  return yes;
}

void GuiLinkUi::ShowError(std::string_view text, std::string_view caption) {
  OnGuiThread([&] { QMessageBox::critical(QApplication::activeWindow(), BoxText(caption), BoxText(text)); });
}

void GuiLinkUi::ShowMessage(std::string_view text) {
  OnGuiThread([&] {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(), BoxText(text));
  });
}

void GuiLinkUi::ExitProcess(int code) {
  // _exit skips atexit handlers and the flushing of stdio, so every open stream is flushed here
  // first.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace morvane::app
