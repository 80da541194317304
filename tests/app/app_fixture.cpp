/*
 * Builds the fixtures for the desktop window's tests. ProgramFolder writes Morvane.ini and a copy
 * of the help file into a temporary folder, UserSettingsFolder points user-scope INI QSettings at
 * another, and DialogAnswerer polls for modal dialogs and hands each the next queued answer.
 * SimulatedLink starts a connection on the "sim" adapter with the folder's configuration, and
 * Session ties them to the main window, which it destroys before its link. The free helpers load
 * files, read and set the simulated flash, and match texts the window shows.
 */
#include "tests/app/app_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QTest>

#include "app/Filetype.h"
#include "app/about.h"
#include "app/helpwindow.h"
#include "app/program.h"
#include "app/startup.h"
#include "chiplink/linkstate.h"
#include "platform/configpath.h"
#include "sim/machine.h"

namespace morvane::apptest {

// ---- ProgramFolder ----

ProgramFolder::ProgramFolder(const char* devices) {
  if (devices) {
    // Only the adapter and [DEVICE] sections get content; [Olders] is written empty.
    Write(QStringLiteral("Morvane.ini"),
          QByteArray("[I2C]\nAdapter=sim\n\n[DEVICE]\n") + devices + QByteArray("\n[Olders]\n"));
  }
  QFile::copy(QStringLiteral(MORVANE_HELP_SOURCE), Path(QString::fromLatin1(app::kHelpFileName)));
}

std::filesystem::path ProgramFolder::Dir() const { return dir_.path().toStdString(); }

std::filesystem::path ProgramFolder::Config() const { return Dir() / kConfigFileName; }

QString ProgramFolder::Path(const QString& name) const { return dir_.filePath(name); }

QString ProgramFolder::Write(const QString& name, const QByteArray& bytes) const {
  QFile file(Path(name));
  // A failed open or a short write ends the test at once rather than letting it run on a missing
  // file.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write a test file");
  return file.fileName();
}

// ---- UserSettingsFolder ----

UserSettingsFolder::UserSettingsFolder() {
  if (!dir_.isValid()) qFatal("cannot make a settings folder");
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

UserSettingsFolder::~UserSettingsFolder() {
  // Nothing may write where the user's settings are once this one has gone.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path() + QStringLiteral("/gone"));
}

// ---- DialogAnswerer ----

DialogAnswerer::DialogAnswerer() {
  // A modal dialog runs its own event loop and blocks the code that opened it; the timer still
  // fires in that loop, so each 5 ms poll can answer it.
  connect(&timer_, &QTimer::timeout, this, &DialogAnswerer::Poll);
  timer_.start(5);
}

DialogAnswerer::~DialogAnswerer() = default;

DialogAnswerer& DialogAnswerer::Then(Answer answer) {
  answers_.push_back(std::move(answer));
  return *this;
}

QString DialogAnswerer::TextOf(QWidget* dialog) {
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) return box->text();
  if (auto* wait = qobject_cast<QProgressDialog*>(dialog)) return wait->windowTitle();
  return dialog->windowTitle();
}

void DialogAnswerer::Poll() {
  QWidget* dialog = QApplication::activeModalWidget();
  // last_ is a QPointer that goes null when its dialog is destroyed; a dialog already answered is
  // not answered twice, and one not yet visible waits for a later poll.
  if (!dialog || dialog == last_ || !dialog->isVisible()) return;
  last_ = dialog;
  seen << TextOf(dialog);
  // With no answer queued the dialog is recorded and rejected, so an unforeseen dialog cannot hang
  // the test.
  if (answers_.empty()) {
    unexpected << TextOf(dialog);
    Reject()(dialog);
    return;
  }
  // The answer leaves the queue before it runs, so a dialog that it leads to takes the next
  // answer.
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  answer(dialog);
}

DialogAnswerer::Answer Ok() {
  return [](QWidget* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      // A question with no Ok button is answered Yes; a box with neither falls back to accept().
      if (!ok) ok = box->button(QMessageBox::Yes);
      if (ok) {
        ok->click();
        return;
      }
    }
    if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
  };
}

DialogAnswerer::Answer No() {
  return [](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box || !box->button(QMessageBox::No)) qFatal("a question with No was expected");
    box->button(QMessageBox::No)->click();
  };
}

DialogAnswerer::Answer Key(Qt::Key key) {
  return [key](QWidget* dialog) { QTest::keyClick(dialog, key); };
}

DialogAnswerer::Answer Reject() {
  return [](QWidget* dialog) {
    if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
  };
}

DialogAnswerer::Answer ChooseFile(const QString& fullName) {
  return [fullName](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    if (!files) qFatal("a file dialog was expected");
    files->selectFile(fullName);
    static_cast<QDialog*>(files)->accept();  // as the dialog's own Open button does
  };
}

DialogAnswerer::Answer FileType(int index, bool confirm, int* preselected) {
  return [=](QWidget* dialog) {
    auto* types = qobject_cast<app::TFileTypeFrm*>(dialog);
    if (!types) qFatal("the file-type dialog was expected");
    // The preselection is read before SetItemIndex changes it.
    if (preselected) *preselected = types->ItemIndex();
    types->SetItemIndex(index);
    if (confirm)
      types->accept();
    else
      types->reject();
  };
}

DialogAnswerer::Answer Inspect(std::function<void(QWidget*)> fn, DialogAnswerer::Answer then) {
  return [fn = std::move(fn), then = std::move(then)](QWidget* dialog) {
    fn(dialog);
    then(dialog);
  };
}

// ---- SimulatedLink ----

SimulatedLink::SimulatedLink(const std::filesystem::path& config, const SimSettings& sim) {
  BackendOptions options;
  options.configFile = config;
  options.adapter = "sim";
  options.simSettings = sim;
  connection_ = app::StartConnection(options);
}

SimulatedLink::~SimulatedLink() {
  // The connection goes before ResetLinkState runs.
  connection_.reset();
  ResetLinkState();
}

sim::Machine& SimulatedLink::Machine() { return *connection_->GetBackend().Simulator(); }

// ---- Session ----

Session::Session(const SimSettings& sim, const char* devices) : folder(devices), link_(folder.Config(), sim) {}

Session::~Session() { form_.reset(); }

app::TForm1& Session::Open() {
  // The window works over the link's connection, with its settings in the program folder.
  form_ = std::make_unique<app::TForm1>(link_.Link(), app::WindowSettings{folder.Dir()});
  form_->show();
  return *form_;
}

app::TForm1& Session::Reopen() {
  // The old window is destroyed before the new one is made.
  form_.reset();
  return Open();
}

QAction* Session::Action(const char* name) const {
  QAction* action = form_->findChild<QAction*>(QString::fromLatin1(name));
  if (!action) qFatal("no action %s", name);
  return action;
}

// ---- what the window tests share ----

SimSettings Settings(const QStringList& pairs) {
  SimSettings out;
  for (const QString& pair : pairs) {
    // Split at the first '=': "A=b=c" gives ("A", "b=c"); text without '=' gives index -1, and
    // left(-1) and mid(0) both return the whole text, as key and as value.
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    out.emplace_back(pair.left(eq).toStdString(), pair.mid(eq + 1).toStdString());
  }
  return out;
}

QByteArray Flash(sim::Machine& machine, uint32_t first, uint32_t count) {
  // first and first + count must lie within the flash span.
  const auto flash = machine.Flash().subspan(first, count);
  return QByteArray(reinterpret_cast<const char*>(flash.data()), static_cast<qsizetype>(flash.size()));
}

void SetFlash(sim::Machine& machine, uint32_t first, const QByteArray& bytes) {
  machine.SetFlash(first, std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()));
}

QByteArray Image(const TBuffer& image) {
  return QByteArray(reinterpret_cast<const char*>(image.Data.data()), image.Length);
}

bool Idle(app::TForm1& form) { return !form.JobRunning(); }

// Loads a file through File > Load and the file-type dialog.
void LoadFile(Session& s, const QString& file, int type) {
  // Both answers are queued before the trigger, since the dialogs the action opens are modal and
  // are answered from the queue by the polling timer.
  s.answers.Then(ChooseFile(file)).Then(FileType(type));
  s.Action("Load")->trigger();
}

// The first argument of each signal a spy caught.
QStringList Texts(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

// Runs fn once, inside the job's progress step (the job waits for it), when
// the progress bar first reaches value.
QMetaObject::Connection AtProgress(Session& s, int value, std::function<void()> fn) {
  // The flag lives in a shared_ptr so every copy of the lambda sees it set once fn has run; a
  // later return of the bar to value does nothing.
  auto done = std::make_shared<bool>(false);
  return QObject::connect(s.Child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                          [value, fn = std::move(fn), done](int now) {
                            if (now != value || *done) return;
                            *done = true;
                            fn();
                          });
}

// A window with the image loaded from a file of the program's folder.
app::TForm1& OpenWith(Session& s, const QByteArray& image) {
  app::TForm1& form = s.Open();
  LoadFile(s, s.folder.Write("fw.bin", image));
  return form;
}

// True when wanted appear in texts in this order (others may lie between).
bool InOrder(const QStringList& texts, const QStringList& wanted) {
  qsizetype at = 0;
  // Greedy subsequence match: texts a, x, b with wanted a, b gives true; wanted b, a stops after b
  // and gives false; an empty wanted is always true.
  for (const QString& text : texts)
    if (at < wanted.size() && text == wanted[at]) ++at;
  return at == wanted.size();
}


QStringList LogTexts(const app::TForm1& form) {
  QStringList out;
  for (const LogLine& line : form.Log().Lines()) out << QString::fromStdString(line.text);
  return out;
}

// ---- images ----

QByteArray IapImage(int size, uint8_t seed) {
  QByteArray bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (int i = 0; i < size; ++i) {
    // A linear congruential step; each byte is the top eight bits of state.
    state = state * 1664525u + 1013904223u;
    uint8_t b = static_cast<uint8_t>(state >> 24);
    // 0xFF is moved to 0xFE so that no generated byte reads as erased.
    if (b == 0xFF) b = 0xFE;
    bytes[i] = static_cast<char>(b);
  }
  for (int block = 0; block < size; block += 0x10000) {
    // The bounds checks drop marks that would fall past the end of an image shorter than a block's
    // offset 14.
    if (block + 6 < size) bytes[block + 6] = static_cast<char>(0xC2);
    if (block + 14 < size) bytes[block + 14] = static_cast<char>(0xD2);
  }
  return bytes;
}

}  // namespace morvane::apptest
