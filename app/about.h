#pragma once
// The about box: the program's logo, name and version.
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TAboutBox;
}

namespace morvane::app {

// "Version a.b.c.d" for a version of four numbers ("4.0.9.4"), each part in
// decimal without leading zeros; "" for an empty or malformed version.
QString VersionText(const QString& version);

// The version text of this build: "Version 4.0.9.4"; "" when the build
// carries no version.
QString GetVersionText();

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  // version: the text of the version line; without one the box shows no
  // version line.
  explicit TAboutBox(QWidget* owner, const QString& version = GetVersionText());
  ~TAboutBox() override;

  void SetProductName(const QString& name);
  QString ProductName() const;
  QString VersionLine() const;  // "" when none is shown

 private slots:
  void OKButtonClick();

 private:
  std::unique_ptr<Ui::TAboutBox> ui_;
};

}  // namespace morvane::app
