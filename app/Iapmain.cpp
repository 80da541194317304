#include "app/Iapmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <thread>

#include "app/Bufferwin.h"
#include "app/Filetype.h"
#include "app/about.h"
#include "app/desktop_recent.h"
#include "app/helpwindow.h"
#include "app/resources.h"
#include "app/typing.h"
#include "shell/commands.h"
#include "ui_Iapmain.h"

namespace morvane::app {
namespace {

QString Hex(uint32_t value, int digits = 0) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
      recent_(connection.ConfigFile(), settings.programDir),
      runner_(*this) {
  EnsureResources();
  ui_->setupUi(this);
  SetUpStatusBar();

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
  for (QLineEdit* edit : {ui_->edDevStart, ui_->edDevEnd, ui_->edBufStart}) edit->installEventFilter(this);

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

  UpdateActions();
  if (!connection_.CheckConfig().empty()) {
    ShowMessage(QString::fromLatin1(kNoConfigText));
    RequestTerminate();
    return;
  }
  if (connection_.IapRunning()) {
    SetupDevice();
  } else {
    ShowMessage(QString::fromLatin1(kNoIapText));
    iapMissing_ = true;
    UpdateActions();
  }
}

TForm1::~TForm1() {
  // Last resort: a window is closed only once no job runs (closeEvent), but
  // if one is destroyed directly, its job is stopped and waited for first,
  // since it works on this window's image.
  if (jobRunning_) {
    closePending_ = true;
    runner_.Cancel();
    while (jobRunning_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  runner_.Wait();
  if (bufferFrm_) delete bufferFrm_->SubWindow();
  buffer_.reset();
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
  busLabel_->setToolTip(QString::fromLatin1(kBusTip));
  bar->addWidget(panel0_);
  bar->addWidget(panel1_, 1);
  bar->addPermanentWidget(busLabel_);

  // Until device set-up moves it into the status bar, the progress bar sits
  // in the client area.
  ProgressBar1 = new QProgressBar(ui_->ClientArea);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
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

QString TForm1::StatusText() const { return panel0_->text(); }

TBufferFrm* TForm1::BufferFrm() const { return bufferFrm_; }

void TForm1::SetStatusPanel(const QString& text, const QString& toolTip) {
  panel0_->setText(text);
  panel0_->setToolTip(toolTip);
  emit statusShown(text);
}

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Morvane"), text, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ShowMessage"));
  box.exec();
}

void TForm1::ShowException(const std::exception& error) {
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

void TForm1::ApplySetup(const DeviceSetup& setup) {
  iapMissing_ = false;
  deviceReady_ = connection_.Ready();
  UpdateActions();
  if (setup.flashIdRead) ui_->ComboBox2->setEnabled(false);  // identified: nothing to choose
  if (!deviceReady_) {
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
  // The rule is the one both desktop windows share (shell/commands.h).
  const CommandStates states = DecideCommands(
      {deviceReady_, jobRunning_, connection_.BootLocked(), iapMissing_, iapGiveUp_ != nullptr});
  for (QAction* action : {ui_->WriteDevice, ui_->ReadDevice, ui_->RestartDevice, ui_->VerifyDevice, ui_->EraseChip,
                          ui_->Load, ui_->Save, ui_->Help})
    action->setEnabled(states.commands);
  ui_->LockBootBlock->setEnabled(states.lockBootBlock);
  for (QAction* entry : recentEntries_) entry->setEnabled(states.commands);
  ui_->EnterIAP->setEnabled(states.enterIap);
  ui_->btCancel->setEnabled(states.cancel);
  if (jobRunning_)
    ui_->Panel1->setCursor(Qt::BusyCursor);
  else
    ui_->Panel1->unsetCursor();
  for (QLineEdit* edit : {ui_->edDevStart, ui_->edDevEnd, ui_->edBufStart, ui_->edBufEnd})
    edit->setReadOnly(states.fieldsReadOnly);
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenImageFile(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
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
  }
  AddRecentFile(name);
  dialog.reset();
  if (!HasIapFunction()) {
    ShowMessage(QString::fromLatin1(kNoIapFunctionText));
    CloseBufferWindow();
    SetProgress(0);
  }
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
    QString caption = QStringLiteral("%1 %2").arg(i + 1).arg(FromStd(entries[i]));
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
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
    if (bufferFrm_ == window) bufferFrm_ = nullptr;
  });
  return window;
}

void TForm1::CloseBufferWindow() {
  if (bufferFrm_) bufferFrm_->CloseWindow();
  bufferFrm_ = nullptr;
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
    dialog.selectFile(ChangeFileExt(FromStd(buffer_->FileName), QStringLiteral(".bin")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    WaitCursor wait;
    buffer_->SaveToFile(dialog.selectedFiles().first().toStdString());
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
  request.devStart = ReadRangeField(ui_->edDevStart->text().toStdString());
  request.devEnd = ReadRangeField(ui_->edDevEnd->text().toStdString());
  request.bufStart = ReadRangeField(ui_->edBufStart->text().toStdString());
  request.bufEnd = ReadRangeField(ui_->edBufEnd->text().toStdString());
  request.device = connection_.Device();
  request.options.verifyAfterWrite = ui_->VerifyAfterWrite1->isChecked();
  request.options.writeTillSuccess = request.options.verifyAfterWrite && ui_->WriteTillSuccess1->isChecked();
  return request;
}

void TForm1::StartChain(const JobRequest& request) {
  JobResult refused;
  rewriteNote_.clear();
  if (!runner_.Start(request, &refused)) {
    // An empty range does nothing and says nothing; any other refusal
    // says why, and nothing has changed.
    if (refused.emptyRange) return;
    throw RangeError(refused.detail);
  }
  jobRunning_ = true;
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
      if (!jobRunning_) throw RangeFieldError(kEmptyRange);
    } catch (const std::exception& error) {
      // No job started: the window goes back to what it was before the
      // command, the image and the window it made for the job included.
      if (madeWindow)
        CloseBufferWindow();
      else if (bufferFrm_ && bufferFrm_->Detached())
        bufferFrm_->ShowImage(buffer_.get());
      if (madeImage) buffer_.reset();
      // An empty range does nothing and says nothing.
      if (std::string(error.what()) == kEmptyRange) return;
      throw;
    }
  });
}

void TForm1::VerifyDeviceExecute() { StartJobOnImage(JobKind::kVerify, kLoadToVerifyText); }

void TForm1::ShowCommandOutcome(const QString& command, const ChipCommandResult& result) {
  const StatusLine line = CommandOutcomeLine(command.toStdString(), result);
  SetStatusPanel(FromStd(line.text), FromStd(line.tip));
}

void TForm1::RestartDeviceExecute() {
  Guarded([&] {
    WaitCursor wait;
    ShowCommandOutcome(QString::fromLatin1(kRestartCommand), RestartDevice());
  });
}

void TForm1::EraseChipExecute() {
  Guarded([&] {
    WaitCursor wait;
    ShowCommandOutcome(QString::fromLatin1(kEraseCommand), EraseChip());
  });
}

void TForm1::LockBootBlockExecute() {
  Guarded([&] {
    WaitCursor wait;
    const LockBootBlockResult result = LockBootBlock();
    // Only a state the chip reported changes the action and what the jobs
    // are told.
    connection_.NoteBootState(result);
    UpdateActions();
    ShowCommandOutcome(QString::fromLatin1(kLockCommand), result);
  });
}

void TForm1::btCancelClick() {
  // Stops the running chain at its next checkpoint.
  if (jobRunning_) runner_.Cancel();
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
  const QString file = QString::fromStdString((settings_.programDir / kHelpFileName).string());
  if (!help_) {
    help_ = new HelpWindow(this);
    help_->setAttribute(Qt::WA_DeleteOnClose);
  }
  if (!help_->Open(file, kHelpContext)) {
    delete help_;
    ShowMessage(FromStd(HelpUnreadableText(file.toStdString())));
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

void TForm1::EnterIAPClick() {
  Guarded([&] {
    ShowMessage(QString::fromLatin1(kResetText));
    const EnterIapResult result = RunEnterIap();
    switch (result.outcome) {
      case EnterIapResult::Outcome::kReady:
        ApplySetup(result.setup);
        break;
      case EnterIapResult::Outcome::kNotStarted:
        ShowMessage(QString::fromLatin1(kIapEnteredText));
        RequestTerminate();
        break;
      case EnterIapResult::Outcome::kNoAnswer:
        ShowMessage(QString::fromLatin1(kIapTimedOutText));
        SetStatusPanel(QString::fromLatin1(kIapNoAnswerStatus));
        break;
      case EnterIapResult::Outcome::kGaveUp:
        SetStatusPanel(QString::fromLatin1(kIapGaveUpStatus));
        break;
      case EnterIapResult::Outcome::kBusError: {
        // The chip's state cannot be trusted: Enter IAP stays on offer.
        const QString text = FromStd(std::string(kEnterIapCommand) + kFailedJoin + result.busError);
        SetStatusPanel(text, text);
        break;
      }
    }
  });
  CloseIfPending();
}

EnterIapResult TForm1::RunEnterIap() {
  // The chip is waited for on a thread of its own, so that the window stays
  // responsive and the user can give up.
  QProgressDialog wait(QString::fromLatin1(kIapWaitText), tr("Cancel"), 0, 0, this);
  wait.setObjectName(QStringLiteral("EnterIAPWait"));
  wait.setWindowTitle(QString::fromLatin1(kIapWaitTitle));
  wait.setWindowModality(Qt::WindowModal);
  wait.setAutoClose(false);
  wait.setAutoReset(false);
  wait.setMinimumDuration(0);

  std::atomic<bool> giveUp{false};
  std::atomic<bool> done{false};
  iapGiveUp_ = &giveUp;
  UpdateActions();
  EnterIapResult result;
  result.outcome = EnterIapResult::Outcome::kGaveUp;
  std::exception_ptr error;
  connect(&wait, &QProgressDialog::canceled, &wait, [&giveUp] { giveUp = true; });
  std::thread worker([&] {
    try {
      result = connection_.EnterIap([&giveUp] { return giveUp.load(); });
    } catch (...) {
      error = std::current_exception();  // a device entry that does not read: shown by the command
    }
    done = true;
    QMetaObject::invokeMethod(&wait, [&wait] { wait.accept(); }, Qt::QueuedConnection);
  });
  if (!done) wait.exec();
  giveUp = true;  // however the dialog went, the wait ends now
  worker.join();
  iapGiveUp_ = nullptr;
  UpdateActions();
  if (error) std::rethrow_exception(error);
  return result;
}

// ---- jobs ----

// The chain's events arrive on its thread; each is carried, in order, to
// the window's thread, and the chain waits while the window shows it (as a
// job's synchronised display steps do), so that what the window shows is
// where the job is. The result alone is handed over without waiting: the
// window then waits for the chain's thread to finish.

void TForm1::OnJobBegun(JobKind) {
  QMetaObject::invokeMethod(this, [this] {
    SetProgress(0);
    SetStatusPanel({});
  }, Qt::BlockingQueuedConnection);
}

void TForm1::OnProgress(int done, int total) {
  const int position = total > 0 ? done * 100 / total : 0;
  QMetaObject::invokeMethod(this, [this, position] { SetProgress(position); }, Qt::BlockingQueuedConnection);
}

void TForm1::OnStatus(const std::string& status, const std::string& detail) {
  QMetaObject::invokeMethod(this, [&] { ShowJobStatus(FromStd(status), FromStd(detail)); },
                            Qt::BlockingQueuedConnection);
}

void TForm1::OnRewrite(uint32_t flash, uint32_t image) {
  const QString note = FromStd(RewriteNote(flash, image));
  QMetaObject::invokeMethod(this, [this, note] { rewriteNote_ = note; }, Qt::BlockingQueuedConnection);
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
  const StatusLine line = JobStatusLine(status.toStdString(), detail.toStdString(), rewriteNote_.toStdString());
  SetStatusPanel(FromStd(line.text), FromStd(line.tip));
}

void TForm1::EndChain(const JobResult& result) {
  runner_.Wait();
  jobRunning_ = false;
  SetProgress(0);
  UpdateActions();
  // A window that kept showing the old bytes while a read refilled the
  // image shows what the image holds now, whatever became of the read.
  if (bufferFrm_ && bufferFrm_->Detached() && buffer_) bufferFrm_->ShowImage(buffer_.get());
  // The status panel keeps the reason of a failure beside its status.
  const StatusLine line = ResultStatusLine(result);
  SetStatusPanel(FromStd(line.text), FromStd(line.tip));
  emit jobEnded(FromStd(result.status), FromStd(result.detail));
  QTimer::singleShot(0, this, &TForm1::CloseIfPending);
}

void TForm1::SetProgress(int position) { ProgressBar1->setValue(std::clamp(position, 0, 100)); }

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* event) {
  if (jobRunning_ || iapGiveUp_) {
    // The job works on this window's image: it is asked to stop and the
    // window closes once it has ended.
    closePending_ = true;
    if (jobRunning_) runner_.Cancel();
    if (iapGiveUp_) *iapGiveUp_ = true;
    SetStatusPanel(QString::fromLatin1(kClosingText));
    event->ignore();
    return;
  }
  if (help_) help_->close();
  event->accept();
}

void TForm1::CloseIfPending() {
  if (closePending_ && !jobRunning_ && !iapGiveUp_) close();
}

}  // namespace morvane::app
