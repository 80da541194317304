#pragma once
// The help window: the program's help document (HTML, beside the executable
// in a build, in share/morvane/ of an install) in a browser of its own,
// opened at a topic. No web browser is needed.
#include <QWidget>

class QTextBrowser;

namespace morvane::app {

inline constexpr char kHelpFileName[] = "Morvane.html";
// The topic the Help command opens.
inline constexpr int kHelpContext = 10;

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  // Shows the document at its topic ("#topic<n>"); false when the document
  // cannot be read.
  bool Open(const QString& file, int topic);
  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace morvane::app
