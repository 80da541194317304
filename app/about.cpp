/*
 * Formats the build's version for display and builds the about dialog, which hides its version
 * line when that text is empty and opens centred on its owner's screen.
 */
#include "app/about.h"

#include <QScreen>
#include <QStringList>

#include "app/resources.h"
#include "ui_about.h"

namespace morvane::app {

QString VersionText(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() != 4) return {};
  QStringList numbers;
  for (const QString& part : parts) {
    bool ok = false;
    const uint value = part.toUInt(&ok);
    if (!ok || value > 0xFFFF) return {};
    numbers << QString::number(value);
  }
  return QStringLiteral("Version ") + numbers.join(QLatin1Char('.'));
}

QString GetVersionText() {
#ifdef MORVANE_VERSION
  return VersionText(QStringLiteral(MORVANE_VERSION));
#else
  return {};
#endif
}

TAboutBox::TAboutBox(QWidget* owner, const QString& version)
    : QDialog(owner), ui_(std::make_unique<Ui::TAboutBox>()) {
  EnsureResources();
  ui_->setupUi(this);
  // Fixed at the size the layout gives, so the box cannot be resized.
  setFixedSize(size());
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  ui_->Version->setText(version);
  ui_->Version->setVisible(!version.isEmpty());
  connect(ui_->OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
  // Without an owner, the box keeps the position the window system gives it.
  if (const QScreen* screen = owner ? owner->screen() : nullptr) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::SetProductName(const QString& name) { ui_->ProductName->setText(name); }

QString TAboutBox::ProductName() const { return ui_->ProductName->text(); }

QString TAboutBox::VersionLine() const { return ui_->Version->isHidden() ? QString() : ui_->Version->text(); }

void TAboutBox::OKButtonClick() { accept(); }

}  // namespace morvane::app
