#include "app/Iapmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <exception>

#include "app/Bufferwin.h"
#include "app/Filetype.h"
#include "app/about.h"
#include "app/desktop_recent.h"
#include "app/helpwindow.h"
#include "app/resources.h"
#include "app/typing.h"
#include "platform/configsearch.h"
#include "shell/commands.h"
#include "ui_Iapmain.h"

namespace morvane::app {
namespace {

QString Hex(uint32_t value, int digits = 0) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A job's status and detail on the one line of the status panel.
QString OneLine(const QString& text) { return text.simplified(); }

// The screen cursor shows the hourglass while the object lives.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

QString ChangeFileExt(const QString& name, const QString& ext) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > slash && dot > slash + 1) return name.left(dot) + ext;
  return name + ext;
}

TForm1::TForm1(Connection& connection, const WindowSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      connection_(connection),
      ui_(std::make_unique<Ui::TForm1>()),
      settings_(settings),
      recent_(connection.ConfigFile(), settings.programDir, settings.writeFile),
      runner_(*this),
      commands_(connection, *this) {
  EnsureResources();
  ui_->setupUi(this);
  SetUpStatusBar();
  SetUpLogPane();

  // The recent-file entries follow this separator at the end of the File menu.
  RecentFile = ui_->File1->addSeparator();
  RecentFile->setObjectName(QStringLiteral("RecentFile"));
  RecentFile->setVisible(false);

  // The Enter IAP button shows its caption beside its icon.
  if (auto* button = qobject_cast<QToolButton*>(ui_->ToolBar1->widgetForAction(ui_->EnterIAP))) {
    button->setObjectName(QStringLiteral("EnterIAPButton"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  connect(ui_->Load, &QAction::triggered, this, &TForm1::LoadExecute);
  connect(ui_->Save, &QAction::triggered, this, &TForm1::SaveExecute);
  connect(ui_->Exit, &QAction::triggered, this, &TForm1::Exit1Click);
  connect(ui_->WriteDevice, &QAction::triggered, this, &TForm1::WriteDeviceExecute);
  connect(ui_->ReadDevice, &QAction::triggered, this, &TForm1::ReadDeviceExecute);
  connect(ui_->VerifyDevice, &QAction::triggered, this, &TForm1::VerifyDeviceExecute);
  connect(ui_->RestartDevice, &QAction::triggered, this, &TForm1::RestartDeviceExecute);
  connect(ui_->LockBootBlock, &QAction::triggered, this, &TForm1::LockBootBlockExecute);
  connect(ui_->EraseChip, &QAction::triggered, this, &TForm1::EraseChipExecute);
  connect(ui_->Help, &QAction::triggered, this, &TForm1::Help2Click);
  connect(ui_->About, &QAction::triggered, this, &TForm1::AboutExecute);
  connect(ui_->EnterIAP, &QAction::triggered, this, &TForm1::EnterIAPClick);
  connect(ui_->btCancel, &QPushButton::clicked, this, &TForm1::btCancelClick);
  connect(ui_->VerifyAfterWrite1, &QAction::triggered, this, &TForm1::VerifyAfterWrite1Click);
  connect(ui_->WriteTillSuccess1, &QAction::triggered, this, &TForm1::WriteTillSuccess1Click);
  connect(ui_->ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
  for (QLineEdit* edit : {ui_->edDevStart, ui_->edDevEnd, ui_->edBufStart}) {
    edit->installEventFilter(this);
    // Pasted and dropped text is held to the same rule as typed text.
    edit->setValidator(new HexFieldValidator(edit));
  }
  SetUpKeys();
  setAcceptDrops(true);

  // Wide enough that the buffer window shows whole dump lines beside the
  // panel, where the screen allows.
  const int wanted = ui_->Panel1->maximumWidth() + HexDumpView::FullLineWidth(*this) + 4;
  if (width() < wanted) resize(wanted, height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    if (width() > screen->availableGeometry().width()) resize(screen->availableGeometry().width(), height());
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // Where the user left it last time, if anywhere.
  RestoreWindowState();

  UpdateActions();
  log_.Add(LogLine::Kind::kInfo, "Morvane " + std::string(MORVANE_VERSION) + " on " + connection_.BusDescription());
  if (const std::string problem = connection_.CheckConfig(); !problem.empty()) {
    log_.Add(LogLine::Kind::kFailure, std::string(kNoConfigText) + " " + problem);
    ShowMessage(QString::fromLatin1(kNoConfigText));
    RequestTerminate();
    return;
  }
  LogStartUp();
  const Connection::IapAnswerRead iap = connection_.QueryIap();
  if (iap.running) {
    SetupDevice();
  } else if (!iap.busError.empty()) {
    // A noisy bus spoiled the question: whether the firmware runs is not
    // known, and nothing can be done over this bus.
    const std::string text = std::string(kIapUnknownText) + "\n" + iap.busError;
    log_.Add(LogLine::Kind::kFailure, text);
    ShowMessage(QString::fromStdString(text));
    RequestTerminate();
  } else {
    log_.Add(LogLine::Kind::kWarning, std::string(kNoIapText) +
                                          " The chip's IAP firmware does not answer: choose Enter IAP and reset "
                                          "the board when asked.");
    ShowMessage(QString::fromLatin1(kNoIapText));
    iapMissing_ = true;
    UpdateActions();
  }
}

TForm1::~TForm1() {
  // Last resort: a window is closed only once nothing runs (closeEvent), but
  // if one is destroyed directly, its job is stopped and waited for first,
  // since it works on this window's image; a chip command is waited for
  // (given up where it can be).
  if (jobRunning_) {
    closePending_ = true;
    runner_.Cancel();
    while (jobRunning_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  runner_.Wait();
  commands_.Cancel();
  commands_.Wait();
  log_.SetListener({});
  if (bufferFrm_) delete bufferFrm_->SubWindow();
  buffer_.reset();
}

void TForm1::SetUpKeys() {
  // The platform's keys where it has them, the same three for the device's
  // data commands, and Esc for Cancel while something can be stopped.
  ui_->Load->setShortcuts(QKeySequence::Open);
  ui_->Save->setShortcuts(QKeySequence::Save);
  ui_->Exit->setShortcuts(QKeySequence::Quit);
  // A platform without a key of its own for it (its windows close with the
  // window manager's key) still gets the common one.
  if (ui_->Exit->shortcuts().isEmpty()) ui_->Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  ui_->Help->setShortcuts(QKeySequence::HelpContents);
  ui_->WriteDevice->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
  ui_->ReadDevice->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  ui_->VerifyDevice->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  ui_->btCancel->setShortcut(QKeySequence(Qt::Key_Escape));
  ui_->btCancel->setToolTip(tr("Stop what runs (Esc)"));
  // The tool buttons name their keys.
  for (QAction* action : {ui_->Load, ui_->Save, ui_->WriteDevice, ui_->ReadDevice, ui_->VerifyDevice, ui_->Help}) {
    if (!action->shortcut().isEmpty())
      action->setToolTip(action->toolTip() + QStringLiteral(" (") +
                         action->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
  }
}

void TForm1::SetUpStatusBar() {
  QStatusBar* bar = ui_->StatusBar1;
  bar->setSizeGripEnabled(true);
  panel0_ = new QLabel(bar);
  panel0_->setObjectName(QStringLiteral("StatusPanel0"));
  panel0_->setFixedWidth(300);
  panel0_->setTextFormat(Qt::PlainText);
  panel1_ = new QLabel(bar);
  panel1_->setObjectName(QStringLiteral("StatusPanel1"));
  panel1_->setMinimumWidth(200);
  busLabel_ = new QLabel(FromStd(connection_.BusDescription()), bar);
  busLabel_->setObjectName(QStringLiteral("BusLabel"));
  busLabel_->setTextFormat(Qt::PlainText);
  busLabel_->setToolTip(tr("What carries the I2C bus"));
  bar->addWidget(panel0_);
  bar->addWidget(panel1_, 1);
  bar->addPermanentWidget(busLabel_);

  // Until device set-up moves it into the status bar, the progress bar sits
  // in the client area.
  ProgressBar1 = new QProgressBar(ui_->ClientArea);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setFormat(QStringLiteral("%p%"));
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setGeometry(12, 360, 501, 17);
  ProgressBar1->raise();
}

void TForm1::MoveProgressBarToStatusBar() {
  if (ProgressBar1->parent() == ui_->StatusBar1) return;
  panel1_->hide();
  ProgressBar1->setMinimumWidth(200);
  ProgressBar1->setMaximumHeight(17);
  ui_->StatusBar1->insertWidget(1, ProgressBar1, 1);
  ProgressBar1->show();
}

QString TForm1::StatusText() const { return statusText_; }

TBufferFrm* TForm1::BufferFrm() const { return bufferFrm_; }

void TForm1::SetStatusPanel(const QString& text, const QString& toolTip) {
  // The panel keeps its width: a text too long for it ends in an ellipsis
  // (never cut mid-number unmarked), its tooltip and the message log have
  // it whole.
  statusText_ = text;
  const QString shown = panel0_->fontMetrics().elidedText(text, Qt::ElideRight, panel0_->contentsRect().width());
  panel0_->setText(shown);
  panel0_->setToolTip(toolTip.isEmpty() && shown != text ? text : toolTip);
  emit statusShown(text);
}

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Morvane"), text, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ShowMessage"));
  box.exec();
}

void TForm1::ShowException(const std::exception& error) {
  log_.Add(LogLine::Kind::kFailure, error.what());
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvane"), QString::fromUtf8(error.what()), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("ExceptionMessage"));
  box.exec();
}

template <typename Fn>
void TForm1::Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TForm1::RequestTerminate() {
  terminateRequested_ = true;
  emit terminateRequested();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == ui_->edDevStart || watched == ui_->edDevEnd || watched == ui_->edBufStart))
    return edKeyPress(*static_cast<QKeyEvent*>(event));
  return QMainWindow::eventFilter(watched, event);
}

bool TForm1::edKeyPress(const QKeyEvent& event) { return DiscardForHexField(event); }

// ---- device set-up ----

void TForm1::SetupDevice() { ApplySetup(connection_.SetUpDevice()); }

void TForm1::LogStartUp() {
  const LinkFacts facts = connection_.Facts();
  std::string text = "Connected: slave address " + Hex(facts.slaveAddress, 2).toStdString();
  if (facts.chipIdentified) text += ", chip " + Hex(facts.chipId, 6).toStdString();
  log_.Add(LogLine::Kind::kInfo, text);
}

void TForm1::ApplySetup(const DeviceSetup& setup) {
  iapMissing_ = false;
  deviceReady_ = connection_.Ready();
  UpdateActions();
  if (setup.flashIdRead) ui_->ComboBox2->setEnabled(false);  // identified: nothing to choose
  if (!deviceReady_) {
    log_.Add(LogLine::Kind::kFailure, connection_.SetupProblem());
    ShowMessage(FromStd(connection_.SetupProblem()));
    RequestTerminate();
    return;
  }
  const DeviceEntry& device = *setup.device;
  deviceEnd_ = device.deviceEnd;
  ui_->ComboBox2->clear();
  ui_->ComboBox2->addItem(FromStd(device.name), device.pageSize);
  ui_->ComboBox2->setCurrentIndex(0);
  ComboBox2Change();

  ui_->ComboBox1->clear();
  for (uint8_t slave : connection_.Facts().slaves) ui_->ComboBox1->addItem(Hex(slave, 2));
  ui_->ComboBox1->setCurrentIndex(0);

  MoveProgressBarToStatusBar();
  SetStatusPanel(Hex(setup.word, 4));
  std::string text = "Device " + device.name + ", flash id " + Hex(setup.word, 4).toStdString() + ", flash 0.." +
                     Hex(device.deviceEnd).toStdString();
  if (setup.bootStateRead)
    text += connection_.BootLocked() ? "; the boot block is locked" : "; the boot block is not locked";
  log_.Add(LogLine::Kind::kSuccess, text);
  UpdateRecentMenu();
}

void TForm1::ComboBox2Change() {
  ui_->edDevEnd->setText(Hex(deviceEnd_, 5));
  ui_->edBufEnd->setText(ui_->edDevEnd->text());
  ui_->edDevStart->setText(QStringLiteral("0"));
  ui_->edBufStart->setText(QStringLiteral("0"));
}

// ---- the rule of the commands ----

void TForm1::UpdateActions() {
  // The commands need a device that is set up, and stay off while a chain
  // or a chip command runs: nothing else may use the bus or the image then.
  const bool busy = Busy();
  const bool on = deviceReady_ && !busy;
  for (QAction* action : {ui_->WriteDevice, ui_->ReadDevice, ui_->RestartDevice, ui_->VerifyDevice, ui_->EraseChip,
                          ui_->Load, ui_->Save})
    action->setEnabled(on);
  // Help needs no chip: it stays on without the IAP firmware, when it is
  // needed most.
  ui_->Help->setEnabled(!busy);
  // Never offered while the boot block is reported locked (the connection
  // is read only while no command runs).
  ui_->LockBootBlock->setEnabled(on && !connection_.BootLocked());
  // The recent-file entries would replace the image under a job.
  for (QAction* entry : recentEntries_) entry->setEnabled(on);
  // Offered while the chip's IAP firmware does not run.
  ui_->EnterIAP->setEnabled(iapMissing_ && !deviceReady_ && !busy);
  // Cancel while something runs that can be stopped.
  ui_->btCancel->setEnabled(jobRunning_ || (commandRunning_ && Cancellable(runningCommand_)));
  if (busy)
    ui_->Panel1->setCursor(Qt::BusyCursor);
  else
    ui_->Panel1->unsetCursor();
  // The fields a chain was started from cannot change under it.
  for (QLineEdit* edit : {ui_->edDevStart, ui_->edDevEnd, ui_->edBufStart, ui_->edBufEnd}) edit->setReadOnly(busy);
}

// ---- loading and the recent-files list ----

void TForm1::LoadExecute() {
  Guarded([&] {
    SetStatusPanel({});
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QString::fromLatin1(kOpenFilter).split(QStringLiteral(";;")));
    if (const QString folder = LastFolder(kLoadFolderKey); !folder.isEmpty()) dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    KeepFolder(kLoadFolderKey, file);
    OpenImageFile(file);
  });
}

void TForm1::OpenAtStart(const QString& name) {
  const QString file = QFileInfo(name).absoluteFilePath();
  if (!ui_->Load->isEnabled()) {
    log_.Add(LogLine::Kind::kWarning, file.toStdString() + " was not loaded: the device is not ready.");
    return;
  }
  Guarded([&] { OpenImageFile(file); });
}

namespace {

// The local file a drag carries, if any.
QString DroppedFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (ui_->Load->isEnabled() && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString file = DroppedFile(event->mimeData());
  if (file.isEmpty() || !ui_->Load->isEnabled()) return;
  event->acceptProposedAction();
  // Loaded once the drop has ended: the file-type dialog must not run
  // inside the drag and drop.
  QTimer::singleShot(0, this, [this, file] {
    if (ui_->Load->isEnabled()) Guarded([&] { OpenImageFile(QFileInfo(file).absoluteFilePath()); });
  });
}

void TForm1::OpenImageFile(const QString& name) {
  const bool hex = QFileInfo(name).suffix().toUpper() == QLatin1String("HEX");
  std::unique_ptr<TFileTypeFrm> dialog = std::make_unique<TFileTypeFrm>(this);
  fileTypeFrm_ = dialog.get();
  dialog->SetItemIndex(hex ? 1 : 0);
  if (dialog->exec() == QDialog::Accepted) {
    WaitCursor wait;
    SetProgress(1);
    // The window goes before the image it shows.
    CloseBufferWindow();
    buffer_.reset();
    SetProgress(3);
    buffer_ = std::make_unique<TBuffer>(name.toStdString(), static_cast<uint32_t>(dialog->ItemIndex()));
    SetProgress(10);
    TBufferFrm* window = CreateBufferWindow(name);
    SetProgress(30);
    try {
      buffer_->Load();
      SetProgress(60);
    } catch (const std::exception& error) {
      log_.Add(LogLine::Kind::kFailure,
               std::string(kIllegalFileTypeText) + ": " + name.toStdString() + ": " + error.what());
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"), QString::fromLatin1(kIllegalFileTypeText),
                      QMessageBox::Ok, this);
      box.setObjectName(QStringLiteral("ShowMessage"));
      box.setInformativeText(QString::fromUtf8(error.what()));
      box.exec();
    }
    SetProgress(65);
    const QString end = Hex(static_cast<uint32_t>(buffer_->Length - 1));
    ui_->edDevStart->setText(QStringLiteral("0"));
    ui_->edDevEnd->setText(end);
    ui_->edBufEnd->setText(end);
    window->ShowDump();
    SetStatusPanel({});
    SetProgress(100);
    if (buffer_->Length > 0)
      log_.Add(LogLine::Kind::kSuccess, "Loaded " + name.toStdString() + " (" +
                                            (dialog->ItemIndex() == 1 ? "Intel HEX" : "binary") + ", " +
                                            std::to_string(buffer_->Length) + " bytes, image 0.." +
                                            end.toStdString() + ")");
    // The bar has shown the load through; it is empty for the next command.
    SetProgress(0);
  }
  AddRecentFile(name);
  dialog.reset();
  if (!HasIapFunction()) {
    log_.Add(LogLine::Kind::kWarning, std::string(kNoIapFunctionText) + ": " + name.toStdString());
    ShowMessage(QString::fromLatin1(kNoIapFunctionText));
    CloseBufferWindow();
    SetProgress(0);
  }
  UpdateTitle();
}

bool TForm1::HasIapFunction() {
  // The end field as a command reads it; an end below the first mark (or a
  // negative one) covers no block.
  const int32_t end = ReadRangeField(ui_->edDevEnd->text().toStdString());
  if (end < 14) return true;
  return buffer_ && HasIapMarks(*buffer_, static_cast<uint32_t>(end));
}

void TForm1::AddRecentFile(const QString& name) {
  recent_.Add(name.toStdString());
  AddToDesktopRecent(FromStd(RecentFiles::Expanded(name.toStdString())));
  UpdateRecentMenu();
}

void TForm1::UpdateRecentMenu() {
  for (QAction* entry : recentEntries_) {
    // Later, not now: the entry may be the one whose click led here.
    ui_->File1->removeAction(entry);
    entry->setObjectName({});
    entry->deleteLater();
  }
  recentEntries_.clear();
  RecentFile->setVisible(false);
  const std::vector<std::string> entries = recent_.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // "&1" to "&8": each entry has its number as its mnemonic.
    QString name = FromStd(entries[i]);
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const QString caption = QStringLiteral("&%1 %2").arg(i + 1).arg(name);
    QAction* entry = ui_->File1->addAction(caption);
    entry->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
    entry->setData(static_cast<int>(i + 1));
    entry->setEnabled(deviceReady_ && !jobRunning_);
    connect(entry, &QAction::triggered, this, &TForm1::RecentFileClick);
    recentEntries_.push_back(entry);
    RecentFile->setVisible(true);
  }
}

void TForm1::RecentFileClick() {
  const auto* entry = qobject_cast<QAction*>(sender());
  if (!entry || jobRunning_) return;
  const int slot = entry->data().toInt();
  Guarded([&] {
    const std::string text = recent_.Slot(slot);
    OpenImageFile(QString::fromStdString(recent_.Resolve(text).string()));
  });
}

// ---- the buffer window ----

TBufferFrm* TForm1::CreateBufferWindow(const QString& caption) {
  auto* window = new TBufferFrm(ui_->MdiArea, buffer_.get(), caption);
  bufferFrm_ = window;
  connect(window, &TBufferFrm::closed, this, [this, window] {
    if (bufferFrm_ != window) return;
    bufferFrm_ = nullptr;
    UpdateTitle();
  });
  UpdateTitle();
  return window;
}

void TForm1::CloseBufferWindow() {
  if (bufferFrm_) bufferFrm_->CloseWindow();
  bufferFrm_ = nullptr;
  UpdateTitle();
}

void TForm1::UpdateTitle() {
  // While the buffer window is open its caption names the image; without
  // it the title does, so that the loaded file is never unnamed.
  QString title = QStringLiteral("Morvane");
  if (buffer_ && !bufferFrm_) title += QStringLiteral(" - [") + FromStd(buffer_->FileName) + QLatin1Char(']');
  setWindowTitle(title);
}

void TForm1::ShowBuffer() {
  CloseBufferWindow();
  TBufferFrm* window = CreateBufferWindow(QStringLiteral("buffer"));
  window->ShowDump();
}

// ---- commands ----

void TForm1::SaveExecute() {
  Guarded([&] {
    if (!buffer_) {
      ShowMessage(QString::fromLatin1(kNothingToSaveText));
      return;
    }
    QFileDialog dialog(this, QString::fromLatin1(kSaveTitle));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QString::fromLatin1(kSaveFilter));
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    // The image's own name with .bin; an image that came from no file (a
    // read) is proposed in the folder of the last save.
    QString proposed = ChangeFileExt(FromStd(buffer_->FileName), QStringLiteral(".bin"));
    if (const QString folder = LastFolder(kSaveFolderKey); QFileInfo(proposed).isRelative() && !folder.isEmpty())
      proposed = QDir(folder).filePath(proposed);
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = dialog.selectedFiles().first();
    {
      WaitCursor wait;
      buffer_->SaveToFile(file.toStdString());
    }
    KeepFolder(kSaveFolderKey, file);
    log_.Add(LogLine::Kind::kSuccess,
             "Saved the image to " + file.toStdString() + " (" + std::to_string(buffer_->Length) + " bytes)");
  });
}

void TForm1::Exit1Click() { close(); }

JobRequest TForm1::RequestFromFields(JobKind kind) {
  // The fields are read once, here: the chain works from these numbers to
  // its end, whatever the fields show meanwhile.
  JobRequest request;
  request.kind = kind;
  request.image = buffer_.get();
  request.pageSize = static_cast<uint32_t>(ui_->ComboBox2->currentData().toInt());
  // A field that does not convert is named in the error.
  auto read = [](const QLineEdit* field, const char* name) {
    try {
      return ReadRangeField(field->text().toStdString());
    } catch (const RangeFieldError& error) {
      throw RangeFieldError(std::string(name) + ": " + error.what());
    }
  };
  request.devStart = read(ui_->edDevStart, "Device Start Address");
  request.devEnd = read(ui_->edDevEnd, "Device End Address");
  request.bufStart = read(ui_->edBufStart, "Buffer Start Address");
  request.bufEnd = read(ui_->edBufEnd, "Buffer End Address");
  request.device = connection_.Device();
  request.options.verifyAfterWrite = ui_->VerifyAfterWrite1->isChecked();
  request.options.writeTillSuccess = request.options.verifyAfterWrite && ui_->WriteTillSuccess1->isChecked();
  return request;
}

QString TForm1::EmptyRangeText(const JobRequest& request) const {
  QString text = tr("%1 does nothing: the device end address %2 does not lie above the device start address %3.")
                     .arg(QString::fromLatin1(ChainName(request.kind)), Hex(static_cast<uint32_t>(request.devEnd)),
                          Hex(static_cast<uint32_t>(request.devStart)));
  // After a load that failed, the end fields read FFFFFFFF: say where that
  // came from.
  if (request.kind != JobKind::kRead && buffer_ && buffer_->Length == 0)
    text += tr(" The image is empty: its file %1 did not load.").arg(FromStd(buffer_->FileName));
  return text;
}

void TForm1::StartChain(const JobRequest& request) {
  JobResult refused;
  rewriteNote_.clear();
  if (!runner_.Start(request, &refused)) {
    // Nothing has changed; the message says why, an empty range included.
    const std::string why = refused.emptyRange ? EmptyRangeText(request).toStdString() : refused.detail;
    throw RangeError(why);
  }
  chainKind_ = currentJob_ = request.kind;
  jobRunning_ = true;
  log_.ChainStarted(request);
  UpdateActions();
}

void TForm1::StartJobOnImage(JobKind kind, const char* withoutImage) {
  Guarded([&] {
    SetStatusPanel({});
    if (!buffer_) {
      ShowMessage(QString::fromLatin1(withoutImage));
      return;
    }
    StartChain(RequestFromFields(kind));
  });
}

void TForm1::WriteDeviceExecute() { StartJobOnImage(JobKind::kWrite, kLoadToBurnText); }

void TForm1::ReadDeviceExecute() {
  Guarded([&] {
    SetStatusPanel({});
    const bool madeImage = !buffer_;
    const bool madeWindow = !bufferFrm_;
    if (madeImage) buffer_ = std::make_unique<TBuffer>("buffer", kBinaryFile);
    if (madeWindow)
      CreateBufferWindow(QStringLiteral("Buffer"));
    else
      bufferFrm_->Detach();  // the job refills the image under it
    try {
      StartChain(RequestFromFields(JobKind::kRead));
    } catch (const std::exception&) {
      // No job started: the window goes back to what it was before the
      // command, the image and the window it made for the job included.
      if (madeWindow)
        CloseBufferWindow();
      else if (bufferFrm_ && bufferFrm_->Detached())
        bufferFrm_->ShowImage(buffer_.get());
      if (madeImage) buffer_.reset();
      UpdateTitle();
      throw;
    }
  });
}

void TForm1::VerifyDeviceExecute() { StartJobOnImage(JobKind::kVerify, kLoadToVerifyText); }

bool TForm1::Ask(const Question& question, const char* name) {
  QMessageBox box(QMessageBox::Warning, FromStd(question.caption), FromStd(question.text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QString::fromLatin1(name));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TForm1::StartCommand(ChipCommand command) {
  if (Busy() || !commands_.Start(command)) return;
  commandRunning_ = true;
  runningCommand_ = command;
  log_.CommandStarted(command);
  SetStatusPanel(QString::fromLatin1(BusyText(command)));
  UpdateActions();
}

void TForm1::RestartDeviceExecute() { StartCommand(ChipCommand::kRestart); }

void TForm1::EraseChipExecute() {
  // Nothing irreversible at one click: the erase says what it will do first.
  if (Busy() || !Ask(EraseQuestion(FlashFactsOf(connection_)), "EraseQuestion")) return;
  StartCommand(ChipCommand::kErase);
}

void TForm1::LockBootBlockExecute() {
  if (Busy() || !Ask(LockQuestion(FlashFactsOf(connection_)), "LockQuestion")) return;
  StartCommand(ChipCommand::kLockBootBlock);
}

void TForm1::btCancelClick() {
  // Stops the running chain at its next checkpoint, or gives up a command
  // that can be given up.
  if (jobRunning_)
    runner_.Cancel();
  else if (commandRunning_)
    commands_.Cancel();
}

void TForm1::OnCommandResult(const ChipCommandOutcome& outcome) {
  QMetaObject::invokeMethod(this, [this, outcome] { EndCommand(outcome); }, Qt::QueuedConnection);
}

void TForm1::EndCommand(const ChipCommandOutcome& outcome) {
  commands_.Wait();
  commandRunning_ = false;
  // What the command changed (the boot block's state) is the connection's
  // now, and the actions follow it.
  UpdateActions();
  log_.CommandEnded(outcome);
  const QString text = FromStd(OutcomeText(outcome));
  if (outcome.command == ChipCommand::kEnterIap) {
    EndEnterIap(outcome);
  } else {
    // Empty when the chip did it; else what failed and why, whole in the
    // tooltip and the log.
    SetStatusPanel(text, text);
  }
  if (!outcome.Ok() && !outcome.Canceled()) ShowLogPane();
  emit commandEnded(text);
  CloseIfPending();
}

void TForm1::EnterIAPClick() {
  if (Busy()) return;
  ShowMessage(QString::fromLatin1(kResetText));
  StartCommand(ChipCommand::kEnterIap);
  if (!commandRunning_) return;
  // The user sees the wait, and can give it up here as with Cancel or Esc;
  // the window keeps answering meanwhile.
  auto* wait = new QProgressDialog(tr("Waiting for the chip to start its IAP firmware.\n"
                                      "Reset the board now. Each step waits at most 60 seconds."),
                                   tr("Cancel"), 0, 0, this);
  iapWait_ = wait;
  wait->setObjectName(QStringLiteral("EnterIAPWait"));
  wait->setWindowTitle(tr("Enter IAP"));
  wait->setWindowModality(Qt::WindowModal);
  wait->setAutoClose(false);
  wait->setAutoReset(false);
  wait->setMinimumDuration(0);
  // Its Cancel button, its close box and Esc all give the wait up.
  connect(wait, &QProgressDialog::canceled, this, [this] { commands_.Cancel(); });
  connect(wait, &QDialog::rejected, this, [this] { commands_.Cancel(); });
  wait->open();
}

void TForm1::EndEnterIap(const ChipCommandOutcome& outcome) {
  if (iapWait_) {
    iapWait_->disconnect(this);
    iapWait_->hide();
    iapWait_->deleteLater();
  }
  if (!outcome.error.empty()) {
    // A device entry that does not read: the window keeps the state reached.
    const QString text = tr("%1 failed: %2").arg(QString::fromLatin1(CommandName(outcome.command)),
                                                 FromStd(outcome.error));
    SetStatusPanel(text, text);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvane"), FromStd(outcome.error), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ExceptionMessage"));
    box.exec();
    return;
  }
  const EnterIapResult& result = outcome.enterIap;
  switch (result.outcome) {
    case EnterIapResult::Outcome::kReady:
      ApplySetup(result.setup);
      break;
    case EnterIapResult::Outcome::kNotStarted:
      SetStatusPanel(QString::fromLatin1(kIapEnteredText));
      ShowMessage(QString::fromLatin1(kIapEnteredText));
      RequestTerminate();
      break;
    case EnterIapResult::Outcome::kNoAnswer:
      SetStatusPanel(FromStd(OutcomeText(outcome)));
      ShowMessage(QString::fromLatin1(kIapTimedOutText));
      break;
    case EnterIapResult::Outcome::kGaveUp:
      SetStatusPanel(FromStd(OutcomeText(outcome)));
      break;
    case EnterIapResult::Outcome::kBusError: {
      // The chip's state cannot be trusted: Enter IAP stays on offer.
      const QString text = FromStd(OutcomeText(outcome));
      SetStatusPanel(text, text);
      break;
    }
  }
}

void TForm1::VerifyAfterWrite1Click() {
  const bool on = ui_->VerifyAfterWrite1->isChecked();
  ui_->WriteTillSuccess1->setEnabled(on);
  if (!on) ui_->WriteTillSuccess1->setChecked(false);
}

void TForm1::WriteTillSuccess1Click() {
  // The check mark has flipped with the click; the next chain takes it.
}

void TForm1::Help2Click() {
  const QString file = QString::fromStdString(ProgramDataFile(settings_.programDir, kHelpFileName).string());
  if (!help_) {
    help_ = new HelpWindow(this);
    help_->setAttribute(Qt::WA_DeleteOnClose);
  }
  if (!help_->Open(file, kHelpContext)) {
    delete help_;
    ShowMessage(tr("The help document %1 cannot be read.").arg(file));
    return;
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void TForm1::AboutExecute() {
  TAboutBox box(this);
  aboutBox_ = &box;
  box.SetProductName(QStringLiteral("Morvane"));
  box.exec();
  aboutBox_ = nullptr;
}

// ---- jobs ----

// The chain's events arrive on its thread; each is carried, in order, to
// the window's thread, and the chain waits while the window shows it (as a
// job's synchronised display steps do), so that what the window shows is
// where the job is. The result alone is handed over without waiting: the
// window then waits for the chain's thread to finish.

void TForm1::OnJobBegun(JobKind kind) {
  QMetaObject::invokeMethod(this, [this, kind] {
    currentJob_ = kind;
    log_.JobBegun(kind);
    SetProgress(0);
    SetStatusPanel({});
  }, Qt::BlockingQueuedConnection);
}

void TForm1::OnProgress(int done, int total) {
  const int position = total > 0 ? done * 100 / total : 0;
  QMetaObject::invokeMethod(this, [this, position] { SetProgress(position); }, Qt::BlockingQueuedConnection);
}

void TForm1::OnStatus(const std::string& status, const std::string& detail) {
  QMetaObject::invokeMethod(this, [&] {
    log_.Status(status, detail);
    ShowJobStatus(FromStd(status), FromStd(detail));
  }, Qt::BlockingQueuedConnection);
}

void TForm1::OnRewrite(uint32_t flash, uint32_t image) {
  char text[96];
  std::snprintf(text, sizeof text, kRewriteText, flash, image);
  const QString note = QString::fromLatin1(text);
  QMetaObject::invokeMethod(this, [this, note, flash, image] {
    rewriteNote_ = note;
    log_.Rewrite(flash, image);
  }, Qt::BlockingQueuedConnection);
}

void TForm1::OnImageRead(const TBuffer&) {
  // The image is the window's own, which the chain no longer changes.
  QMetaObject::invokeMethod(this, [this] { ShowBuffer(); }, Qt::BlockingQueuedConnection);
}

void TForm1::OnResult(const JobResult& result) {
  QMetaObject::invokeMethod(this, [this, result] { EndChain(result); }, Qt::QueuedConnection);
}

void TForm1::ShowJobStatus(const QString& status, const QString& detail) {
  // A rewrite's start stays said beside the statuses of its chain.
  QString shown = status + detail;
  QString tip = detail;
  if (!rewriteNote_.isEmpty()) {
    shown += QStringLiteral(" (") + rewriteNote_ + QLatin1Char(')');
    tip = tip.isEmpty() ? rewriteNote_ : tip + QLatin1Char('\n') + rewriteNote_;
  }
  SetStatusPanel(OneLine(shown), tip);
}

void TForm1::EndChain(const JobResult& result) {
  runner_.Wait();
  jobRunning_ = false;
  SetProgress(0);
  UpdateActions();
  // A window that kept showing the old bytes while a read refilled the
  // image shows what the image holds now, whatever became of the read.
  if (bufferFrm_ && bufferFrm_->Detached() && buffer_) bufferFrm_->ShowImage(buffer_.get());
  const QString shown = FromStd(result.status);
  const QString reason = FromStd(result.detail);
  const StatusLine line = ResultStatusLine(result);
  SetStatusPanel(FromStd(line.text), FromStd(line.tip));
  // The log says the result whole, and what a success left as it was after
  // it; a failure opens it.
  log_.ChainEnded(result);
  if (result.outcome == JobResult::Outcome::kFailed) ShowLogPane();
  emit jobEnded(shown, reason);
  QTimer::singleShot(0, this, &TForm1::CloseIfPending);
}

void TForm1::SetProgress(int position) { ProgressBar1->setValue(std::clamp(position, 0, 100)); }

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* event) {
  if (closePending_ && Busy()) {
    // Asked already: the window closes once what runs has ended.
    event->ignore();
    return;
  }
  if (jobRunning_) {
    // Stopping a chain leaves the flash as it is at that moment: the user
    // decides, told what that leaves.
    ChainStage stage = ChainStage::kVerify;
    switch (chainKind_) {
      case JobKind::kWrite:
        stage = currentJob_ == JobKind::kVerify ? ChainStage::kVerifyAfterWrite : ChainStage::kWrite;
        break;
      case JobKind::kRead:
        stage = ChainStage::kRead;
        break;
      case JobKind::kVerify:
        stage = ChainStage::kVerify;
        break;
    }
    if (!Ask(CloseQuestion(stage, FlashFactsOf(connection_)), "CloseQuestion")) {
      event->ignore();
      return;
    }
    // The chain works on this window's image: it is asked to stop, and the
    // window closes once it has ended (unless it ended while the question
    // was up).
    if (jobRunning_) {
      closePending_ = true;
      runner_.Cancel();
      log_.Add(LogLine::Kind::kWarning, std::string(ChainName(chainKind_)) + " stopped: the window is closing");
      SetStatusPanel(FromStd(ClosingText(ChainName(chainKind_))));
      event->ignore();
      return;
    }
  }
  if (commandRunning_) {
    // A chip command ends by itself (Enter IAP is given up); the window
    // closes after it.
    closePending_ = true;
    commands_.Cancel();
    SetStatusPanel(FromStd(ClosingText(CommandName(runningCommand_))));
    event->ignore();
    return;
  }
  SaveWindowState();
  if (help_) help_->close();
  event->accept();
}

void TForm1::CloseIfPending() {
  if (closePending_ && !Busy()) close();
}

// ---- the message log ----

void TForm1::SetUpLogPane() {
  logDock_ = new QDockWidget(tr("Message Log"), this);
  logDock_->setObjectName(QStringLiteral("MessageLog"));
  logView_ = new QPlainTextEdit(logDock_);
  logView_->setObjectName(QStringLiteral("MessageLogView"));
  logView_->setReadOnly(true);
  logView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logView_->setMaximumBlockCount(static_cast<int>(MessageLog::kMaxLines));
  logDock_->setWidget(logView_);
  addDockWidget(Qt::BottomDockWidgetArea, logDock_);
  // Hidden until the user opens it from the View menu, or a failure does.
  logDock_->hide();
  QAction* view = logDock_->toggleViewAction();
  view->setObjectName(QStringLiteral("ViewMessageLog"));
  view->setText(tr("&Message Log"));
  ui_->View1->addAction(view);
  log_.SetListener([this](const LogLine& line) { AddLogLine(line); });
}

void TForm1::AddLogLine(const LogLine& line) {
  QTextCharFormat format;
  switch (line.kind) {
    case LogLine::Kind::kInfo:
      break;
    case LogLine::Kind::kSuccess:
      format.setForeground(QColor(0x1E, 0x7B, 0x34));
      break;
    case LogLine::Kind::kWarning:
      format.setForeground(QColor(0x9A, 0x5B, 0x00));
      break;
    case LogLine::Kind::kFailure:
      format.setForeground(QColor(0xB0, 0x00, 0x20));
      format.setFontWeight(QFont::Bold);
      break;
  }
  QTextCursor cursor(logView_->document());
  cursor.movePosition(QTextCursor::End);
  if (!logView_->document()->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  cursor.insertText(FromStd(line.Line()), format);
  logView_->verticalScrollBar()->setValue(logView_->verticalScrollBar()->maximum());
}

void TForm1::ShowLogPane() {
  logDock_->show();
  logDock_->raise();
}

// ---- the user's settings ----

namespace {

constexpr char kGeometryKey[] = "window/geometry";
constexpr char kStateKey[] = "window/state";

}  // namespace

void TForm1::RestoreWindowState() {
  QSettings user(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                 QString::fromLatin1(kSettingsApplication));
  const QByteArray geometry = user.value(QString::fromLatin1(kGeometryKey)).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray state = user.value(QString::fromLatin1(kStateKey)).toByteArray();
  if (!state.isEmpty()) restoreState(state);
}

void TForm1::SaveWindowState() {
  QSettings user(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                 QString::fromLatin1(kSettingsApplication));
  user.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
  user.setValue(QString::fromLatin1(kStateKey), saveState());
}

QString TForm1::LastFolder(const char* key) const {
  QSettings user(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                 QString::fromLatin1(kSettingsApplication));
  const QString folder = user.value(QString::fromLatin1(key)).toString();
  // A folder that has gone since is not offered.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TForm1::KeepFolder(const char* key, const QString& file) {
  QSettings user(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                 QString::fromLatin1(kSettingsApplication));
  user.setValue(QString::fromLatin1(key), QFileInfo(file).absolutePath());
}

}  // namespace morvane::app
