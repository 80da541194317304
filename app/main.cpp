// The program entry of the desktop program: the chip link first (when no
// chip answers, its message, and the process ends with exit code 1), then
// the main window and the message loop, and the link's shutdown after it.
// A firmware file named on the command line is loaded at start.
#include <QApplication>
#include <QIcon>

#include "app/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return morvane::app::RunProgram({}, morvane::app::FileArgument(QApplication::arguments()));
}
