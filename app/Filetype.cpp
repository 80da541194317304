/*
 * A fixed-size dialog whose radio pair maps to an index: IntelHex checked reads as 1, otherwise 0.
 * SetItemIndex checks IntelHex for 1 and Binary for any other value, including out-of-range ones.
 * Key presses on both address edits pass through the hex-field filter, where true swallows the
 * key.
 */
#include "app/Filetype.h"

#include <QKeyEvent>

#include "app/typing.h"
#include "ui_Filetype.h"

namespace morvane::app {

TFileTypeFrm::TFileTypeFrm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TFileTypeFrm>()) {
  ui_->setupUi(this);
  setFixedSize(size());
  ui_->Edit1->installEventFilter(this);
  ui_->Edit2->installEventFilter(this);
}

TFileTypeFrm::~TFileTypeFrm() = default;

int TFileTypeFrm::ItemIndex() const { return ui_->IntelHex->isChecked() ? 1 : 0; }

void TFileTypeFrm::SetItemIndex(int index) { (index == 1 ? ui_->IntelHex : ui_->Binary)->setChecked(true); }

bool TFileTypeFrm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == ui_->Edit1 || watched == ui_->Edit2) && event->type() == QEvent::KeyPress)
    return Edit1KeyPress(*static_cast<QKeyEvent*>(event));
  return QDialog::eventFilter(watched, event);
}

bool TFileTypeFrm::Edit1KeyPress(const QKeyEvent& event) { return DiscardForHexField(event); }

}  // namespace morvane::app
