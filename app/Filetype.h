#pragma once
// The file-type dialog: asks how a file is to be read before it is loaded,
// "Binary" (item 0) or "Intel Hex" (item 1). Its two address fields are
// shown greyed and never read.
#include <QDialog>
#include <memory>

namespace Ui {
class TFileTypeFrm;
}

namespace morvane::app {

class TFileTypeFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TFileTypeFrm(QWidget* owner);
  ~TFileTypeFrm() override;

  // The choice of the radio group: 0 binary, 1 Intel HEX.
  int ItemIndex() const;
  void SetItemIndex(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The hexadecimal typing filter of the address fields.
  bool Edit1KeyPress(const QKeyEvent& event);

  std::unique_ptr<Ui::TFileTypeFrm> ui_;
};

}  // namespace morvane::app
