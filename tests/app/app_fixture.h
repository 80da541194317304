#pragma once
// What the desktop program's tests share: a program folder of the test's
// own, a link on a simulated chip (in memory, so it takes no bus marker; with
// a flash file, the file's own), the main window over them, and an answerer that answers the window's modal
// dialogs as a user would, one after the other.
#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Iapmain.h"
#include "app/gui_link_ui.h"
#include "app/startup.h"
#include "connection/connection.h"

class QAction;
class QMessageBox;

namespace morvane::sim {
class Machine;
}

namespace morvane::apptest {

using SimSettings = std::vector<std::pair<std::string, std::string>>;

// The [DEVICE] section the tests use: the simulated chip's default flash id
// BF01 is a 512 KiB device.
inline constexpr char kDevices[] =
    "SIM-512K=0xBF01,0xFF,0,0,0x7FFFF\n"
    "SIM-256K=0xBF02,0x7F,1,0,0x3FFFF\n"
    "SIM-1M-WHOLE=0xBF03,0xFF,0,1,0xFFFFF\n";

// A temporary folder that plays the program's folder: Morvane.ini, the help
// document, and the test's files.
class ProgramFolder {
 public:
  // Without a configuration when devices is null.
  explicit ProgramFolder(const char* devices = kDevices);
  std::filesystem::path Dir() const;
  std::filesystem::path Config() const;
  QString Path(const QString& name) const;
  // Writes a file into the folder; its full name.
  QString Write(const QString& name, const QByteArray& bytes) const;

 private:
  QTemporaryDir dir_;
};

// The user's settings (window geometry, the pane, the last folders) in a
// temporary folder of the test's own for as long as the object lives, never
// in the user's real configuration folder.
class UserSettingsFolder {
 public:
  UserSettingsFolder();
  ~UserSettingsFolder();
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// Answers the modal dialogs as they come up, in order: each dialog takes the
// next answer queued; one without an answer is recorded and closed.
class DialogAnswerer : public QObject {
  Q_OBJECT

 public:
  using Answer = std::function<void(QWidget*)>;
  DialogAnswerer();
  ~DialogAnswerer() override;

  DialogAnswerer& Then(Answer answer);
  int Pending() const { return static_cast<int>(answers_.size()); }
  // What each dialog said, in order ("the text of a message box", the
  // title of other dialogs).
  QStringList seen;
  // Dialogs that came up without an answer queued.
  QStringList unexpected;

  static QString TextOf(QWidget* dialog);

 private slots:
  void Poll();

 private:
  QTimer timer_;
  std::deque<Answer> answers_;
  QPointer<QWidget> last_;
};

// Answers.
DialogAnswerer::Answer Ok();                          // OK (Yes in a question), or accept
DialogAnswerer::Answer Reject();                      // Cancel, Escape, or the close box
DialogAnswerer::Answer No();                          // the No button of a question
// A key pressed in the dialog (Return takes the default button, Escape the
// escape button).
DialogAnswerer::Answer Key(Qt::Key key);
DialogAnswerer::Answer ChooseFile(const QString& fullName);  // a file dialog
// The file-type dialog: records its preselection, picks index and confirms
// (or cancels).
DialogAnswerer::Answer FileType(int index, bool confirm = true, int* preselected = nullptr);
// Runs fn on the dialog, then answers with then.
DialogAnswerer::Answer Inspect(std::function<void(QWidget*)> fn, DialogAnswerer::Answer then = Ok());

// The link over a simulated chip, started the way the program starts it,
// with a configuration of the test's own.
class SimulatedLink {
 public:
  SimulatedLink(const std::filesystem::path& config, const SimSettings& sim = {});
  ~SimulatedLink();
  sim::Machine& Machine();
  Connection& Link() { return *connection_; }
  Backend& Bus() { return connection_->GetBackend(); }

 private:
  app::GuiLinkUi ui_;
  std::unique_ptr<Connection> connection_;
};

// A whole program: its folder, the answerer, the link and the window.
class Session {
 public:
  explicit Session(const SimSettings& sim = {}, const char* devices = kDevices);
  ~Session();

  // Makes the window; its constructor may show messages, which the answers
  // queued before take.
  app::TForm1& Open();
  // The window goes (without closing) and a new one is made, as the next
  // run of the program makes it.
  app::TForm1& Reopen();
  app::TForm1& Form() { return *form_; }
  QAction* Action(const char* name) const;
  template <typename T>
  T* Child(const char* name) const {
    return form_->findChild<T*>(QString::fromLatin1(name));
  }
  sim::Machine& Machine() { return link_.Machine(); }
  Backend& Bus() { return link_.Bus(); }

  UserSettingsFolder userSettings;
  ProgramFolder folder;
  DialogAnswerer answers;

 private:
  SimulatedLink link_;
  std::unique_ptr<app::TForm1> form_;
};

// ---- what the window tests share ----

// "KEY=VALUE" pairs as simulator settings.
SimSettings Settings(const QStringList& pairs);
// The simulated flash, and setting it.
QByteArray Flash(sim::Machine& machine, uint32_t first, uint32_t count);
void SetFlash(sim::Machine& machine, uint32_t first, const QByteArray& bytes);
QByteArray Image(const TBuffer& image);
// No chain runs.
bool Idle(app::TForm1& form);
// Loads a file through File > Load and the file-type dialog.
void LoadFile(Session& s, const QString& file, int type = 0);
// A window with the image loaded from a file of the program's folder.
app::TForm1& OpenWith(Session& s, const QByteArray& image);
// The first argument of each signal a spy caught.
QStringList Texts(const QSignalSpy& spy);
// True when wanted appear in texts in this order (others may lie between).
bool InOrder(const QStringList& texts, const QStringList& wanted);

// What the window shows while jobs run: every text of status panel 0, and
// the status and detail each job ended with.
struct JobWatch {
  explicit JobWatch(app::TForm1& form)
      : shown(&form, &app::TForm1::statusShown), ended(&form, &app::TForm1::jobEnded) {}
  QStringList Shown() const { return Texts(shown); }
  QStringList Ended() const { return Texts(ended); }
  QSignalSpy shown, ended;
};

// Runs fn once, inside the job's progress step (the job waits for it), when
// the progress bar first reaches value.
QMetaObject::Connection AtProgress(Session& s, int value, std::function<void()> fn);

// The log's lines, as texts.
QStringList LogTexts(const app::TForm1& form);

// A firmware image of size bytes that carries the IAP marks (0xC2 at offset
// 6 and 0xD2 at offset 14 of every 64 KiB block) and no erased bytes
// elsewhere, so that nothing passes for erased by chance.
QByteArray IapImage(int size, uint8_t seed = 1);

// The nine command actions, as the window switches them.
inline const char* const kCommandActions[] = {"WriteDevice", "ReadDevice",    "RestartDevice", "VerifyDevice", "LockBootBlock",
                                              "EraseChip",   "Load",          "Save",          "Help"};

}  // namespace morvane::apptest
